// The catalog's known places: which of their paths exist here, how much they hold, and whether
// the app they belong to is installed, open, or needs a tool that is missing.

#include "QuandrilCore/Scanning/Finders/Finders.h"

#include <map>
#include <set>

namespace Quandril {

namespace {

constexpr const char* partlyUnreadable = "partly unreadable (Full Disk Access would show all of it)";

// The paths of a place that exist here and, when it names a marker, hold one.
std::vector<std::string> placePaths(const Catalog::Place& place, const Mac& mac)
{
    std::vector<std::string> paths;
    for (const auto& pattern : place.paths) {
        for (auto& path : expand(pattern, mac)) {
            if (!place.marker || contains(path, *place.marker))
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

} // namespace

FinderResult PlacesFinder::find(const ScanContext& context) const
{
    const Catalog& catalog = context.catalog;

    std::vector<std::vector<std::string>> pathsOf;
    pathsOf.reserve(catalog.places.size());
    for (const auto& place : catalog.places)
        pathsOf.push_back(placePaths(place, context.mac));
    const std::vector<Usage> sizes = placeSizes(context, pathsOf);

    FinderResult result;
    for (std::size_t index = 0; index < catalog.places.size(); ++index) {
        const Catalog::Place& place = catalog.places[index];
        const std::vector<std::string>& paths = pathsOf[index];
        if (paths.empty())
            continue;
        const std::int64_t bytes = sizes[index].bytes;
        const bool unreadable = sizes[index].unreadable > 0;

        const std::int64_t threshold = context.options.minimumBytes.value_or(
            place.minBytes.value_or(catalog.thresholds.place));
        if (bytes < threshold)
            continue;
        // Reported even when the place drops out below: the user should know the folder was not all seen.
        if (unreadable)
            result.skipped.push_back({ paths.front(), partlyUnreadable });

        Action action = place.action;
        if (place.tool && place.actionIfToolMissing && !context.mac.which(*place.tool))
            action = *place.actionIfToolMissing;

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
