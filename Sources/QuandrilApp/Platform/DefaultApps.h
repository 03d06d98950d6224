#pragma once

// Which application the desktop starts for a kind of file or link (a "mailto:" link, a folder), by
// the freedesktop.org rules the desktops share: the [Default Applications] of each mimeapps.list in
// the user's and the system's config and applications folders, the desktop's own list first, then
// the installed applications that say they handle it (mimeinfo.cache). Only an entry that is there
// and can start counts.

#include <QString>
#include <QStringList>

#include <optional>

namespace Quandril::App::DefaultApps {

struct App {
    QString id;   // the desktop entry's id without ".desktop", as AppLauncher::openApp takes it
    QString name; // its Name
    bool operator==(const App&) const = default;
};

// $XDG_CONFIG_HOME (default ~/.config), then each $XDG_CONFIG_DIRS entry (default /etc/xdg).
QStringList configFolders();

// The application for `type` ("x-scheme-handler/mailto"). `desktops` are $XDG_CURRENT_DESKTOP's
// names, whose own "<name>-mimeapps.list" come first.
std::optional<App> forType(const QString& type, const QStringList& configFolders, const QStringList& applicationFolders,
                           const QStringList& desktops);

} // namespace Quandril::App::DefaultApps
