// A launch beside a Gorrin that runs but doesn't answer (stopped, frozen) tells the person who
// launched it why nothing opens: the real app on the private session bus that CTest runs this
// test under, with a notification server of the test's own, or none and a private X server.

#include <QtTest>

#include <QTemporaryDir>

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

} // namespace

class NotAnsweringBusTests : public QObject {
    Q_OBJECT

private slots:
    // The notification server gets the reason, once, and the launch leaves.
    void theNotificationServerIsToldWhy()
    {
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
        TiedProcess second;
        QVERIFY(startGorrin(second, home, onTheBus));
        // Not blocked meanwhile: the server answers from this thread.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 120000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The launch left once its notice was answered.
        QCOMPARE(server.received.size(), 1);
        const QVariantList& notice = server.received.front();
        QCOMPARE(notice.at(0).toString(), "Gorrin");
        QCOMPARE(notice.at(3).toString() + " | " + notice.at(4).toString(),
                 "Gorrin is already running | It isn't answering, so this launch leaves it be rather than "
                 "starting a second one. If it stays that way, end it and open Gorrin again.");
        QVERIFY(first.running());
    }

    // With no notification server, a desktop shows a message box, which closes itself.
    void withoutAServerAMessageBoxSaysWhy()
    {
        VirtualDisplay display;
        if (!display.running())
            QSKIP("no Xvfb or xdotool here");
        QTemporaryDir dir;
        const QString home = dir.filePath("home"), catalog = dir.filePath("catalog.json");
        QVERIFY(makeHome(home) && writeCatalog(catalog));
        const FrozenGorrin first(home, appEnvironment(home, catalog));
        QVERIFY(first.frozen());

        TiedProcess second;
        QVERIFY(startGorrin(second, home, appEnvironment(home, catalog, display.name())));
        const QStringList search { "search", "--onlyvisible", "--name", NotAnsweringNotice::title };
        QTRY_VERIFY_WITH_TIMEOUT(!display.xdotool(search).value_or(QString()).trimmed().isEmpty()
                                     || second.state() == QProcess::NotRunning,
                                 120000);
        QCOMPARE(second.state(), QProcess::Running);
        // Nobody closes it: it goes by itself, and the launch with it.
        const int limit = int(std::chrono::milliseconds(NotAnsweringNotice::boxShown).count()) + 60000;
        QVERIFY(second.waitForFinished(limit));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(first.running());
    }
};

QTEST_GUILESS_MAIN(NotAnsweringBusTests)
#include "NotAnsweringBusTests.moc"
