#include "QuandrilCore/Rules/ToolSizes.h"

#include <cctype>
#include <charconv>
#include <string>

#include "QuandrilCore/Platform/Basics/Saturating.h"
#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Values/Json.h"

namespace Quandril {

namespace {

// The factor of a unit: "kB", "MB" … count in thousands, "K", "KiB", "M" … in 1024s.
std::optional<double> unitFactor(std::string_view unit)
{
    if (unit.empty() || unit == "B")
        return 1.0;
    static constexpr std::string_view letters = "KMGTPE";
    const auto power = letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(unit.front()))));
    if (power == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = unit.substr(1);
    double base = 0;
    if (rest.empty() || rest == "iB")
        base = 1024.0;
    else if (rest == "B")
        base = 1000.0;
    else
        return std::nullopt;
    double factor = 1.0;
    for (std::size_t step = 0; step <= power; ++step)
        factor *= base;
    return factor;
}

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    while (true) {
        line = Platform::blanksTrimmed(line);
        if (line.empty())
            return out;
        std::size_t end = 0;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
            ++end;
        out.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

bool onlyOf(std::string_view text, std::string_view allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// A snap's name (lower-case letters, digits, hyphens), with an instance key after "_" when it has one.
bool snapName(std::string_view name)
{
    const auto underscore = name.find('_');
    const std::string_view key = underscore == std::string_view::npos ? "" : name.substr(underscore + 1);
    return onlyOf(name.substr(0, underscore), "abcdefghijklmnopqrstuvwxyz0123456789-")
        && (underscore == std::string_view::npos || onlyOf(key, "abcdefghijklmnopqrstuvwxyz0123456789"));
}

// A store revision (digits), or a local one ("x" and digits).
bool snapRevision(std::string_view revision)
{
    return onlyOf(revision.starts_with('x') ? revision.substr(1) : revision, "0123456789");
}

} // namespace

std::optional<std::int64_t> parseToolSize(std::string_view text)
{
    text = Platform::blanksTrimmed(text);
    std::size_t end = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    if (end == 0)
        return std::nullopt;
    double number = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + end, number);
    if (error != std::errc() || stop != text.data() + end)
        return std::nullopt;
    const auto factor = unitFactor(Platform::blanksTrimmed(text.substr(end)));
    if (!factor)
        return std::nullopt;
    return Saturating::truncated(number * *factor);
}

std::optional<std::int64_t> reclaimableOf(std::string_view type, std::string_view printed)
{
    while (!printed.empty()) {
        const auto newline = printed.find('\n');
        const std::string_view line = printed.substr(0, newline);
        printed = newline == std::string_view::npos ? std::string_view() : printed.substr(newline + 1);
        Json::Value object;
        try {
            object = Json::parse(line);
        } catch (const Json::DecodeError&) {
            continue;
        }
        if (!object.is_object())
            continue;
        const auto kind = object.find("Type");
        const auto reclaimable = object.find("Reclaimable");
        if (kind == object.end() || !kind->is_string() || kind->get<std::string>() != type)
            continue;
        if (reclaimable == object.end() || !reclaimable->is_string())
            return std::nullopt;
        // "1.2GB (45%)": the share in brackets says the same again.
        const std::string text = reclaimable->get<std::string>();
        return parseToolSize(std::string_view(text).substr(0, text.find('(')));
    }
    return std::nullopt;
}

std::vector<ListedItem> disabledSnapRevisions(std::string_view printed)
{
    std::vector<ListedItem> items;
    while (!printed.empty()) {
        const auto newline = printed.find('\n');
        const auto columns = words(printed.substr(0, newline));
        printed = newline == std::string_view::npos ? std::string_view() : printed.substr(newline + 1);
        // Name, Version, Rev, Tracking, Publisher, Notes: the notes a comma-separated list.
        if (columns.size() < 6 || !snapName(columns[0]) || !snapRevision(columns[2]))
            continue;
        std::string_view notes = columns.back();
        bool disabled = false;
        while (!notes.empty()) {
            const auto comma = notes.find(',');
            disabled = disabled || notes.substr(0, comma) == "disabled";
            notes = comma == std::string_view::npos ? std::string_view() : notes.substr(comma + 1);
        }
        if (disabled)
            items.push_back({ std::string(columns[0]), std::string(columns[2]) });
    }
    return items;
}

} // namespace Quandril
