/*
 * Drives the real gorrin executable as a child of the test. It builds a throwaway home with its
 * catalog, preferences and cache folders, starts the app in a process group tied to the test, and
 * reads History back from disk. Mounter, Throttle and VirtualDisplay each own one outside resource
 * (a tmpfs mount, a CPU quota in a control group, an Xvfb or weston server) and undo it in their
 * destructors. waitForChange polls a folder's modification time, so a test can act as soon as the
 * app touches it. How long a test waits for the app to end is derived from the app's own stop and
 * grace intervals.
 */
#include "Support/RealGorrin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <csignal>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilApp/Model/TaskPool.h"
#include "QuandrilApp/Shell/EndOfSession.h"
#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Machine/DiskUsage.h"

namespace Quandril::AppTesting {

bool enterOwnMounts()
{
    // Without root this does nothing and returns true; as root it enters a new mount namespace and
    // makes every mount private, so later mounts don't propagate back to the parent namespace.
    return ::geteuid() != 0
        || (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int entries(const QString& folder)
{
    // Hidden entries count too; only "." and ".." are left out.
    return int(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size());
}

bool writeCatalog(const QString& path)
{
    QFile shipped(QStringLiteral(QUANDRIL_SHIPPED_CATALOG));
    if (!shipped.open(QIODevice::ReadOnly))
        return false;
    // A shipped catalog that isn't valid JSON yields an empty object here, not a failure.
    QJsonObject catalog = QJsonDocument::fromJson(shipped.readAll()).object();
    QJsonObject thresholds = catalog.value("thresholds").toObject();
    // Only these two thresholds are lowered to 1; everything else in the shipped catalog is kept
    // as it is.
    thresholds.insert("appCaches", 1);
    thresholds.insert("appCacheEach", 1);
    catalog.insert("thresholds", thresholds);
    return writeFile(path, QJsonDocument(catalog).toJson());
}

bool makeHome(const QString& home)
{
    // mkpath also succeeds on folders that already exist, so a home can be made twice.
    for (const char* folder : { "/.config/Gorrin", "/.local/share", "/.cache", "/runtime", "/Library/Caches" })
        if (!QDir().mkpath(home + folder))
            return false;
    // The runtime folder is owner-only, as XDG_RUNTIME_DIR requires.
    return QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

bool writePreferences(const QString& home, const char* entries)
{
    // The entries are spliced between the braces, so they must be comma-separated members without
    // braces of their own.
    return writeFile(home + "/.config/Gorrin/preferences.json", QByteArray("{") + entries + "}");
}

// A preferences body without braces, meant for writePreferences.
const char* const autopilotEveryMinute
    = R"("autopilotEnabled": {"bool": true}, "autopilotIntervalMinutes": )"
      R"({"integer": 1}, "goal:/": {"string": "99%"}, "hasSeenFirstRun": {"bool": true})";

QString cacheFolderName(int i)
{
    // Zero-padded to three digits: 7 becomes com.example.app007, so up to 999 folders sort in
    // index order.
    return QStringLiteral("com.example.app%1").arg(i, 3, 10, QLatin1Char('0'));
}

// Any failed folder or file makes the result empty, even when earlier folders were already
// written.
std::map<QString, std::int64_t> fillCaches(const QString& caches, int folders, int filesEach)
{
    std::map<QString, std::int64_t> sizes;
    for (int i = 0; i < folders; ++i) {
        const QString folder = caches + "/" + cacheFolderName(i);
        if (!QDir().mkpath(folder))
            return {};
        for (int f = 0; f < filesEach; ++f)
            if (!writeFile(folder + QStringLiteral("/part%1").arg(f), QByteArray(512, 'c')))
                return {};
        // The size recorded is measured disk usage rather than 512 times the file count, keyed by
        // folder name alone.
        sizes[cacheFolderName(i)] = diskUsage(folder.toStdString()).bytes;
    }
    return sizes;
}

QProcessEnvironment appEnvironment(const QString& home, const QString& catalog, const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both are dropped so that the app doesn't inherit them from the test's own environment.
    for (const char* name : { "SESSION_MANAGER", "GR_OPEN_SETTINGS" })
        environment.remove(name);
    // No session bus, and none started for the display: with no address at all, D-Bus would fork a
    // launcher from the running app, and that child, forked amid the app's threads, can hang at
    // once and outlive the test.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/runtime/no-session-bus");
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", home + "/.config");
    environment.insert("XDG_DATA_HOME", home + "/.local/share");
    environment.insert("XDG_CACHE_HOME", home + "/.cache");
    environment.insert("XDG_RUNTIME_DIR", home + "/runtime");
    environment.insert("QUANDRIL_CATALOG", catalog);
    // A path such as a Wayland socket selects Wayland, a name such as ":99" selects X, and an
    // empty name means offscreen unless a platform is already set.
    if (display.startsWith('/')) {
        environment.remove("DISPLAY");
        environment.insert("WAYLAND_DISPLAY", display);
        environment.insert("QT_QPA_PLATFORM", "wayland");
    } else if (!display.isEmpty()) {
        environment.insert("DISPLAY", display);
        environment.insert("QT_QPA_PLATFORM", "xcb");
    } else if (!environment.contains("QT_QPA_PLATFORM")) {
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    }
    return environment;
}

TiedProcess::~TiedProcess()
{
    // The group outlives its first process while anything it forked runs; its number isn't
    // given to another process meanwhile.
    if (group_ > 0)
        ::kill(-pid_t(group_), SIGKILL);
    if (state() != NotRunning)
        waitForFinished();
}

bool TiedProcess::startTied(const QString& program, const QStringList& arguments)
{
    // Killed when the test's thread that started it ends; a test that is already gone by the time
    // the child asks leaves no orphan either.
    const pid_t test = ::getpid();
    setChildProcessModifier([test] {
        // Its own group makes the group number equal the child's pid; the parent check catches a
        // test that ended before the death signal was armed.
        if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test)
            ::_exit(127);
    });
    start(program, arguments);
    if (!waitForStarted())
        return false;
    // Valid because the child made itself the leader of its own group.
    group_ = processId();
    return true;
}

bool startGorrin(TiedProcess& app, const QString& home, const QProcessEnvironment& environment)
{
    app.setProcessEnvironment(environment);
    app.setWorkingDirectory(home);
    // The app's error output goes to the test's output, and its standard output stays readable
    // through QProcess.
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return app.startTied(QStringLiteral(GORRIN_EXECUTABLE), {});
}

int endBoundMs()
{
    using namespace std::chrono;
    // The pool's stop wait plus the end-of-session grace, with 60 seconds of slack on top.
    return int(duration_cast<milliseconds>(App::TaskPool::stopWait + App::EndOfSession::grace + seconds(60)).count());
}

bool waitForEnd(QProcess& app)
{
    // A process that has already ended counts as ended without waiting.
    return app.state() == QProcess::NotRunning || app.waitForFinished(endBoundMs());
}

QString historyPath(const QString& home)
{
    return home + "/Library/Application Support/Quandril/history.jsonl";
}

std::int64_t historyBytes(const QString& home, const std::string& id)
{
    QFile file(historyPath(home));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    std::int64_t bytes = 0;
    // Sums every entry with the id, so an item recorded in several entries counts in full; a
    // missing file reads as 0 bytes.
    for (const HistoryEntry& entry : History::parse(file.readAll().toStdString()))
        if (entry.id == id)
            bytes += entry.bytes;
    return bytes;
}

// ---- Mounter ----

Mounter::Mounter(QString at)
    : at_(std::move(at))
{
    // The mount point is created up front, so toggle can mount on it straight away.
    QDir().mkpath(at_);
}

Mounter::~Mounter()
{
    release();
}

void Mounter::toggle()
{
    if (mounted_)
        mounted_ = ::umount2(at_.toLocal8Bit().constData(), MNT_DETACH) != 0;
    else
        mounted_ = ::mount("none", at_.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") == 0;
}

void Mounter::release()
{
    if (mounted_)
        toggle();
}

// ---- Throttle ----

namespace {

const QString groupPrefix = QStringLiteral("gorrin-test-");

// cgroup v2 (cpu.max), or v1's cpu hierarchy (cpu.cfs_quota_us, period 100 ms).
const std::pair<QString, QString> groupKinds[] = { { "/sys/fs/cgroup/", "cpu.max" },
                                                   { "/sys/fs/cgroup/cpu/", "cpu.cfs_quota_us" } };

} // namespace

Throttle::Throttle(qint64 pid)
    : pid_(pid)
{
    // Held still while it moves, so that it makes no headway meanwhile.
    ::kill(pid_t(pid), SIGSTOP);
    // The guard resumes the app on every way out of the constructor, whether or not a group was
    // made.
    const auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
    // cgroup v2 is tried first, then v1; the first that takes both writes is kept.
    for (const auto& [parent, limit] : groupKinds) {
        const QString folder = parent + groupPrefix + QString::number(pid);
        if (!QDir().mkdir(folder))
            continue;
        // Only a control group comes with these files; a plain folder (a v1 system's
        // /sys/fs/cgroup is a tmpfs) would take them as new files and slow nothing.
        const bool group = QFileInfo(folder + "/cgroup.procs").exists() && QFileInfo(folder + "/" + limit).exists();
        // 3000 µs in every 100000 µs period, which is 3% of one CPU; v1 takes only the quota and
        // uses its default period.
        const QByteArray quota = limit == "cpu.max" ? "3000 100000" : "3000";
        // The quota is set before the pid is moved in, so the app never runs in the new group
        // without its limit.
        if (group && writeFile(folder + "/" + limit, quota)
            && writeFile(folder + "/cgroup.procs", QByteArray::number(pid))) {
            folder_ = folder;
            return;
        }
        // A control group can only be removed with rmdir, since its files can't be deleted; a
        // plain folder needs its written files removed first.
        if (group)
            QDir().rmdir(folder);
        else
            QDir(folder).removeRecursively();
    }
}

Throttle::~Throttle()
{
    release();
}

void Throttle::release()
{
    if (folder_.isEmpty())
        return;
    // The app back in the group it came from, should it still run.
    writeFile(QFileInfo(folder_).path() + "/cgroup.procs", QByteArray::number(pid_));
    QDir().rmdir(folder_);
    folder_.clear();
}

void Throttle::sweep()
{
    for (const auto& [parent, limit] : groupKinds) {
        for (const QString& name : QDir(parent).entryList({ groupPrefix + "*" }, QDir::Dirs | QDir::NoDotAndDotDot)) {
            // A group whose app still runs belongs to a test running beside this one.
            const QString pid = name.mid(groupPrefix.size());
            if (!QFileInfo::exists("/proc/" + pid))
                QDir().rmdir(parent + name);
        }
    }
}

bool waitForChange(const QString& folder, int timeoutMs, const std::function<bool()>& giveUp)
{
    const QByteArray path = folder.toLocal8Bit();
    // Returns true when the modification time changes or the folder vanishes, and false if it is
    // missing at the start, on giving up, or at the deadline.
    struct stat before {};
    if (::stat(path.constData(), &before) != 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        struct stat now {};
        if (::stat(path.constData(), &now) != 0 || now.st_mtim.tv_sec != before.st_mtim.tv_sec
            || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            return true;
        if (giveUp())
            return false;
        QCoreApplication::processEvents(); // the drive mounting and unmounting
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// ---- VirtualDisplay ----

VirtualDisplay::VirtualDisplay(Kind kind)
{
    if (kind == Kind::wayland)
        startWayland();
    else
        startX11();
}

void VirtualDisplay::startWayland()
{
    // Without weston or a usable runtime folder, name_ stays empty and the display counts as
    // unavailable.
    if (QStandardPaths::findExecutable("weston").isEmpty() || !runtime_.isValid())
        return;
    const QString socket = runtime_.filePath("wayland-0");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime_.path());
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    server_.setProcessEnvironment(environment);
    server_.setStandardOutputFile(QProcess::nullDevice());
    server_.setStandardErrorFile(QProcess::nullDevice());
    if (!server_.startTied("weston",
                           { "--backend=headless-backend.so", "--socket=wayland-0", "--no-config", "--idle-time=0" }))
        return;
    // Waits up to 60 s for the socket to appear or the server to exit; name_ is set only if the
    // server is still running.
    if (QTest::qWaitFor([&] { return QFileInfo(socket).exists() || server_.state() == QProcess::NotRunning; }, 60'000)
        && server_.state() == QProcess::Running)
        name_ = socket;
    else
        stop();
}

void VirtualDisplay::startX11()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
        return;
    // Xvfb picks a free display and writes its number once it takes connections. Another server
    // of the machine ending as this one starts may take its socket along: a server that doesn't
    // answer is replaced.
    for (int attempt = 0; attempt < 3 && name_.isEmpty(); ++attempt) {
        if (!server_.startTied("Xvfb", { "-displayfd", "1", "-screen", "0", "1440x900x24", "-nolisten", "tcp" }))
            return;
        QByteArray number;
        // With -displayfd 1, Xvfb writes its display number and a newline to standard output;
        // reading stops at the newline or after 60 s without data.
        while (!number.endsWith('\n') && server_.waitForReadyRead(60'000))
            number += server_.readAllStandardOutput();
        if (!number.trimmed().isEmpty())
            name_ = ":" + QString::fromLatin1(number.trimmed());
        // The server must answer xdotool; one that doesn't is stopped, and the loop starts
        // another, up to three attempts in all.
        if (!name_.isEmpty() && !xdotool({ "getdisplaygeometry" })) {
            name_.clear();
            stop();
        }
    }
}

VirtualDisplay::~VirtualDisplay()
{
    stop();
}

void VirtualDisplay::stop()
{
    if (server_.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, SIGKILL only after 10 s, then one last wait to reap the process.
    server_.terminate();
    if (!server_.waitForFinished(10'000))
        server_.kill();
    server_.waitForFinished();
}

std::optional<QString> VirtualDisplay::xdotool(const QStringList& arguments) const
{
    TiedProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", name_);
    tool.setProcessEnvironment(environment);
    // Failing to start, running past 30 s, crashing or exiting non-zero all give nullopt;
    // otherwise the output is returned trimmed.
    if (!tool.startTied("xdotool", arguments) || !tool.waitForFinished(30'000)
        || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

bool VirtualDisplay::focusMainWindow() const
{
    // The pattern matches only windows titled exactly "Gorrin"; of several matches, the first line
    // is taken.
    const auto found = xdotool({ "search", "--onlyvisible", "--name", "^Gorrin$" });
    const QString window = found ? found->section('\n', 0, 0) : QString();
    return !window.isEmpty() && xdotool({ "windowfocus", "--sync", window });
}

bool VirtualDisplay::press(const QString& keys) const
{
    return xdotool({ "key", "--clearmodifiers", keys }).has_value();
}

// The callback runs while the server is going down, so another ending can reach the app at the
// same moment; the result is false if no server was running or if it didn't end within 30 s.
bool VirtualDisplay::end(const std::function<void()>& meanwhile)
{
    if (server_.state() == QProcess::NotRunning)
        return false;
    server_.terminate();
    if (meanwhile)
        meanwhile();
    return server_.waitForFinished(30'000);
}

} // namespace Quandril::AppTesting
