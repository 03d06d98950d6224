// The autopilot: routine waits (interval rules, huge intervals, sleep), triggers, gates, what it
// cleans and how, notes and notifications, the weekly comparison, and events that outlive it.

#include <atomic>
#include <limits>
#include <stdexcept>

#include <QTimer>
#include <QtTest>

#include "QuandrilApp/Model/AppSettings.h"
#include "QuandrilApp/Model/Autopilot.h"
#include "QuandrilApp/Platform/MountWatcher.h"
#include "QuandrilApp/Platform/Preferences.h"
#include "QuandrilApp/Platform/WakeWatcher.h"
#include "Support/FakeDesktopServices.h"
#include "Support/ModelFixture.h"

using namespace Quandril;
using namespace Quandril::App;
using namespace Quandril::AppTesting;
using namespace std::chrono_literals;
using S = CleanResult::Status;
using Posts = QList<QPair<QString, QString>>;

namespace {

// Decimal, matching how the notes format sizes.
constexpr qint64 GB = 1'000'000'000;
// Used both as the "never" deadline and to push sums past 64 bits.
constexpr qint64 most = std::numeric_limits<qint64>::max();
// A fixed wall clock; it prints as 2023-11-14T22:13:20Z in the expected scan options.
const QDateTime now = toDateTime(TimePoint(1'700'000'000s));

// A 1000-byte finding with the given action, in the "rebuilds itself" tier unless told otherwise.
Finding acting(std::string id, Action::Kind kind, Tier tier = Tier::rebuilds)
{
    Finding out = finding(std::move(id), 1000, tier);
    out.action = Action(kind);
    return out;
}

// Moved by hand, as sleep moves the real one while nothing runs; counts its readings.
class FakeContinuousClock final : public ContinuousClock {
public:
    // Each reading bumps the count, so a test can wait until the autopilot has polled the clock
    // again after moving it.
    std::chrono::milliseconds now() const override { return ++reads, std::chrono::milliseconds(ms.load()); }
    // Atomic so the test can move it while the autopilot is reading it.
    std::atomic<std::int64_t> ms { 1'000'000 };
    mutable std::atomic<int> reads { 0 };
};

// The autopilot over a model of one startup drive of 500 GB, 100 GB free (90 GB strictly; the
// test sets both), each reading of the drives finding one more byte in the Trash. Switched on,
// notifications on, goal 200 GB; scans find nothing.
class Rig {
public:
    // Read anew on every status call, so changing them after the model is made alters the later
    // readings.
    std::atomic<qint64> free { 100 * GB }, strict { 90 * GB };
    std::atomic<bool> startup { true };
    std::atomic<int> statusReads { 0 };
    ModelFixture f;
    FakeNotifier notifier;
    MountWatcher mounts;
    WakeWatcher wakes;
    std::shared_ptr<FakeContinuousClock> continuous = std::make_shared<FakeContinuousClock>();
    std::unique_ptr<Autopilot> pilot;

    Rig()
    {
        f.clock->set(toTimePoint(now));
        f.engine->onStatus = [this](const Mac&) {
            ScanReport status;
            status.drives = { DriveInfo { "Macintosh HD", "/", startup, 500 * GB, free, strict } };
            // The Trash size counts status readings: 1 after the model's first reading, 2 once a
            // run refreshes the drives, which is how the tests tell whether a refresh happened.
            status.trashBytes = ++statusReads;
            return status;
        };
        scanFinds({});
        prefs().setBoolean(Keys::autopilotEnabled, true);
        prefs().setBoolean(Keys::notificationsEnabled, true);
        prefs().setString(Keys::goal("/"), QStringLiteral("200GB"));
    }

    Preferences& prefs() { return *f.preferences; }

    Autopilot& make(std::chrono::milliseconds recheck = 1h)
    {
        // The old autopilot is destroyed before the new one is built, so two are never attached to
        // the same watchers and clock.
        pilot.reset();
        // Reuses the fixture's model if a test already made one; recheck bounds the autopilot's
        // timer interval.
        pilot = std::make_unique<Autopilot>(f.model ? *f.model : f.make(), notifier, &mounts, &wakes, continuous,
                                            recheck);
        return *pilot;
    }

    void scanFinds(std::vector<Finding> findings)
    {
        f.engine->onScan = [findings](const Mac& mac, const Catalog&, const ScanOptions&) {
            return reportWith(mac, findings);
        };
    }

    // Also makes the scan find one deletable finding, so the clean is actually called; the results
    // come back whatever ids are asked for.
    void cleanGives(std::vector<CleanResult> results)
    {
        scanFinds({ acting("a", Action::Kind::delete_) });
        f.engine->onClean = [results](const std::vector<std::string>&, const CleanOptions&) { return results; };
    }

    bool noted()
    {
        // Waits for the note, then lets the rest of the run settle.
        return waitUntil([this] { return pilot->lastRunNote().has_value(); }) && f.settle();
    }
    QString note() const { return pilot->lastRunNote().value_or(QStringLiteral("-")); }
};

using Step = std::function<void(Rig&)>;

Step set(const QString& key, const QVariant& value)
{
    // An invalid value removes the key; any other is stored as given, text included, so type
    // checks in the autopilot are exercised.
    return [=](Rig& rig) { value.isValid() ? void(rig.prefs().set(key, value)) : void(rig.prefs().remove(key)); };
}

Step then(Step first, Step second)
{
    return [=](Rig& rig) { first(rig), second(rig); };
}

QString describe(const ScanOptions& o)
{
    // Flattens the scan options into one comparable line: "-" for no minimum, protected paths as
    // path|why, privacy as 0 or 1.
    QStringList paths;
    for (const ProtectedPath& path : o.extraProtected)
        paths << QString::fromStdString(path.path + "|" + path.why);
    return QStringLiteral("min=%1 now=%2 protected=%3 privacy=%4")
        .arg(o.minimumBytes ? QString::number(*o.minimumBytes) : "-", toDateTime(o.now).toString(Qt::ISODate),
             paths.join(','), QString::number(o.avoidPrivacyPrompts));
}

} // namespace

// Lets a Step be a column of test data.
Q_DECLARE_METATYPE(Step)

class AutopilotTests : public QObject {
    Q_OBJECT
private slots:
    // Intervals are in minutes. Absent, text or fractional values fall back to 10 minutes (600'000
    // ms); values below 1, down to the lowest integer, are held at 1 minute; a wait whose
    // milliseconds overflow 64 bits is held at `most`.
    void routineWaitFollowsTheInterval_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<qint64>("waitMs");   // `most`: held at the clock's end
        QTest::newRow("absent") << QVariant() << 600'000ll;
        QTest::newRow("text \"15\"") << QVariant("15") << 600'000ll;
        QTest::newRow("2.5") << QVariant(2.5) << 600'000ll;
        QTest::newRow("0") << QVariant(0) << 60'000ll;
        QTest::newRow("1") << QVariant(1) << 60'000ll;
        QTest::newRow("-5") << QVariant(-5) << 60'000ll;
        QTest::newRow("lowest") << QVariant(std::numeric_limits<qint64>::min()) << 60'000ll;
        QTest::newRow("2") << QVariant(2) << 120'000ll;
        QTest::newRow("seconds fit, milliseconds don't") << QVariant(most / 60) << most;
        QTest::newRow("seconds don't fit") << QVariant(most / 60 + 1) << most;
        QTest::newRow("largest") << QVariant(most) << most;
    }

    void routineWaitFollowsTheInterval()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, waitMs);
        Rig rig;
        // Switched off, so reaching the deadline only moves it on, without a run in the way.
        rig.prefs().setBoolean(Keys::autopilotEnabled, false);
        set(Keys::autopilotIntervalMinutes, stored)(rig);
        // For example, absent: 1'000'000 + 600'000 = 1'600'000.
        const std::int64_t deadline = waitMs == most ? most : rig.continuous->ms + waitMs;
        Autopilot& pilot = rig.make(5ms);
        QCOMPARE(pilot.nextRoutineCheck().count(), deadline);
        auto* timer = pilot.findChild<QTimer*>();
        // The timer ticks within the recheck span, not the whole wait, so the autopilot polls the
        // continuous clock and notices time that passed in sleep.
        QVERIFY(timer && timer->isActive() && timer->interval() > 0 && timer->interval() <= 5);

        // Time passes while the timer stands still, as in sleep, to just before the deadline.
        rig.continuous->ms = deadline - 1;
        // Three more readings guarantee at least one poll after the clock was moved.
        const int reads = rig.continuous->reads + 3;
        QVERIFY(waitUntil([&] { return rig.continuous->reads >= reads; }));
        QCOMPARE(pilot.nextRoutineCheck().count(), deadline);
        // A held deadline is never reached, so nothing more to check.
        if (deadline == most)
            return;
        rig.continuous->ms = deadline;
        QVERIFY(waitUntil([&] { return pilot.nextRoutineCheck().count() != deadline; }));
        // The next wait is counted from the deadline just reached: 1'600'000 + 600'000 for the
        // default.
        QCOMPARE(pilot.nextRoutineCheck().count(), deadline + waitMs);
    }

    void theDeadlineSurvivesSleepAndIsCheckedOnWake()
    {
        Rig rig;
        const std::int64_t start = rig.continuous->ms;
        // One hour: only the wake can bring the check within the test.
        Autopilot& pilot = rig.make(1h); // the timer alone would not come back within the test
        // A new interval applies from the next wait on.
        rig.prefs().setInteger(Keys::autopilotIntervalMinutes, 3);
        // Setting 3 minutes leaves the running wait at the default 10 minutes.
        QCOMPARE(pilot.nextRoutineCheck().count(), start + 600'000);
        // One second past the deadline.
        rig.continuous->ms += 601'000; // sleeps through the end of the wait
        emit rig.wakes.woke();
        QVERIFY(rig.noted());
        QCOMPARE(rig.note(), QStringLiteral("Nothing in \"rebuilds itself\" to clean (the computer woke)."));
        // The new wait starts at the wake: 601'000 ms after the start, plus 3 minutes.
        QCOMPARE(pilot.nextRoutineCheck().count(), start + 601'000 + 180'000);
        QCOMPARE(rig.f.engine->count(EngineCall::scan), 1); // the routine check after it found the run begun
    }

    void twoTriggersInOneTurnStartOneRun()
    {
        Rig rig;
        rig.make();
        // Holding the scan keeps the first run in progress while the second trigger arrives.
        rig.f.engine->hold(EngineCall::scan);
        emit rig.mounts.mounted();
        emit rig.wakes.woke();
        QVERIFY(waitUntil([&] { return rig.f.engine->count(EngineCall::scan) == 1; }));
        // Stored while the run's scan is still under way.
        QCOMPARE(rig.prefs().date(Keys::autopilotLastRunAt).value_or(QDateTime()), now);
        rig.f.engine->release(EngineCall::scan);
        QVERIFY(rig.noted());
        // The note names the first trigger only.
        QCOMPARE(rig.note(), QStringLiteral("Nothing in \"rebuilds itself\" to clean (a drive mounted)."));
        QCOMPARE(rig.f.engine->count(EngineCall::scan), 1);
    }

    void gatesStopAChecksSilently_data()
    {
        QTest::addColumn<Step>("setup");
        QTest::addColumn<bool>("runs");
        // Rows cover each gate in turn: switched on as a real boolean, at least 6 hours since the
        // last run (a future date counts as too recent, an unreadable one as never), a catalog, a
        // startup drive, and a readable goal the drive is strictly below.
        const QString last = Keys::autopilotLastRunAt, goal = Keys::goal("/");
        QTest::newRow("never switched on") << set(Keys::autopilotEnabled, {}) << false;
        QTest::newRow("switched off") << set(Keys::autopilotEnabled, false) << false;
        QTest::newRow("switched on as text") << set(Keys::autopilotEnabled, "true") << false;
        QTest::newRow("never ran") << Step([](Rig&) {}) << true;
        QTest::newRow("ran 5 h 59 min ago") << set(last, now.addSecs(-6 * 3600 + 60)) << false;
        QTest::newRow("ran 6 h ago") << set(last, now.addSecs(-6 * 3600)) << true;
        QTest::newRow("runs in an hour") << set(last, now.addSecs(3600)) << false;
        QTest::newRow("last run not a date") << set(last, "yesterday") << true;
        QTest::newRow("last run in 9999") << set(last, QDateTime(QDate(9999, 1, 1), QTime(0, 0), Qt::UTC)) << false;
        QTest::newRow("no catalog") << Step([](Rig& rig) { rig.f.engine->onCatalog = [] { return std::nullopt; }; })
                                    << false;
        QTest::newRow("no startup drive") << Step([](Rig& rig) { rig.startup = false; }) << false;
        QTest::newRow("no goal") << set(goal, "") << false;
        QTest::newRow("goal unreadable") << set(goal, "lots") << false;
        QTest::newRow("default goal met") << set(goal, {}) << false;
        // On this 500 GB drive the default goal sits at 50 GB, so 50 GB minus one byte free is
        // below it.
        QTest::newRow("default goal missed by a byte")
            << then(set(goal, {}), [](Rig& rig) { rig.free = 50 * GB - 1; }) << true;
        QTest::newRow("exactly at the goal") << set(goal, "100GB") << false;
        // 20% of 500 GB is 100 GB, exactly what is free.
        QTest::newRow("exactly at a share goal") << set(goal, "20%") << false;
        QTest::newRow("below by the strict count")
            << then(set(goal, "100GB"), set(Keys::freeSpaceSource, "strict")) << true;
    }

    void gatesStopAChecksSilently()
    {
        QFETCH(Step, setup);
        QFETCH(bool, runs);
        Rig rig;
        setup(rig);
        Autopilot& pilot = rig.make();
        // The preferences file is read before the check, so a gated check can be shown to have
        // written nothing at all.
        QFile file(rig.f.preferences.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        QSignalSpy changed(&pilot, &Autopilot::changed);

        pilot.checkNow(Autopilot::mountReason);
        // A run signals once as it starts, before scanning.
        QCOMPARE(changed.count(), runs ? 1 : 0); // the start time, before any work
        QVERIFY(rig.f.settle());
        QCOMPARE(rig.f.engine->count(EngineCall::scan), runs ? 1 : 0);
        if (!runs) {
            QVERIFY(file.seek(0));
            QCOMPARE(file.readAll(), stored);
            QVERIFY(!pilot.lastRunNote() && changed.count() == 0);
            return;
        }
        QCOMPARE(pilot.lastRunAt(), std::optional(toTimePoint(now)));
        QCOMPARE(rig.prefs().date(Keys::autopilotLastRunAt).value_or(QDateTime()), now);
        QVERIFY(rig.noted());
    }

    void cleansWhatRebuildsItselfWithoutHelp()
    {
        Rig rig;
        // Without granted access, scans avoid privacy prompts (privacy=1 below).
        rig.f.access->granted = false;
        // Only a, b and c go to the clean: "rebuilds itself" deletes and commands that are not
        // blocked; trash, move, hand-off and review actions, other tiers, the blocked finding and
        // the pkexec command are left out.
        std::vector<Finding> findings { acting("a", Action::Kind::delete_),
                                        acting("t", Action::Kind::trash),
                                        acting("b", Action::Kind::command),
                                        acting("m", Action::Kind::move),
                                        acting("h", Action::Kind::handOff),
                                        acting("r", Action::Kind::review),
                                        acting("i", Action::Kind::delete_, Tier::reinstallable),
                                        acting("p", Action::Kind::command, Tier::personal),
                                        acting("blocked", Action::Kind::delete_),
                                        acting("c", Action::Kind::delete_),
                                        acting("root", Action::Kind::command) };
        // A cautioned finding is still sent, with cautioned=0 in the options.
        findings[0].caution = "The clean-up's options decide.";
        findings[8].blockedBy = "Xcode";
        // Behind a password prompt nobody asked for: never unattended, whatever its tier.
        findings[10].action.command = std::vector<std::string> { "pkexec", "journalctl", "--vacuum-size=200M" };
        rig.scanFinds(findings);
        Model& model = rig.f.make();
        // Shows up in both calls' options under the home folder, tagged "a path you added".
        model.addProtectedPath("Documents/Taxes");
        QString before = publishedState(model);
        rig.make().checkNow(Autopilot::routineReason);
        QVERIFY(rig.noted());
        QCOMPARE(rig.note(), QStringLiteral("Tried, but nothing came free (a routine check)."));

        QStringList calls;
        // Records every scan and clean with its options and whether it ran on the GUI thread; both
        // are expected off it.
        for (const RecordedCall& call : rig.f.engine->calls()) {
            const QString gui = " gui=" + QString::number(call.onGuiThread);
            if (const auto& o = call.cleanOptions)
                calls << QStringLiteral("clean %1 dry=%2 cautioned=%3 permanent=%4 moveTo=%5 link=%6 ")
                             .arg(QString::fromStdString(Json::dump(Json::Value(call.ids))))
                             .arg(o->dryRun)
                             .arg(o->includeCautioned)
                             .arg(o->permanentCaches)
                             .arg(o->moveTo.has_value())
                             .arg(o->linkMove)
                        + describe(o->scan) + gui;
            else if (call.scanOptions)
                calls << "scan " + describe(*call.scanOptions) + gui;
        }
        const QString options = "min=- now=2023-11-14T22:13:20Z protected="
            + QString::fromStdString(rig.f.machine.home()) + "/Documents/Taxes|a path you added privacy=1 gui=0";
        // Deleted for good (permanent=1), not a dry run, nothing moved.
        const QString clean = R"(clean ["a","b","c"] dry=0 cautioned=0 permanent=1 moveTo=0 link=0 )";
        QCOMPARE(calls, (QStringList { "scan " + options, clean + options }));
        // Of the model's own state, only the drive status changed.
        QCOMPARE(publishedState(model), before.replace("status=1", "status=2"));
    }

    void notesAndNotifications_data()
    {
        QTest::addColumn<Step>("setup");
        QTest::addColumn<QString>("reason"); // also the trigger
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("posted");    // "Gorrin" and the note
        QTest::addColumn<bool>("refreshed"); // drive status and weekly comparison

        // Only results marked done count: 1.5 GB freed, while the refused 7 GB and failed 3 GB are
        // ignored.
        const Step freed = [](Rig& rig) {
            rig.cleanGives({ result("a", S::done, "Done.", 1'500'000'000), result("b", S::refused, "No.", 7 * GB),
                             result("c", S::failed, "Failed.", 3 * GB) });
        };
        const QString mounted = Autopilot::mountReason, freedNote = "Freed 1.5 GB automatically (a drive mounted).";
        // Nothing eligible means no clean, no refresh and no weekly comparison.
        QTest::newRow("nothing to clean") << Step([](Rig& rig) {
            rig.scanFinds({ acting("t", Action::Kind::trash), acting("h", Action::Kind::handOff) });
        }) << Autopilot::routineReason << "Nothing in \"rebuilds itself\" to clean (a routine check)."
                                          << false << false;
        QTest::newRow("all refused") << Step([](Rig& rig) { rig.cleanGives({ result("a", S::refused, "No.", GB) }); })
                                     << Autopilot::wakeReason << "Tried, but nothing came free (the computer woke)."
                                     << false << true;
        // A throwing engine ends like a clean that freed nothing, and the drives are still
        // refreshed.
        QTest::newRow("engine failed") << Step([](Rig& rig) {
            rig.cleanGives({});
            rig.f.engine->onClean = [](auto&, auto&) -> std::vector<CleanResult> { throw std::runtime_error("no"); };
        }) << mounted << "Tried, but nothing came free (a drive mounted)."
                                       << false << true;
        QTest::newRow("freed") << freed << mounted << freedNote << true << true;
        QTest::newRow("notifications off")
            << then(freed, set(Keys::notificationsEnabled, false)) << mounted << freedNote << false << true;
        QTest::newRow("notifications never set: on by default")
            << then(freed, set(Keys::notificationsEnabled, {})) << mounted << freedNote << true << true;
        // Two results of `most` bytes would overflow; the total is held at `most`.
        QTest::newRow("freed beyond 64 bits") << Step([](Rig& rig) {
            rig.cleanGives({ result("a", S::done, "Done.", most), result("b", S::done, "Done.", most) });
        }) << mounted << "Freed " + AppFormat::bytes(most, SizeUnits::decimal) + " automatically (a drive mounted)."
                                              << true << true;
    }

    void notesAndNotifications()
    {
        QFETCH(Step, setup);
        QFETCH(QString, reason);
        QFETCH(QString, note);
        QFETCH(bool, posted);
        QFETCH(bool, refreshed);
        Rig rig;
        setup(rig);
        QSignalSpy changed(&rig.make(5ms), &Autopilot::changed);
        if (reason == Autopilot::mountReason)
            emit rig.mounts.mounted();
        else if (reason == Autopilot::wakeReason)
            emit rig.wakes.woke();
        else
            rig.continuous->ms += 600'000;
        QVERIFY(rig.noted());
        QCOMPARE(rig.note(), note);
        // Two signals: one at the start time, one when the note is set.
        QCOMPARE(changed.count(), 2); // the start time, then the note
        QCOMPARE(rig.notifier.posted, (posted ? Posts { { "Gorrin", note } } : Posts()));
        QCOMPARE(rig.f.model->status().trashBytes, refreshed ? 2 : 1);
        // The weekly comparison stores its date only when the drives were refreshed.
        QCOMPARE(rig.prefs().contains(Keys::autopilotWeeklyNoteAt), refreshed);
    }

    void cachesAreDeletedForGood()
    {
        Rig rig;
        // The real engine runs against the fixture's files on the fake machine.
        rig.f.engine->onScan = nullptr; // the real engine, on the fake machine
        rig.f.machine.file("~/Library/Caches/build/a.bin", 40'000).file("~/Library/Caches/old/b.bin", 40'000);
        rig.make().checkNow(Autopilot::mountReason);
        QVERIFY(rig.noted());

        const auto history = History::load(rig.f.model->mac());
        QVERIFY(history.size() == 1 && history[0].action == Action::Kind::delete_ && history[0].bytes > 0);
        const QString freed = AppFormat::bytes(history[0].bytes, SizeUnits::decimal);
        QCOMPARE(rig.note(), "Freed " + freed + " automatically (a drive mounted).");
        const auto at = [&](const char* path) { return QString::fromStdString(rig.f.machine.at(path)); };
        // The removed cache was deleted outright: it is gone and the Trash stays empty.
        QVERIFY(!QFile::exists(at("~/Library/Caches/build/a.bin")) && QFile::exists(at("~/Library/Caches/old/b.bin")));
        QCOMPARE(QDir(at("~/.Trash")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void weeklyComparison_data()
    {
        QTest::addColumn<QVariant>("at");       // "autopilotWeeklyNoteAt"; invalid: nothing stored
        QTest::addColumn<QVariant>("previous"); // "autopilotWeeklyFreeBytes"
        QTest::addColumn<qint64>("freeNow");
        QTest::addColumn<QString>("body"); // empty: no notification
        QTest::addColumn<bool>("stored");  // now and freeNow stored anew

        // One second more than a week, so the comparison is due.
        const QDateTime due = now.addSecs(-604'801);
        const qint64 free = 100 * GB;
        QTest::newRow("first time records") << QVariant() << QVariant() << free << "" << true;
        // Growth is last week's free bytes minus today's; only more than 1 GB is reported, and an
        // unreadable date counts as due.
        QTest::newRow("grew by more than 1 GB")
            << QVariant(due) << QVariant(free + GB + 1) << free << "About 1 GB more used than a week ago." << true;
        QTest::newRow("grew by exactly 1 GB") << QVariant(due) << QVariant(free + GB) << free << "" << true;
        // Exactly a week is not yet due: nothing is posted and both stored values stay as they
        // were.
        QTest::newRow("exactly a week") << QVariant(now.addSecs(-604'800)) << QVariant(free + 5 * GB) << free << ""
                                        << false;
        QTest::newRow("shrank") << QVariant(due) << QVariant(free - 5 * GB) << free << "" << true;
        // An unreadable count gives no notification but is replaced by the new reading.
        QTest::newRow("count not an integer") << QVariant(due) << QVariant("lots") << free << "" << true;
        QTest::newRow("date not a date") << QVariant("last week") << QVariant(free + 2 * GB) << free
                                         << "About 2 GB more used than a week ago." << true;
        QTest::newRow("growth beyond 64 bits")
            << QVariant(due) << QVariant(most) << -free
            << "About " + AppFormat::bytes(most, SizeUnits::decimal) + " more used than a week ago." << true;
        QTest::newRow("shrink beyond 64 bits")
            << QVariant(due) << QVariant(std::numeric_limits<qint64>::min()) << free << "" << true;
    }

    void weeklyComparison()
    {
        QFETCH(QVariant, at);
        QFETCH(QVariant, previous);
        QFETCH(qint64, freeNow);
        QFETCH(QString, body);
        QFETCH(bool, stored);
        Rig rig;
        // A refused clean still refreshes the drives, which is what lets the comparison run.
        rig.cleanGives({ result("a", S::refused) });
        set(Keys::autopilotWeeklyNoteAt, at)(rig);
        set(Keys::autopilotWeeklyFreeBytes, previous)(rig);
        Autopilot& pilot = rig.make();
        // Changed after the model's first reading, so only the refresh after the clean sees it.
        rig.free = freeNow; // the drives after the clean-up
        pilot.checkNow(Autopilot::wakeReason);
        QVERIFY(rig.noted());
        QCOMPARE(rig.notifier.posted, (body.isEmpty() ? Posts() : Posts { { "Gorrin: what grew this week", body } }));
        QCOMPARE(rig.prefs().stored(Keys::autopilotWeeklyNoteAt).value_or(QVariant()), stored ? QVariant(now) : at);
        QCOMPARE(rig.prefs().stored(Keys::autopilotWeeklyFreeBytes).value_or(QVariant()),
                 stored ? QVariant(freeNow) : previous);
    }

    void eventsAfterTheAutopilotIsGoneAreDropped()
    {
        Rig rig;
        rig.cleanGives({ result("a", S::done, "Done.", GB) });
        rig.make();
        // Mount signals are delivered queued, so destroying the autopilot next must drop the
        // delivery.
        emit rig.mounts.mounted(); // queued, not yet delivered
        rig.pilot.reset();
        QVERIFY(rig.f.settle());
        QCOMPARE(rig.f.engine->count(EngineCall::scan), 0);

        rig.f.engine->hold(EngineCall::clean);
        rig.make().checkNow(Autopilot::mountReason);
        QVERIFY(waitUntil([&] { return rig.f.engine->count(EngineCall::clean) == 1; }));
        // The run is left mid-clean when its autopilot goes.
        rig.pilot.reset(); // while its run works
        rig.f.engine->release(EngineCall::clean);
        QVERIFY(rig.f.settle());
        // After the release, the finished run neither refreshes the drives (Trash still 1) nor
        // posts anything.
        QVERIFY(rig.f.model->status().trashBytes == 1 && rig.notifier.posted.isEmpty());
    }
};

QTEST_MAIN(AutopilotTests)
#include "AutopilotTests.moc"
