// The catalog's known places: which of their paths exist here, how much they hold, and whether
// the app they belong to is installed, open, or needs a tool that is missing.

#include "QuandrilCore/Scanning/Finders/Finders.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Platform/Basics/Saturating.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Rules/ToolSizes.h"

namespace Quandril {

namespace {

constexpr const char* partlyUnreadable = "partly unreadable (Full Disk Access would show all of it)";

// The paths of a place that exist here and, when it names a marker, hold one. A folder a second
// pattern reaches through a link (Steam's ~/.steam/steam, an SDK the environment names again) is
// the one already listed, and is left out: acting through the link is refused.
// Where Gorrin would remove them itself, only those this user may remove: a system folder's crash
// reports are everyone's, and only the user's own can go.
std::vector<std::string> placePaths(const Catalog::Place& place, const Mac& mac)
{
    const bool removes = place.action.kind == Action::Kind::trash || place.action.kind == Action::Kind::delete_;
    std::vector<std::string> paths;
    std::map<std::string, std::string> listedAt; // real place, the path listed for it
    for (const auto& pattern : place.paths) {
        for (auto& path : expand(pattern, mac)) {
            if ((place.marker && !contains(path, *place.marker)) || (removes && !mayRemove(path)))
                continue;
            const auto [listed, fresh] = listedAt.try_emplace(Platform::realPlaceOf(path), path);
            if (fresh || listed->second == path)
                paths.push_back(std::move(path));
        }
    }
    return paths;
}

// What each place holds, in catalog order, a path its patterns name twice counted once. Places of
// one path are measured in one batch, so the folders are measured side by side; a place of several
// paths is measured as one: a cache and its hard-linked or cloned twin hold their data once between
// them, which goes when both do.
std::vector<Usage> placeSizes(const ScanContext& context, const std::vector<std::vector<std::string>>& pathsOf)
{
    std::vector<std::string> everyPath;
    std::vector<std::size_t> several;
    for (std::size_t index = 0; index < pathsOf.size(); ++index) {
        if (std::set<std::string>(pathsOf[index].begin(), pathsOf[index].end()).size() > 1)
            several.push_back(index);
        else
            everyPath.insert(everyPath.end(), pathsOf[index].begin(), pathsOf[index].end());
    }
    const std::map<std::string, Usage> measured = everyPath.empty() ? std::map<std::string, Usage> {}
                                                                    : context.usageOf(everyPath);
    std::vector<Usage> sizes(pathsOf.size());
    for (std::size_t index = 0; index < pathsOf.size(); ++index) {
        if (pathsOf[index].empty())
            continue;
        const auto found = measured.find(pathsOf[index].front());
        if (found != measured.end())
            sizes[index] = found->second;
    }
    const std::vector<Usage> together = parallelMap(several, [&](std::size_t index) {
        return context.usageTogether(pathsOf[index]);
    });
    for (std::size_t k = 0; k < several.size(); ++k)
        sizes[several[k]] = together[k];
    return sizes;
}

// A daemon that doesn't answer (a container engine stuck, a socket nobody serves) holds the scan no
// longer than this; its places are left out.
constexpr std::chrono::seconds toolAnswerLimit { 60 };

// What tools printed in this scan, by command: each is run once, however many places read it.
using Printed = std::map<std::vector<std::string>, std::optional<std::string>>;

const std::optional<std::string>& answerTo(const std::vector<std::string>& command, const Mac& mac, Printed& printed)
{
    auto answer = printed.find(command);
    if (answer == printed.end())
        answer = printed.emplace(command, mac.run(command, toolAnswerLimit)).first;
    return answer->second;
}

// What the place's own tool says it holds. Absent when the tool is missing, fails or says nothing
// of the place's kind.
std::optional<std::int64_t> toolSize(const Catalog::Place& place, const Mac& mac, Printed& printed)
{
    const auto& answer = answerTo(*place.sizeCommand, mac, printed);
    if (!answer || !place.sizeOf)
        return std::nullopt;
    return reclaimableOf(*place.sizeOf, *answer);
}

std::string filledIn(std::string text, const ListedItem& item)
{
    for (const auto& [hole, value] : { std::pair<std::string_view, const std::string&>("{name}", item.name),
                                       std::pair<std::string_view, const std::string&>("{revision}", item.revision) })
        for (auto at = text.find(hole); at != std::string::npos; at = text.find(hole, at + value.size()))
            text.replace(at, hole.size(), value);
    return text;
}

std::optional<std::vector<std::string>> filledIn(std::optional<std::vector<std::string>> words, const ListedItem& item)
{
    if (words)
        for (auto& word : *words)
            word = filledIn(std::move(word), item);
    return words;
}

Action filledIn(Action action, const ListedItem& item)
{
    action.command = filledIn(std::move(action.command), item);
    if (action.steps)
        action.steps = filledIn(std::move(*action.steps), item);
    return action;
}

// The catalog's places with each that stands for a tool's list replaced by one place an item.
std::vector<Catalog::Place> concretePlaces(const std::vector<Catalog::Place>& places, const Mac& mac, Printed& printed)
{
    std::vector<Catalog::Place> out;
    for (const auto& place : places) {
        if (!place.forEach) {
            out.push_back(place);
            continue;
        }
        const auto& answer = place.sizeCommand ? answerTo(*place.sizeCommand, mac, printed) : std::nullopt;
        if (!answer || *place.forEach != "disabled snap revisions")
            continue;
        for (const auto& item : disabledSnapRevisions(*answer))
            out.push_back(placeFor(place, item));
    }
    return out;
}

// The place's action, or its stand-in when what the action needs isn't here: its tool, or for a
// command run as root, a password prompt to run it behind.
Action placeAction(const Catalog::Place& place, const Mac& mac)
{
    if (!place.actionIfToolMissing)
        return place.action;
    const bool toolMissing = place.tool && !mac.which(*place.tool);
    const bool promptMissing = place.action.needsAdmin() && !mac.adminPrompt();
    return toolMissing || promptMissing ? *place.actionIfToolMissing : place.action;
}

} // namespace

Catalog::Place placeFor(const Catalog::Place& place, const ListedItem& item)
{
    Catalog::Place one = place;
    one.id = place.id + "-" + item.name + (item.revision.empty() ? "" : "-" + item.revision);
    one.title = filledIn(place.title, item);
    one.paths = *filledIn(place.paths, item);
    one.action = filledIn(place.action, item);
    if (place.actionIfToolMissing)
        one.actionIfToolMissing = filledIn(*place.actionIfToolMissing, item);
    one.reason = filledIn(place.reason, item);
    one.sizeCommand.reset();
    one.forEach.reset();
    return one;
}

FinderResult PlacesFinder::find(const ScanContext& context) const
{
    const Catalog& catalog = context.catalog;
    Printed printed;
    const std::vector<Catalog::Place> places = concretePlaces(catalog.places, context.mac, printed);

    std::vector<std::vector<std::string>> pathsOf;
    pathsOf.reserve(places.size());
    for (const auto& place : places)
        pathsOf.push_back(placePaths(place, context.mac));
    // A place its tool measures is not measured again on the disk.
    std::vector<std::vector<std::string>> measuredPaths = pathsOf;
    for (std::size_t index = 0; index < places.size(); ++index)
        if (places[index].sizeCommand)
            measuredPaths[index].clear();
    std::vector<Usage> sizes = placeSizes(context, measuredPaths);

    FinderResult result;
    for (std::size_t index = 0; index < places.size(); ++index) {
        const Catalog::Place& place = places[index];
        const std::vector<std::string>& paths = pathsOf[index];
        if (paths.empty() && !(place.sizeCommand && place.paths.empty()))
            continue;
        if (place.sizeCommand) {
            const auto told = toolSize(place, context.mac, printed);
            if (!told)
                continue;
            sizes[index] = Usage { *told, 0 };
        }
        const std::int64_t bytes = std::max<std::int64_t>(Saturating::subtract(sizes[index].bytes,
                                                                               place.keepBytes.value_or(0)),
                                                          0);
        const bool unreadable = sizes[index].unreadable > 0;

        const std::int64_t threshold = context.options.minimumBytes.value_or(
            place.minBytes.value_or(catalog.thresholds.place));
        if (bytes < threshold)
            continue;
        // Reported even when the place drops out below: the user should know the folder was not all seen.
        if (unreadable)
            result.skipped.push_back({ paths.front(), partlyUnreadable });

        Action action = placeAction(place, context.mac);

        std::string reason = place.reason;
        std::optional<std::string> owner = place.owner;
        if (place.app) {
            if (!context.owners().appInstalled(*place.app)) {
                if (place.reasonIfUninstalled)
                    reason = *place.reasonIfUninstalled;
                if (owner)
                    *owner += " (uninstalled)";
            } else if (place.onlyIfUninstalled.value_or(false)) {
                continue;
            }
        }

        if (action.kind == Action::Kind::handOff && action.app && *action.app != "Finder"
            && !context.apps.appNamed(*action.app))
            action.steps = action.steps.value_or("") + " " + *action.app
                + " isn't on this Mac yet; it's free from its maker.";

        std::vector<std::string> owners = place.ownerBundleIDs.value_or(std::vector<std::string> {});
        if (place.app)
            owners.push_back(*place.app);
        std::optional<std::string> blockedBy;
        if (auto open = context.openApp(owners))
            blockedBy = *open + " is open. Quit it first.";

        result.findings.emplace_back(place.id, "places", place.title, reason, place.getBack, place.tier, bytes, paths,
                                     owner, action, place.caution, blockedBy, false, std::nullopt);
    }
    return result;
}

} // namespace Quandril
