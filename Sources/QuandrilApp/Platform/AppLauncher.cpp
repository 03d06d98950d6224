/*
 * Finds and starts desktop applications by name from freedesktop.org desktop entries.
 * applicationFolders lists the applications folders in priority order, and find walks them through
 * DesktopEntry to return the first usable entry's command and working folder. openApp and
 * DesktopAppLauncher::tryOpenApp run find and QProcess::startDetached on a QtConcurrent thread, so
 * the folder walk does not block the GUI thread. tryOpenApp then hands the outcome back on the GUI
 * thread, while the base AppLauncher::tryOpenApp forwards to openApp and reports true.
 */
#include "QuandrilApp/Platform/AppLauncher.h"

#include "QuandrilApp/Platform/AppFolders.h"
#include "QuandrilApp/Platform/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace Quandril::App {

namespace {

// Relative entries are dropped and the rest cleaned, so "share:/opt/share/" gives just
// "/opt/share".
QStringList absoluteOnly(const QStringList& paths)
{
    QStringList out;
    for (const QString& path : paths)
        if (QDir::isAbsolutePath(path))
            out.append(QDir::cleanPath(path));
    return out;
}

// An absolute program must itself be an executable file; a bare name is looked up in PATH.
bool programExists(const QString& program)
{
    if (QDir::isAbsolutePath(program)) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The entry's names that `name` may stand for.
bool answersTo(const QString& id, const QHash<QString, QString>& keys, const QString& name)
{
    // Three case-insensitive matches: the Name key, the id without ".desktop", and its last
    // dot-separated part, so "org.example.Foo.desktop" answers to "Foo", "org.example.Foo" and its
    // Name.
    const QString base = id.chopped(QStringView(u".desktop").size());
    return keys.value(QStringLiteral("Name")).compare(name, Qt::CaseInsensitive) == 0
        || base.compare(name, Qt::CaseInsensitive) == 0
        || base.section(u'.', -1).compare(name, Qt::CaseInsensitive) == 0;
}

// Only a Hidden value that reads as true rules an entry out; a TryExec that is set must name a
// program that exists.
bool usable(const QHash<QString, QString>& keys)
{
    if (keys.value(QStringLiteral("Type")) != u"Application")
        return false;
    if (DesktopEntry::boolean(keys.value(QStringLiteral("Hidden"))) == true)
        return false;
    const QString tryExec = keys.value(QStringLiteral("TryExec"));
    return tryExec.isEmpty() || programExists(tryExec);
}

} // namespace

// The folders are fixed here, so later changes to the XDG variables are not seen by this launcher.
DesktopAppLauncher::DesktopAppLauncher(std::optional<QStringList> folders)
    : folders_(folders ? *folders : applicationFolders())
{
}

QStringList DesktopAppLauncher::applicationFolders()
{
    const QString dataHome = AppFolders::dataHome();
    // When no absolute entry is left, the two standard system data folders are used.
    QStringList dataDirs = absoluteOnly(qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts));
    if (dataDirs.isEmpty())
        dataDirs = { QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share") };

    QStringList folders;
    // The user's data folder comes first so its entries win in find, and it is left out when
    // dataHome is empty; removeDuplicates keeps each first occurrence, which preserves that order.
    for (const QString& data : (dataHome.isEmpty() ? QStringList {} : QStringList { dataHome }) + dataDirs)
        folders.append(QDir::cleanPath(data + QStringLiteral("/applications")));
    folders.removeDuplicates();
    return folders;
}

std::optional<DesktopAppLauncher::Launch> DesktopAppLauncher::find(const QStringList& folders, const QString& name)
{
    // A blank or whitespace-only name finds nothing.
    if (name.trimmed().isEmpty())
        return std::nullopt;
    // An entry's id is its path below the applications folder with "/" read as "-"; the first
    // folder that holds an id hides every later entry with that id, hidden or not.
    QSet<QString> seen;
    for (const QString& folder : folders) {
        QStringList ids;
        QDirIterator entries(folder, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext())
            ids.append(QDir(folder).relativeFilePath(entries.next()));
        // Sorting makes the choice among entries of one folder that answer to the same name
        // independent of directory order: the first id in sort order wins.
        ids.sort();
        for (const QString& relative : std::as_const(ids)) {
            QString id = relative;
            id.replace(u'/', u'-');
            // The id is marked seen before the file is read, so even an unreadable or non-matching
            // entry shadows that id in later folders.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            const auto keys = DesktopEntry::read(QDir(folder).filePath(relative));
            if (!keys || !answersTo(id, *keys, name) || !usable(*keys))
                continue;
            // An Exec that does not split, or whose program is not found, skips the entry and the
            // search goes on.
            const auto command = DesktopEntry::splitExec(keys->value(QStringLiteral("Exec")));
            if (!command || !programExists(command->front()))
                continue;
            // The Path key becomes the working folder; when it is missing it is empty, and
            // startDetached then keeps the current folder.
            return Launch { *command, keys->value(QStringLiteral("Path")) };
        }
    }
    return std::nullopt;
}

// This version cannot tell whether the start worked; done(true) is queued on context's thread, so
// it never runs before this returns.
void AppLauncher::tryOpenApp(const QString& name, QObject* context, std::function<void(bool started)> done)
{
    openApp(name);
    if (done)
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(true); }, Qt::QueuedConnection);
}

void DesktopAppLauncher::tryOpenApp(const QString& name, QObject* context, std::function<void(bool started)> done)
{
    (void)QtConcurrent::run([folders = folders_, name, context = QPointer<QObject>(context), done = std::move(done)] {
        // On a pool thread: started is false when no entry is found or the process fails to start.
        const auto launch = find(folders, name);
        const bool started = launch
            && QProcess::startDetached(launch->command.front(), launch->command.mid(1), launch->workingFolder);
        // Back on the GUI thread, where `context` lives and is checked.
        QMetaObject::invokeMethod(
            qApp,
            [context, done, started] {
                // The QPointer is null if context was destroyed meanwhile, and done is then
                // dropped unrun.
                if (context && done)
                    done(started);
            },
            Qt::QueuedConnection);
    });
}

void DesktopAppLauncher::openApp(const QString& name)
{
    // The future is dropped: nobody waits for the application, nor for a failure to start it.
    (void)QtConcurrent::run([folders = folders_, name] {
        if (const auto launch = find(folders, name))
            QProcess::startDetached(launch->command.front(), launch->command.mid(1), launch->workingFolder);
    });
}

} // namespace Quandril::App
