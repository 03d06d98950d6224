#pragma once

// One installed application, as the inventory found it.

#include <optional>
#include <string>

#include "QuandrilCore/Values/Model.h"

namespace Quandril {

// An app bundle; on the Linux desktop also an app entry, a Flatpak or a snap.
struct InstalledApp {
    std::string name;                    // bundle folder name without its extension; an entry's Name
    std::optional<std::string> bundleID; // "CFBundleIdentifier", case as written; an entry's desktop file ID
    std::string path;                    // real path as found, links not resolved
    bool onStartupDisk = true;
    std::optional<TimePoint> lastUsed;
    bool fromAppStore = false; // on the Linux desktop: a Flatpak or a snap

    friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

} // namespace Quandril
