#include "QuandrilCore/Rules/Proton.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "QuandrilCore/Rules/VDF.h"

namespace Quandril {

namespace {

// A prefix's records are a line and a few paths, a Proton folder's version a line: anything longer
// is not one of them.
constexpr std::size_t recordBytes = 64 * 1024;

enum class Line { numbered, experimental, hotfix };

using Number = std::pair<int, int>; // 7.0 is {7, 0}, 5.13 is {5, 13}

struct Tool {
    ProtonVersion version;
    Line line;
    Number number {};                 // of a numbered version
    std::optional<std::string> build; // the first line of its own "version" file
    bool needed = false;
};

std::optional<int> smallNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 4
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// "7.0" and nothing else around it.
std::optional<Number> versionNumber(std::string_view text)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::optional<int> major = smallNumber(text.substr(0, dot));
    const std::optional<int> minor = smallNumber(text.substr(dot + 1));
    if (!major || !minor)
        return std::nullopt;
    return Number { *major, *minor };
}

// The version a build or prefix line starts its number with: "8.0-104" (a prefix), or the part
// after the first "-" of the last word, "1700000000 proton-8.0-5" (a build).
std::optional<Number> leadingNumber(std::string_view text)
{
    const std::size_t dash = text.find('-');
    return versionNumber(text.substr(0, dash));
}

std::optional<Number> buildNumber(std::string_view build)
{
    const std::size_t space = build.rfind(' ');
    if (space != std::string_view::npos)
        build.remove_prefix(space + 1);
    const std::size_t dash = build.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    return leadingNumber(build.substr(dash + 1));
}

// Steam's own name of a numbered version: "proton_7" for 7.0, "proton_513" for 5.13.
std::string steamName(Number number)
{
    return "proton_" + std::to_string(number.first) + (number.second == 0 ? "" : std::to_string(number.second));
}

std::string firstLine(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return std::string(line);
}

// A small record Steam or Proton wrote: empty when nothing is there, absent when something is but
// can't be read whole without waiting or following a link, or isn't text.
std::optional<std::string> record(const std::string& path)
{
    if (!Platform::nameTaken(path))
        return std::string();
    std::optional<std::string> text = Platform::readFile(path, nullptr,
                                                         { .maxBytes = recordBytes, .followLink = false });
    if (!text || text->find('\0') != std::string::npos)
        return std::nullopt;
    return text;
}

std::optional<Line> lineOf(const std::string& name, Number& number)
{
    if (name == "Proton - Experimental")
        return Line::experimental;
    if (name == "Proton Hotfix")
        return Line::hotfix;
    if (!name.starts_with("Proton "))
        return std::nullopt;
    const std::optional<Number> found = versionNumber(std::string_view(name).substr(7));
    if (!found)
        return std::nullopt;
    number = *found;
    return Line::numbered;
}

bool recordedIn(const SteamLibrary& library, const std::string& name)
{
    return std::any_of(library.games.begin(), library.games.end(),
                       [&](const auto& entry) { return entry.second.installDir == name; });
}

std::vector<Tool> protonTools(const std::vector<SteamLibrary>& libraries)
{
    std::vector<Tool> tools;
    for (const SteamLibrary& library : libraries) {
        if (!library.mounted)
            continue;
        for (const std::string& folder : children(library.path + "/steamapps/common")) {
            std::string name = Platform::lastComponent(folder);
            Number number {};
            const std::optional<Line> line = lineOf(name, number);
            // Steam makes these folders itself and removes only those its manifests name: a link in
            // their place, or a folder put there by hand, is someone else's doing.
            if (!line || isSymlink(folder) || !isDirectory(folder) || !recordedIn(library, name))
                continue;
            Tool tool { { folder, std::move(name) }, *line, number, std::nullopt };
            if (const std::optional<std::string> build = record(folder + "/version"); build && !build->empty())
                tool.build = firstLine(*build);
            tools.push_back(std::move(tool));
        }
    }
    return tools;
}

// Marks what a compatibility tool's name stands for. False when it is a name of Steam's for a
// Proton version in a form not known here: it might stand for any of them.
bool markNamed(std::string_view name, std::vector<Tool>& tools)
{
    const std::string lower = Platform::lowercased(name);
    // Anything else is a tool of its own (compatibilitytools.d), never one of these folders.
    if (!lower.starts_with("proton_"))
        return true;
    const std::string_view rest = std::string_view(lower).substr(7);
    std::optional<Line> line;
    if (rest == "experimental")
        line = Line::experimental;
    else if (rest == "hotfix")
        line = Line::hotfix;
    else if (smallNumber(rest))
        line = Line::numbered;
    else
        return false;
    for (Tool& tool : tools)
        if (tool.line == *line && (*line != Line::numbered || steamName(tool.number) == lower))
            tool.needed = true;
    return true;
}

// The compatibility tool names of Steam's settings, by app id ("0" stands for every game not set to
// one). False when a Steam folder's settings can't be read: without them any game may use any tool.
bool readToolSettings(const Mac& mac, std::map<std::string, std::vector<std::string>>& named)
{
    std::set<std::string> seen;
    for (const std::string& steam : steamFolders(mac)) {
        if (!isDirectory(steam + "/steamapps") || !seen.insert(Platform::realPlaceOf(steam)).second)
            continue;
        const std::optional<VDF> config = VDF::parse(steam + "/config/config.vdf");
        if (!config)
            return false;
        const VDF* settings = &*config;
        for (const char* key : { "installconfigstore", "software", "valve", "steam" }) {
            settings = settings->find(key);
            if (!settings || !settings->isBlock())
                return false;
        }
        const VDF::Block* mapping = settings->blockAt("compattoolmapping");
        if (!mapping)
            continue;
        for (const auto& [appID, entry] : *mapping)
            if (const std::string* name = entry.textAt("name"); name && !name->empty())
                named[appID].push_back(*name);
    }
    return true;
}

// Marks the versions a prefix's records name: the Proton folder its paths lie in, the build it was
// last run with, the version it was made or brought up to.
void markPrefix(const std::string& info, const std::string& version, std::vector<Tool>& tools)
{
    const std::string built = firstLine(info);
    std::set<std::string> folders;
    for (std::size_t start = 0; start < info.size();) {
        const std::size_t end = std::min(info.find('\n', start), info.size());
        const std::string_view line = std::string_view(info).substr(start, end - start);
        constexpr std::string_view common = "/steamapps/common/";
        if (const std::size_t at = line.find(common); at != std::string_view::npos) {
            const std::string_view rest = line.substr(at + common.size());
            folders.insert(std::string(rest.substr(0, rest.find('/'))));
        }
        start = end + 1;
    }
    const std::optional<Number> made = leadingNumber(firstLine(version));
    // A build no version's own file names may be that of one whose file can't be read.
    const bool builtByUnknown = !built.empty()
        && std::none_of(tools.begin(), tools.end(), [&](const Tool& tool) { return tool.build == built; });
    for (Tool& tool : tools) {
        if (folders.contains(tool.version.name) || (!built.empty() && tool.build == built)
            || (builtByUnknown && !tool.build))
            tool.needed = true;
        if (!made)
            continue;
        if (tool.line == Line::numbered
                ? tool.number == *made
                : (!tool.build || !buildNumber(*tool.build) || buildNumber(*tool.build) == made))
            tool.needed = true;
    }
}

// Marks what the prefixes of every library were made with and gathers the app ids that have one.
// False when a prefix's records can't be read.
bool markPrefixes(const std::vector<SteamLibrary>& libraries, std::vector<Tool>& tools, std::set<std::string>& ids)
{
    for (const SteamLibrary& library : libraries) {
        if (!library.mounted)
            continue;
        for (const std::string& prefix : children(library.path + "/steamapps/compatdata")) {
            if (!isDirectory(prefix))
                continue;
            ids.insert(Platform::lastComponent(prefix));
            const std::optional<std::string> info = record(prefix + "/config_info");
            const std::optional<std::string> version = record(prefix + "/version");
            if (!info || !version)
                return false;
            markPrefix(*info, *version, tools);
        }
    }
    return true;
}

bool isTool(const SteamGame& game)
{
    return game.installDir.starts_with("Proton") || game.installDir.starts_with("SteamLinuxRuntime");
}

// Keeps the newest of each line: what Steam runs a game with that no setting names.
void markDefaults(std::vector<Tool>& tools)
{
    Number newest { -1, -1 };
    for (const Tool& tool : tools)
        if (tool.line == Line::numbered)
            newest = std::max(newest, tool.number);
    for (Tool& tool : tools)
        if (tool.line != Line::numbered || tool.number == newest)
            tool.needed = true;
}

} // namespace

std::vector<ProtonVersion> unusedProtonVersions(const Mac& mac, const std::vector<SteamLibrary>& libraries)
{
    std::vector<Tool> tools = protonTools(libraries);
    if (tools.empty())
        return {};
    // A game in a library that isn't plugged in may have been set up with any of them.
    for (const SteamLibrary& library : libraries)
        if (!library.mounted && !library.listedAppIDs.empty())
            return {};

    std::map<std::string, std::vector<std::string>> named;
    std::set<std::string> withPrefix;
    if (!readToolSettings(mac, named) || !markPrefixes(libraries, tools, withPrefix))
        return {};
    // The setting of every other game, and of each game installed or set up: a game added to Steam
    // from elsewhere has a setting and a prefix but no manifest. A game neither has gone, and Steam
    // fetches its tool again should it come back.
    const std::set<std::string> installed = listedSteamAppIDs(libraries);
    for (const auto& [appID, names] : named) {
        if (appID != "0" && !installed.contains(appID) && !withPrefix.contains(appID))
            continue;
        for (const std::string& name : names)
            if (!markNamed(name, tools))
                return {};
    }

    bool usesDefault = std::any_of(withPrefix.begin(), withPrefix.end(),
                                   [&](const std::string& id) { return !named.contains(id); });
    for (const SteamLibrary& library : libraries)
        for (const auto& [appID, game] : library.games)
            usesDefault = usesDefault || (!isTool(game) && !named.contains(appID));
    if (usesDefault)
        markDefaults(tools);

    std::vector<ProtonVersion> unused;
    for (Tool& tool : tools)
        if (!tool.needed)
            unused.push_back(std::move(tool.version));
    std::sort(unused.begin(), unused.end(), [](const ProtonVersion& a, const ProtonVersion& b) {
        return std::tie(a.name, a.folder) < std::tie(b.name, b.folder);
    });
    return unused;
}

} // namespace Quandril
