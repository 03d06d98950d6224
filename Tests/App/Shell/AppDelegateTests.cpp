/*
 * Tests the app delegate through a fixture of fake services (preferences, notifier, update
 * fetcher, URL opener, clock), covering delayed window requests at launch, which quit requests end
 * the event loop, the activation policy as windows come and go, the daily gate for unattended
 * update checks, update alerts, menu commands, F10 access, centring of the settings window and a
 * once-per-session notice for failed saves. Each test builds a DelegateFixture, which constructs
 * the delegate on the fixture's services and an AppSignals object the delegate posts window
 * requests through. The helpers in the anonymous namespace read state back as plain values:
 * visible message boxes, the menu bar as one string, and the handlers installed for session-ending
 * signals. Data-driven tests pair a _data slot adding rows with a slot that QFETCHes each row.
 */
#include <QtTest>

#include <QAccessible>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <csignal>

#include "QuandrilApp/Platform/AppInfo.h"
#include "QuandrilApp/Platform/PreferenceKeys.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "QuandrilApp/Shell/AppCommands.h"
#include "QuandrilApp/Shell/AppDelegate.h"
#include "QuandrilApp/Shell/AppSignals.h"
#include "QuandrilApp/Shell/MenuView.h"
#include "Support/AccessibleTree.h"
#include "Support/LayoutFit.h"
#include "Support/ServicesFixture.h"

using namespace Quandril;
using namespace Quandril::App;
using Outcome = Quandril::App::UpdateFetcher::Outcome;

namespace {

// Turns the policy into a word so a whole sequence of steps compares as one readable string list;
// any value other than regular reads "accessory".
QString policyName(ActivationPolicy policy)
{
    return policy == ActivationPolicy::regular ? QStringLiteral("regular") : QStringLiteral("accessory");
}

// Collects the top-level message boxes that are still visible, so a box that was dismissed but not
// yet deleted no longer counts as an open alert.
QList<QMessageBox*> alerts()
{
    QList<QMessageBox*> out;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
            out << box;
    return out;
}

// The menus as "Title: item Shortcut, -, item | Title: …".
QString describeMenus(const QMenuBar& bar)
{
    // Walks each menu of the bar in order; a separator becomes "-", and an item is its text plus
    // its shortcut, trimmed so an item without a shortcut ends without a space, e.g. "Settings…
    // Ctrl+,".
    QStringList menus;
    for (const QAction* menuAction : bar.actions()) {
        QStringList items;
        for (const QAction* item : menuAction->menu()->actions())
            items << (item->isSeparator() ? QStringLiteral("-")
                                          : (item->text() + ' ' + item->shortcut().toString()).trimmed());
        menus << menuAction->text() + ": " + items.join(", ");
    }
    return menus.join(" | ");
}

// Returns the first item in any menu whose text matches exactly, ellipsis character included, or
// nullptr; callers call trigger() on the result directly, so a renamed item fails the test by
// crashing rather than quietly.
QAction* findAction(const QMenuBar& bar, const QString& text)
{
    for (const QAction* menuAction : bar.actions())
        for (QAction* item : menuAction->menu()->actions())
            if (item->text() == text)
                return item;
    return nullptr;
}

// The handlers of the signals a logout or shutdown sends.
QList<quintptr> sessionSignalHandlers()
{
    // The signal list has a fixed order, so two snapshots compare element by element.
    QList<quintptr> out;
    for (const int signal : { SIGTERM, SIGHUP, SIGINT, SIGQUIT }) {
        struct sigaction action {};
        // Passing null as the new action only reads the current disposition and leaves it
        // unchanged.
        sigaction(signal, nullptr, &action);
        // Keeping the handler as an integer lets SIG_DFL, SIG_IGN and function addresses compare
        // equal only when nothing replaced them.
        out << quintptr(action.sa_handler);
    }
    return out;
}

// Members are destroyed in reverse order, so the delegate goes first and never outlives the
// services and signals it was built on.
struct DelegateFixture {
    AppTesting::ServicesFixture f;
    AppSignals requests;
    std::unique_ptr<AppDelegate> delegate;

    DelegateFixture() { delegate = std::make_unique<AppDelegate>(f.services(), requests); }
    Preferences& preferences() { return f.services().preferences; }
    // Reads the fixture's clock, so dates the delegate stores from it compare exactly with this
    // value.
    QDateTime now() { return toDateTime(f.modelFixture.clock->now()); }

    // Runs one update check and waits until its answer is recorded.
    void check(bool userAsked, const Outcome& outcome)
    {
        // The spy is attached before the check starts, so a finish emitted right away is still
        // counted.
        QSignalSpy finished(delegate.get(), &AppDelegate::updateCheckFinished);
        // A user request calls checkForUpdates(true); an unattended one comes from launch(), which
        // has to pass the daily gate by itself.
        if (userAsked)
            delegate->checkForUpdates(true);
        else
            delegate->launch();
        // answer() must return 1, so exactly one fetch was pending when the outcome was delivered.
        QCOMPARE(f.updates.answer(outcome), 1);
        // Polls the event loop, since the answer may be handled only after queued work runs.
        QTRY_COMPARE(finished.count(), 1);
    }
};

// Builds the version file as JSON; the "notes" key is added only for a non-null pointer, so
// nullptr and "" give the separate "no notes" and "empty notes" cases.
QByteArray versionFile(const char* version, const char* url = "https://gorrin.example/download",
                       const char* notes = nullptr)
{
    QJsonObject file { { "version", version }, { "url", url } };
    if (notes)
        file.insert("notes", notes);
    return QJsonDocument(file).toJson();
}

} // namespace

class AppDelegateTests : public QObject {
    Q_OBJECT

private slots:
    // Only the exact value "1" adds a settings request; look-alikes such as "true", " 1", "0" and
    // the empty string open just the main window, and "-" marks an unset variable because "" is
    // its own row.
    void launchAsksForTheWindowsHalfASecondLater_data()
    {
        QTest::addColumn<QByteArray>("openSettings"); // GR_OPEN_SETTINGS, or "-" for unset
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << QByteArray("-") << "showWindow";
        QTest::newRow("1") << QByteArray("1") << "showWindow showSettings";
        // Row names are quoted so the empty value still gets a visible name, "''".
        for (const char* other : { "yes", "true", " 1", "0", "" })
            QTest::newRow(qPrintable(QStringLiteral("'%1'").arg(other))) << QByteArray(other) << "showWindow";
    }

    void launchAsksForTheWindowsHalfASecondLater()
    {
        QFETCH(QByteArray, openSettings);
        QFETCH(QString, expected);
        if (openSettings == "-")
            qunsetenv("GR_OPEN_SETTINGS");
        else
            qputenv("GR_OPEN_SETTINGS", openSettings);
        // Snapshot taken before the delegate exists, so the later comparison shows whether it
        // installed any handler.
        const auto handlers = sessionSignalHandlers();
        DelegateFixture d;
        QStringList posted;
        QElapsedTimer sinceLaunch;
        // -1 means showWindow has not arrived yet.
        qint64 firstPostMs = -1;
        connect(&d.requests, &AppSignals::showWindow, this, [&] {
            firstPostMs = sinceLaunch.elapsed();
            posted << "showWindow";
        });
        connect(&d.requests, &AppSignals::showSettings, this, [&] { posted << "showSettings"; });

        // Started right before launch(), so elapsed() measures from the launch itself.
        sinceLaunch.start();
        d.delegate->launch();
        // launch() posts no window request synchronously; both requests come later from the event
        // loop.
        QVERIFY(posted.isEmpty());
        // Launch asks the notifier once, for alert, sound and provisional permission together.
        QCOMPARE(d.f.notifier.requests,
                 QList<Notifier::Options>(
                     { Notifier::Option::alert | Notifier::Option::sound | Notifier::Option::provisional }));
        // Reads true while contains() is false: the value comes from a registered default, not
        // from anything stored.
        QCOMPARE(d.preferences().boolean(QString(Keys::notificationsEnabled)), std::optional<bool>(true));
        QVERIFY(!d.preferences().contains(QString(Keys::notificationsEnabled)));
        // The one default registered: the update check's switch reads false only as a fallback.
        QCOMPARE(d.preferences().boolean(QString(Keys::autoCheckForUpdates)), std::nullopt);
        // With no stored value and no default, the caller's fallback of true is what comes back.
        QCOMPARE(d.preferences().boolean(QString(Keys::autoCheckForUpdates), true), true);
        // "autoCheckForUpdates" was never set: nothing goes to the network.
        QVERIFY(d.f.updates.requested.isEmpty());

        // QTRY_COMPARE keeps running the event loop until the joined requests match or its timeout
        // passes.
        QTRY_COMPARE(posted.join(' '), expected);
        // The first request must come at least 500 ms after launch; on failure the message shows
        // the measured time.
        QVERIFY2(firstPostMs >= 500, qPrintable(QString::number(firstPostMs)));

        posted.clear();
        // reopen() posts synchronously, so the list is compared without waiting.
        d.delegate->reopen();
        QCOMPARE(posted, QStringList({ "showWindow" }));
        // A SIGTERM or SIGHUP at logout ends the app as if it had no guard: no handler is installed
        // (the test runner's own stay as they were).
        QCOMPARE(sessionSignalHandlers(), handlers);
        // Cleared so later tests start without the variable.
        qunsetenv("GR_OPEN_SETTINGS");
    }

    // Three requests from outside the delegate must leave the loop running; the session ending,
    // the menu's power button and the quit command must end it.
    void quitsOnlyThroughItsOwnQuit_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("ends");
        QTest::newRow("a Quit event from elsewhere") << "posted Quit" << false;
        QTest::newRow("a quit() from elsewhere") << "quit()" << false;
        QTest::newRow("the last window closed") << "close" << false;
        QTest::newRow("the session ends") << "session" << true;
        QTest::newRow("the menu's power button") << "power" << true;
        QTest::newRow("the Quit Gorrin command") << "command" << true;
    }

    // The request runs from a queued call once exec() starts; two more queued hops let everything
    // the request queued run first, and if the loop survived, ranOn is set and delegate.quit()
    // ends it, so exec() returns 0 either way.
    void quitsOnlyThroughItsOwnQuit()
    {
        QFETCH(QString, request);
        QFETCH(bool, ends);
        DelegateFixture d;
        AppDelegate& delegate = *d.delegate;
        QMainWindow window;
        QWidget settingsWindow;
        AppCommands::install(window, settingsWindow, delegate, d.f.urls, [] {});
        MenuView menu(d.f.services(), delegate, { [] {}, [] {} });
        window.show();

        // Pending calls die with this object, whichever way the loop ended.
        QObject context;
        // True exactly when the loop outlived the request.
        bool ranOn = false;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                if (request == "posted Quit")
                    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
                else if (request == "quit()")
                    QCoreApplication::quit();
                else if (request == "close")
                    window.close();
                else if (request == "session") {
                    // sessionEnding() comes first, so the same posted Quit event that the first
                    // row ignores now ends the loop.
                    delegate.sessionEnding();
                    QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
                } else if (request == "power")
                    menu.quitButton()->click();
                else
                    findAction(*window.menuBar(), "Quit Gorrin")->trigger();
                // Runs after everything the request queued.
                QMetaObject::invokeMethod(
                    &context,
                    [&] {
                        // A second hop makes the final call run after calls the request's own
                        // handlers queued in turn.
                        QMetaObject::invokeMethod(
                            &context,
                            [&] {
                                ranOn = true;
                                delegate.quit();
                            },
                            Qt::QueuedConnection);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        // A loop that never ends exits with 2 after 20 s, failing the comparison below instead of
        // hanging.
        QTimer::singleShot(20000, &context, [] { QCoreApplication::exit(2); });

        QCOMPARE(QApplication::exec(), 0);
        // For ending rows the nested call never ran; for the others it ran and quit the loop.
        QCOMPARE(ranOn, !ends);
        // The session row ends without the delegate's quit(), so only there may quitRequested()
        // stay false.
        QVERIFY(delegate.quitRequested() || request == "session");
    }

    // The expected sequence shows the policy as regular while a visible, unminimised non-popup
    // window is open, and accessory otherwise, whether the window is the main one or Settings.
    void activationPolicyFollowsTheWindows()
    {
        DelegateFixture d;
        AppDelegate& delegate = *d.delegate;
        QWidget main;
        main.setWindowTitle("Gorrin");
        QWidget settings;
        settings.setWindowTitle("Settings");
        // A Qt::Popup window must not count: the step with only the popup shown still reads
        // accessory.
        QWidget popup(nullptr, Qt::Popup);
        QStringList seen;
        // Each step runs its action, waits for the window system, then logs "what: policy", so the
        // whole run checks as one list.
        const auto step = [&](const char* what, const std::function<void()>& action) {
            action();
            // The policy follows once the window system's answers and the queued update are in.
            QVERIFY(AppTesting::waitForLayout(&main));
            seen << QStringLiteral("%1: %2").arg(what, policyName(delegate.activationPolicy()));
        };
        step("main shown", [&] { main.show(); });
        step("main minimised", [&] { main.showMinimized(); });
        step("brought forward", [&] { delegate.bringWindowsForward(); });
        // bringWindowsForward() restored the minimised main window, not just the policy.
        QVERIFY(!main.isMinimized());
        step("main closed", [&] { main.close(); });
        step("a popup alone", [&] { popup.show(); });
        step("settings alone", [&] {
            popup.close();
            settings.show();
        });
        step("settings minimised", [&] { settings.showMinimized(); });
        step("brought forward again", [&] { delegate.bringWindowsForward(); });
        QCOMPARE(seen,
                 QStringList({ "main shown: regular", "main minimised: accessory", "brought forward: regular",
                               "main closed: accessory", "a popup alone: accessory", "settings alone: regular",
                               "settings minimised: accessory", "brought forward again: regular" }));
        // Only windows called "Gorrin" are raised: Settings stays minimised, the main window opens.
        QVERIFY(settings.isMinimized());
        QVERIFY(main.isVisible());
    }

    // "last" holds seconds before now as a decimal string, so e.g. "86400" stores a check exactly
    // a day old and "-3600" one an hour in the future; the rows show a day old is due, up to a day
    // ahead waits, and more than a day ahead counts as never checked.
    void dailyGateOfUnattendedChecks_data()
    {
        QTest::addColumn<QString>("autoCheck"); // "-" unset
        QTest::addColumn<QString>("last");      // "-" absent, "text", or seconds before now (negative: after)
        QTest::addColumn<bool>("due");
        QTest::newRow("automatic checks never set") << "-"
                                                    << "-" << false;
        QTest::newRow("automatic checks off") << "false"
                                              << "-" << false;
        QTest::newRow("never checked") << "true"
                                       << "-" << true;
        QTest::newRow("checked 86,399 s ago") << "true"
                                              << "86399" << false;
        QTest::newRow("checked 86,399.999 s ago") << "true"
                                                  << "86399.999" << false;
        QTest::newRow("checked 86,400 s ago") << "true"
                                              << "86400" << true;
        QTest::newRow("checked a week ago") << "true"
                                            << "604800" << true;
        QTest::newRow("a date stored as text") << "true"
                                               << "text" << true;
        QTest::newRow("an hour ahead: wait") << "true"
                                             << "-3600" << false;
        QTest::newRow("exactly a day ahead: wait") << "true"
                                                   << "-86400" << false;
        QTest::newRow("more than a day ahead: as if never") << "true"
                                                            << "-86400.001" << true;
        QTest::newRow("a year ahead: as if never") << "true"
                                                   << "-31536000" << true;
        QTest::newRow("off, a year ahead") << "false"
                                           << "-31536000" << false;
    }

    void dailyGateOfUnattendedChecks()
    {
        QFETCH(QString, autoCheck);
        QFETCH(QString, last);
        QFETCH(bool, due);
        // A fresh preference store for each row, so no row sees another's values.
        AppTesting::TempPreferences preferences;
        // A fixed instant keeps millisecond arithmetic exact across runs.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        if (autoCheck != "-")
            preferences->setBoolean(QString(Keys::autoCheckForUpdates), autoCheck == "true");
        if (last == "text")
            preferences->setString(QString(Keys::lastUpdateCheck), now.addYears(-1).toString(Qt::ISODate));
        else if (last != "-")
            preferences->setDate(QString(Keys::lastUpdateCheck), now.addMSecs(-qint64(last.toDouble() * 1000)));
        // The gate is a static function of the stored preferences and the given time, with no
        // delegate needed.
        QCOMPARE(AppDelegate::updateCheckDue(*preferences, now), due);
    }

    // Each answer, first to an unattended check and then to one the user asked for.
    void updateCheckAnswers_data()
    {
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("available"); // the notice in the menu afterwards ("0.5" before)
        QTest::addColumn<QStringList>("alert"); // text, informative text, buttons
        QTest::addColumn<QString>("opens");     // by the alert's default button
        const QString get = "https://gorrin.example/get", version = AppInfo::version();
        // Notes with a link and markup check that remote text is shown literally.
        const char* notes = "<a href=\"file:///etc/passwd\">Read me</a> & <b>more</b>";
        const QString failed = "Couldn't check for updates.";
        QTest::newRow("newer, notes in markup")
            << true << versionFile("9.1", "https://gorrin.example/get", notes) << "9.1"
            << QStringList({ "Gorrin 9.1 is available.", notes, "Download,Later" }) << get;
        QTest::newRow("newer, empty notes") << true << versionFile("9.2", "https://gorrin.example/get", "") << "9.2"
                                            << QStringList({ "Gorrin 9.2 is available.", "", "Download,Later" }) << get;
        // With no notes the informative text falls back to the installed version, while empty
        // notes stay empty.
        QTest::newRow("newer, no notes") << true << versionFile("9.3") << "9.3"
                                         << QStringList({ "Gorrin 9.3 is available.", "You have " + version + ".",
                                                          "Download,Later" })
                                         << "https://gorrin.example/download";
        // An older version clears the notice to "" and offers only OK, opening nothing.
        QTest::newRow("up to date: the notice goes away")
            << true << versionFile("0.0.1") << ""
            << QStringList({ "You're up to date.", "Gorrin " + version + " is the newest version.", "OK" }) << "";
        // A link that is not a web address is treated as a failed check: the notice keeps its
        // seeded value.
        QTest::newRow("a link that is no web page")
            << true << versionFile("9.1", "javascript:alert(1)") << "0.5"
            << QStringList({ failed, "The version file didn't have a usable link.", "OK" }) << "";
        QTest::newRow("no answer") << false << QByteArray() << "0.5"
                                   << QStringList({ failed, "Couldn't check: The network is down.", "OK" }) << "";
    }

    // Each row runs twice: an unattended check at launch, then a user request that passes the
    // daily gate; both must record the check time and notice, but only the second shows an alert.
    void updateCheckAnswers()
    {
        QFETCH(bool, fetched);
        QFETCH(QByteArray, body);
        QFETCH(QString, available);
        QFETCH(QStringList, alert);
        QFETCH(QString, opens);
        const Outcome outcome = fetched ? Outcome::received(body) : Outcome::failed("The network is down.");
        DelegateFixture d;
        Preferences& preferences = d.preferences();
        // Turns automatic checks on so launch() makes the unattended check.
        preferences.setBoolean(QString(Keys::autoCheckForUpdates), true);
        // Returns the notice ("-" if absent) and whether the last-check date equals the fixture
        // clock's now.
        const auto recorded = [&] {
            return QStringList(
                { preferences.string(QString(Keys::availableUpdate), "-"),
                  preferences.date(QString(Keys::lastUpdateCheck)) == d.now() ? "checked now" : "not recorded" });
        };

        // Seeded so each row shows whether the notice was kept, replaced or cleared.
        preferences.setString(QString(Keys::availableUpdate), "0.5");
        d.check(false, outcome);
        QCOMPARE(d.f.updates.requested, QList<QUrl>({ AppInfo::updateUrl() }));
        QCOMPARE(recorded(), QStringList({ available, "checked now" }));
        // An unattended check never shows an alert, even when it failed.
        QVERIFY(!d.delegate->alert() && alerts().isEmpty());
        // The next unattended check waits a day; one the user asks for runs whatever the schedule says.
        d.delegate->checkForUpdates(false);
        // Still one request: the check just recorded counts as less than a day old.
        QCOMPARE(d.f.updates.requested.size(), 1);

        preferences.setString(QString(Keys::availableUpdate), "0.5");
        // A check a minute ago keeps the gate closed, so only the user's request can fetch.
        preferences.setDate(QString(Keys::lastUpdateCheck), d.now().addSecs(-60));
        d.check(true, outcome);
        QCOMPARE(d.f.updates.requested.size(), 2);
        QCOMPARE(recorded(), QStringList({ available, "checked now" }));
        QMessageBox* box = d.delegate->alert();
        // Exactly one visible box, and it is the one the delegate holds.
        QVERIFY(box && alerts() == QList<QMessageBox*>({ box }));
        QStringList buttons;
        for (const QAbstractButton* button : box->buttons())
            buttons << button->text();
        // Sorted so the check does not depend on button order; "Download,Later" is that sorted
        // form.
        buttons.sort();
        QCOMPARE(QStringList({ box->text(), box->informativeText(), buttons.join(',') }), alert);
        // Remote text is shown as written: no label of the alert reads markup or follows links.
        for (const QLabel* label : box->findChildren<QLabel*>())
            QVERIFY(label->textFormat() == Qt::PlainText && !label->openExternalLinks());
        (box->defaultButton() ? box->defaultButton() : box->buttons().at(0))->click();
        QTRY_VERIFY(alerts().isEmpty());
        // Only the Download button opens a link: the row's URL, or nothing.
        QCOMPARE(d.f.urls.opened, opens.isEmpty() ? QList<QUrl>() : QList<QUrl>({ QUrl(opens) }));
    }

    void menusHoldTheAppsCommands()
    {
        DelegateFixture d;
        QMainWindow window;
        QWidget settingsWindow;
        int settingsOpened = 0;
        // Counts the callback so the Settings… item is shown to call it once.
        AppCommands::install(window, settingsWindow, *d.delegate, d.f.urls, [&] { ++settingsOpened; });
        const QMenuBar& bar = *window.menuBar();
        QCOMPARE(describeMenus(bar),
                 QStringLiteral("Gorrin: Check for Updates…, -, Settings… Ctrl+,, -, Quit Gorrin Ctrl+Q"
                                " | Help: Gorrin Help, What's New"));
        findAction(bar, "Gorrin Help")->trigger();
        findAction(bar, "What's New")->trigger();
        // URLs open in the order the items were triggered.
        QCOMPARE(d.f.urls.opened, QList<QUrl>({ AppInfo::faqUrl(), AppInfo::changelogUrl() }));
        findAction(bar, "Settings…")->trigger();
        QCOMPARE(settingsOpened, 1);
        // Checks at once, though automatic checks are off.
        findAction(bar, "Check for Updates…")->trigger();
        // The user's command fetches at once even with automatic checks never set.
        QCOMPARE(d.f.updates.requested.size(), 1);
        // Ctrl+Q works in the settings window too.
        QVERIFY(settingsWindow.actions().contains(findAction(bar, "Quit Gorrin")));
    }

    // F10 opens the first menu, its first item active, which a screen reader reads.
    void f10OpensTheMenus()
    {
        // Accessibility is switched on before any widget is built, so the tree the screen reader
        // sees exists for focusedItems().
        QAccessible::setActive(true);
        DelegateFixture d;
        QMainWindow window;
        QWidget settingsWindow;
        AppCommands::install(window, settingsWindow, *d.delegate, d.f.urls, [] {});
        // A button gives focus a target outside the menu bar, so F10 has to move it there.
        window.setCentralWidget(new QPushButton(QStringLiteral("Somewhere")));
        window.show();
        window.activateWindow();
        // Key events go to the active window, so the test waits until it really is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(window.centralWidget(), Qt::Key_F10);
        QMenu* first = window.menuBar()->actions().front()->menu();
        // The menu may open only once the event loop runs.
        QTRY_VERIFY(first->isVisible());
        QCOMPARE(AppTesting::focusedItems(first), QStringList({ "Check for Updates…" }));
        // Closed so the open menu does not carry into later tests.
        first->close();
    }

    // Settings opens centred on the screen under the pointer each time it comes on screen, also
    // after the user moved it away before closing it, and when it widens itself as it comes on.
    void settingsOpensCentred()
    {
        DelegateFixture d;
        QMainWindow window;
        QWidget settingsWindow;
        settingsWindow.resize(400, 300);
        AppCommands::install(window, settingsWindow, *d.delegate, d.f.urls, [] {});
        // Widens the window by 50 px on each Show and keeps its height at 300, so the two openings
        // are 450 and then 500 wide; returning false lets the Show event through.
        struct Widening : QObject {
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Show)
                    static_cast<QWidget*>(watched)->resize(static_cast<QWidget*>(watched)->width() + 50, 300);
                return false;
            }
        } widening;
        settingsWindow.installEventFilter(&widening);
        // Expected centre: the middle of the available area of the screen under the pointer.
        const QPoint middle = QGuiApplication::screenAt(QCursor::pos())->availableGeometry().center();
        QList<QPoint> centres;
        for (int opening = 0; opening < 2; ++opening) {
            settingsWindow.show();
            QVERIFY(QTest::qWaitForWindowExposed(&settingsWindow));
            // Frame geometry includes the window frame, so this is the centre the user sees.
            centres << settingsWindow.frameGeometry().center();
            // Moved away before closing, so the second opening must re-centre rather than restore
            // this position.
            settingsWindow.move(5, 5);
            settingsWindow.close();
        }
        QCOMPARE(centres, QList<QPoint>({ middle, middle }));
    }

    // A save that fails is told once per session, where the user sees it, whether it failed before
    // the launch or after.
    void aFailedSaveIsToldOnce_data()
    {
        QTest::addColumn<bool>("beforeLaunch");
        QTest::newRow("before the launch") << true;
        QTest::newRow("after the launch") << false;
    }

    void aFailedSaveIsToldOnce()
    {
        QFETCH(bool, beforeLaunch);
        DelegateFixture d;
        // The preference file's own path, which also appears in the expected notice.
        const QString path = d.f.preferences().filePath();
        QFile::remove(path);
        // mkdir fails if the path still exists, so the verify also checks the file was removed;
        // with a folder there, every save fails.
        QVERIFY(QDir().mkdir(path)); // a folder in the file's place can't be replaced
        // Two writes in a row, each a failed save, to show repeats do not add notices.
        const auto failTwice = [&] {
            d.preferences().setString(QString(Keys::availableUpdate), QStringLiteral("2.0"));
            d.preferences().setString(QString(Keys::availableUpdate), QStringLiteral("2.1"));
        };
        if (beforeLaunch)
            failTwice();
        d.delegate->launch();
        if (!beforeLaunch)
            failTwice();
        // Both rows add two more failures after launch, so four or six failures in all must still
        // give one notice.
        failTwice();
        // Exactly one notification, its body naming the path and the system's error text.
        QCOMPARE(d.f.notifier.posted,
                 (QList<QPair<QString, QString>> { { "Gorrin couldn't save your settings",
                                                     path
                                                         + " could not be written: Is a directory. Changes made now "
                                                           "last only until Gorrin quits." } }));
    }
};

// Generates main(), which creates the application object and runs each private slot, once per data
// row where a _data slot exists.
QTEST_MAIN(AppDelegateTests)
#include "AppDelegateTests.moc"
