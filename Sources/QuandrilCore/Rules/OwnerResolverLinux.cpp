// What the owner resolver asks of the Linux desktop: whose data a Flatpak's, a snap's or an XDG
// folder is, and which catalog owners the desktop's own names for an app stand for.

#include <algorithm>
#include <set>
#include <string>

#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Rules/Inventory.h"
#include "QuandrilCore/Rules/InventoryText.h"

namespace Quandril {

using InventoryText::lowerNFC;

namespace {

// Folders the desktop itself keeps in ~/.config and ~/.local/share, whatever a package was called.
bool isDesktopFolder(std::string_view name)
{
    static const std::set<std::string, std::less<>> names { "applications", "autostart",     "desktop-directories",
                                                            "flatpak",      "fonts",         "icons",
                                                            "keyrings",     "mime",          "sounds",
                                                            "systemd",      "themes",        "trash",
                                                            "user-dirs",    "recently-used", "gtk-3.0",
                                                            "gtk-4.0",      "dconf",         "pulse" };
    return names.contains(Platform::lowercased(name));
}

} // namespace

OwnerResolver::Verdict OwnerResolver::linuxVerdict(std::string_view name, Kind kind) const
{
    const LinuxApps& desktop = apps.desktop;
    const std::string id(name);
    switch (kind) {
    case Kind::flatpakApp:
        // Installed as a Flatpak, or its ID is an app entry's (an installation we don't list).
        if (desktop.flatpaks.contains(id) || apps.byID.contains(lowerNFC(id)))
            return Verdict::installed(apps.byID.contains(lowerNFC(id)) ? apps.byID.at(lowerNFC(id)).name : id);
        return Verdict::uninstalled();
    case Kind::snapApp:
        if (desktop.snaps.contains(id))
            return Verdict::installed(id);
        return Verdict::uninstalled(id);
    case Kind::dataFolder:
        // Unknown unless the desktop knows the app that made it is gone.
        if (desktop.knowsInstalled(name))
            return Verdict::installed(id);
        if (!isDesktopFolder(name) && desktop.knowsGone(name))
            return Verdict::uninstalled(id);
        return Verdict::unknown();
    default:
        return Verdict::unknown();
    }
}

bool OwnerResolver::linuxInstalled(const Catalog::Owner& owner) const
{
    const LinuxApps& desktop = apps.desktop;
    if (desktop.empty())
        return false;
    if (desktop.knowsInstalled(owner.app))
        return true;
    return std::any_of(owner.names.begin(), owner.names.end(),
                       [&](const std::string& name) { return desktop.knowsInstalled(name); });
}

bool OwnerResolver::appInstalled(std::string_view bundleID) const
{
    if (apps.appForBundleID(bundleID))
        return true;
    if (apps.desktop.empty())
        return false;
    const std::string lower = lowerNFC(bundleID);
    for (std::size_t i = 0; i < catalog.owners.size(); ++i) {
        const auto& ids = ownerIDs_[i];
        if (std::find(ids.begin(), ids.end(), lower) != ids.end() && installed(catalog.owners[i]))
            return true;
    }
    return false;
}

std::set<std::string> OwnerResolver::withOwnerIDs(std::set<std::string> running) const
{
    const LinuxApps& desktop = apps.desktop;
    if (desktop.empty())
        return running;
    std::set<std::string> keys;
    for (const std::string& id : running) {
        if (auto found = desktop.keysOfID.find(id); found != desktop.keysOfID.end())
            keys.insert(found->second.begin(), found->second.end());
        keys.insert(normalized(id));
    }
    keys.erase(std::string {});
    std::set<std::string> more;
    for (std::size_t i = 0; i < catalog.owners.size(); ++i) {
        const Catalog::Owner& owner = catalog.owners[i];
        const auto& names = ownerNameKeys_[i];
        const bool runs = keys.contains(normalized(owner.app))
            || std::any_of(names.begin(), names.end(), [&](const std::string& key) { return keys.contains(key); });
        if (runs && owner.bundleIDs)
            more.insert(owner.bundleIDs->begin(), owner.bundleIDs->end());
    }
    running.merge(more);
    return running;
}

} // namespace Quandril
