// Minting a run's token and reading it back from a line (RunToken.h).

#include "QuandrilCore/Cleaning/History/RunToken.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "QuandrilCore/Platform/Basics/Token.h"

namespace Quandril::RunToken {

// Formats the first 64 bits of a fresh random token as lowercase hex, padded with zeros to 16
// digits.
std::string mint()
{
    char hex[length + 1];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Platform::Token::random().bits[0]));
    return hex;
}

// Upper- and lowercase hex digits both pass, but only at exactly `length` characters.
bool isToken(std::string_view text)
{
    return text.size() == length
        && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The run's key and the line's number in it, joined by a dot: token "ab" and part 3 give "ab.3".
std::string text(std::string_view token, std::uint64_t part)
{
    return std::string(token) + "." + std::to_string(part);
}

// Splits at the last dot, so "a.b.2" gives token "a.b" and part 2; "x.0", "x.", "x.2z" and ".5"
// give nothing.
std::optional<Mark> parse(std::string_view run)
{
    const auto dot = run.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::uint64_t part = 0;
    const char* last = run.data() + run.size();
    const auto [end, error] = std::from_chars(run.data() + dot + 1, last, part);
    if (error != std::errc() || end != last || part == 0)
        return std::nullopt;
    return Mark { std::string(run.substr(0, dot)), part };
}

} // namespace Quandril::RunToken
