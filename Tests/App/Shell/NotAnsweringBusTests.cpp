// A launch beside a Gorrin that runs but doesn't answer (stopped, frozen) tells the person who
// launched it why nothing opens: the real app on the private session bus that CTest runs this
// test under, with a notification server of the test's own, or none and a private X server.

#include <QtTest>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

#include <csignal>

#include "QuandrilApp/Shell/NotAnsweringNotice.h"
#include "Support/PrivateBus.h"
#include "Support/RealGorrin.h"

using namespace Quandril::App;
using namespace Quandril::AppTesting;

namespace {

// A first Gorrin in `home`, running and then stopped, resumed and ended with the value.
class FrozenGorrin {
public:
    explicit FrozenGorrin(const QString& home, const QProcessEnvironment& environment)
    {
        if (!startGorrin(app_, home, environment))
            return;
        const QString socket = home + "/runtime/gorrin-instance";
        QDeadlineTimer deadline(120000);
        while (!QFileInfo::exists(socket) && app_.state() == QProcess::Running && !deadline.hasExpired())
            app_.waitForFinished(50);
        frozen_ = QFileInfo::exists(socket) && app_.state() == QProcess::Running
            && ::kill(pid_t(app_.processId()), SIGSTOP) == 0;
    }
    ~FrozenGorrin()
    {
        if (app_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(app_.processId()), SIGCONT);
        app_.terminate();
        waitForEnd(app_);
    }
    FrozenGorrin(const FrozenGorrin&) = delete;
    FrozenGorrin& operator=(const FrozenGorrin&) = delete;

    bool frozen() const { return frozen_; }
    bool running() const { return app_.state() == QProcess::Running; }

private:
    TiedProcess app_;
    bool frozen_ = false;
};

// Launches at once beside one frozen Gorrin, each tied to the test; true once all have started.
bool launchMany(std::vector<std::unique_ptr<TiedProcess>>& launches, int count, const QString& home,
                const QProcessEnvironment& environment)
{
    for (int i = 0; i < count; ++i) {
        launches.push_back(std::make_unique<TiedProcess>());
        if (!startGorrin(*launches.back(), home, environment))
            return false;
    }
    return true;
}

int running(const std::vector<std::unique_ptr<TiedProcess>>& launches)
{
    return int(std::count_if(launches.begin(), launches.end(),
                             [](const auto& each) { return each->state() != QProcess::NotRunning; }));
}

bool allLeftCleanly(const std::vector<std::unique_ptr<TiedProcess>>& launches)
{
    return std::all_of(launches.begin(), launches.end(), [](const auto& each) {
        return each->state() == QProcess::NotRunning && each->exitStatus() == QProcess::NormalExit
            && each->exitCode() == 0;
    });
}

void launchCounts()
{
    QTest::addColumn<int>("launches");
    QTest::newRow("one launch") << 1;
    QTest::newRow("six launches at once") << 6;
}

} // namespace

class NotAnsweringBusTests : public QObject {
    Q_OBJECT

private slots:
    // The notification server gets the reason once, however many launches find the Gorrin frozen,
    // and every launch leaves.
    void theNotificationServerIsToldWhy_data() { launchCounts(); }
    void theNotificationServerIsToldWhy()
    {
        QFETCH(int, launches);
        FakeNotificationServer server;
        server.capabilities = { "body" };
        Peer notifications("org.freedesktop.Notifications", &server, "/org/freedesktop/Notifications");
        QVERIFY(notifications.serving());
        QTemporaryDir dir;
        const QString home = dir.filePath("home"), catalog = dir.filePath("catalog.json");
        QVERIFY(makeHome(home) && writeCatalog(catalog));
        const FrozenGorrin first(home, appEnvironment(home, catalog));
        QVERIFY(first.frozen());

        QProcessEnvironment onTheBus = appEnvironment(home, catalog);
        onTheBus.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        std::vector<std::unique_ptr<TiedProcess>> later;
        QVERIFY(launchMany(later, launches, home, onTheBus));
        // Not blocked meanwhile: the server answers from this thread.
        QTRY_VERIFY_WITH_TIMEOUT(running(later) == 0, 120000);
        QVERIFY(allLeftCleanly(later));
        // The launches left once the notice was answered.
        QCOMPARE(server.received.size(), 1);
        const QVariantList& notice = server.received.front();
        QCOMPARE(notice.at(0).toString(), "Gorrin");
        QCOMPARE(notice.at(3).toString() + " | " + notice.at(4).toString(),
                 "Gorrin is already running | It isn't answering, so this launch leaves it be rather than "
                 "starting a second one. If it stays that way, end it and open Gorrin again.");
        QVERIFY(first.running());
    }

    // With no notification server, a desktop shows one message box, which closes itself, however
    // many launches find the Gorrin frozen. It is wide enough for a window manager to show its
    // title whole beside the title bar's buttons.
    void withoutAServerAMessageBoxSaysWhy_data() { launchCounts(); }
    void withoutAServerAMessageBoxSaysWhy()
    {
        QFETCH(int, launches);
        VirtualDisplay display;
        if (!display.running())
            QSKIP("no Xvfb or xdotool here");
        QTemporaryDir dir;
        const QString home = dir.filePath("home"), catalog = dir.filePath("catalog.json");
        QVERIFY(makeHome(home) && writeCatalog(catalog));
        const FrozenGorrin first(home, appEnvironment(home, catalog));
        QVERIFY(first.frozen());

        std::vector<std::unique_ptr<TiedProcess>> later;
        QVERIFY(launchMany(later, launches, home, appEnvironment(home, catalog, display.name())));
        const QStringList search { "search", "--onlyvisible", "--name", NotAnsweringNotice::title };
        const auto boxes = [&] { return display.xdotool(search).value_or(QString()).split('\n', Qt::SkipEmptyParts); };
        QTRY_VERIFY_WITH_TIMEOUT(!boxes().isEmpty() || running(later) == 0, 120000);
        QCOMPARE(boxes().size(), 1);
        const auto geometry = display.xdotool({ "getwindowgeometry", "--shell", boxes().front() });
        QVERIFY(geometry);
        QFont bold = QGuiApplication::font();
        bold.setBold(true);
        const int titleWidth = QFontMetrics(bold).horizontalAdvance(NotAnsweringNotice::title);
        const int width = geometry->section("WIDTH=", 1).section('\n', 0, 0).toInt();
        QVERIFY2(width >= titleWidth * 3 / 2,
                 qPrintable(QStringLiteral("%1 px wide for a title of %2 px").arg(width).arg(titleWidth)));
        // The others leave while it shows, and show none of their own.
        int most = 1;
        const int limit = int(std::chrono::milliseconds(NotAnsweringNotice::boxShown).count()) + 60000;
        QTRY_VERIFY_WITH_TIMEOUT((most = std::max<int>(most, boxes().size()), running(later) <= 1), limit);
        QCOMPARE(most, 1);
        // Nobody closes it: it goes by itself, and the launch with it.
        QTRY_VERIFY_WITH_TIMEOUT(running(later) == 0, limit);
        QVERIFY(allLeftCleanly(later));
        QVERIFY(first.running());
    }
};

QTEST_MAIN(NotAnsweringBusTests)
#include "NotAnsweringBusTests.moc"
