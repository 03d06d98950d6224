/*
 * Resolves the default application for a MIME type or URL scheme. forType builds an ordered list
 * of mimeapps.list files and reads each one's Default Applications group, then falls back to each
 * applications folder's mimeinfo.cache. firstOf tries the ids of a value in order, and entry
 * accepts an id only when its desktop file exists and DesktopAppLauncher::find can start it from
 * that same folder.
 */
#include "QuandrilApp/Platform/DefaultApps.h"

#include <QDir>

#include "QuandrilApp/Platform/AppFolders.h"
#include "QuandrilApp/Platform/AppLauncher.h"
#include "QuandrilApp/Platform/DesktopEntry.h"

namespace Quandril::App::DefaultApps {

namespace {

// The entry an id names in the first applications folder that has it, when it can start.
std::optional<App> entry(const QString& id, const QStringList& applicationFolders)
{
    // An id with a "/" or without the suffix is refused; chopped(8) then removes exactly
    // ".desktop".
    if (!id.endsWith(QStringLiteral(".desktop")) || id.contains(u'/'))
        return std::nullopt;
    const QString base = id.chopped(8);
    // An id "a-b.desktop" may be the file a/b.desktop below the folder.
    for (const QString& folder : applicationFolders) {
        // "kde-foo.desktop" is tried as "kde-foo.desktop" and then "kde/foo.desktop"; every "-"
        // becomes "/", not only the first.
        for (const QString& relative : { id, QString(base).replace(u'-', u'/') + QStringLiteral(".desktop") }) {
            const auto keys = DesktopEntry::read(QDir(folder).filePath(relative));
            if (!keys)
                continue;
            // The first file found decides: if find cannot start it from that folder, the id is
            // rejected and not looked for in later folders.
            if (!DesktopAppLauncher::find({ folder }, base))
                return std::nullopt;
            const QString name = keys->value(QStringLiteral("Name")).trimmed();
            // A blank Name falls back to the id.
            return App { base, name.isEmpty() ? base : name };
        }
    }
    return std::nullopt;
}

// The first id of a ";"-separated list that names an entry that can start.
std::optional<App> firstOf(const QString& ids, const QStringList& applicationFolders)
{
    // Empty pieces from ";;" or a trailing ";" are skipped, and each piece is trimmed before
    // lookup.
    for (const QString& id : ids.split(u';', Qt::SkipEmptyParts))
        if (const auto app = entry(id.trimmed(), applicationFolders))
            return app;
    return std::nullopt;
}

} // namespace

QStringList configFolders()
{
    QStringList folders;
    if (const QString home = AppFolders::configHome(); !home.isEmpty())
        folders.append(home);
    // own is 0 or 1, so the comparison below tells whether any absolute XDG_CONFIG_DIRS entry was
    // added.
    const qsizetype own = folders.size();
    for (const QString& folder : qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders.append(QDir::cleanPath(folder));
    if (folders.size() == own)
        folders.append(QStringLiteral("/etc/xdg"));
    folders.removeDuplicates();
    return folders;
}

std::optional<App> forType(const QString& type, const QStringList& configFolders, const QStringList& applicationFolders,
                           const QStringList& desktops)
{
    QStringList lists;
    // In each folder the desktops' lowercased lists precede the plain mimeapps.list, and all
    // config folders precede the applications folders: desktops {"GNOME"} and config {~/.config}
    // give ~/.config/gnome-mimeapps.list, then ~/.config/mimeapps.list.
    for (const QString& folder : configFolders + applicationFolders) {
        for (const QString& desktop : desktops)
            lists.append(folder + u'/' + desktop.toLower() + QStringLiteral("-mimeapps.list"));
        lists.append(folder + QStringLiteral("/mimeapps.list"));
    }
    for (const QString& list : std::as_const(lists)) {
        const auto defaults = DesktopEntry::readGroup(list, u"Default Applications");
        // A list whose ids all fail to start does not end the search; the next list is tried.
        if (defaults && defaults->contains(type))
            if (const auto app = firstOf(defaults->value(type), applicationFolders))
                return app;
    }
    for (const QString& folder : applicationFolders) {
        // The cache is read only when no list gave a usable default, in applications-folder order.
        const auto cache = DesktopEntry::readGroup(folder + QStringLiteral("/mimeinfo.cache"), u"MIME Cache");
        if (cache && cache->contains(type))
            if (const auto app = firstOf(cache->value(type), applicationFolders))
                return app;
    }
    return std::nullopt;
}

} // namespace Quandril::App::DefaultApps
