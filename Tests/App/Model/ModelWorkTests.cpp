// The model's engine work: guards, what each task is given, the order of publication, the
// iCloud cleanup's progress and stop, put-backs one at a time, and quitting.

#include <atomic>
#include <cerrno>
#include <system_error>

#include <QSemaphore>
#include <QtTest>

#include "QuandrilApp/Model/TaskPool.h"
#include "Support/ModelFixture.h"
#include "Support/SignalRecorder.h"

using namespace Quandril;
using namespace Quandril::App;
using namespace Quandril::AppTesting;

namespace {

// `act` with History's reading held until the operation it starts, and the follow-up that one
// starts, have published all they will without History.
ModelStep historyHeld(ModelStep act)
{
    // Holding History before `act` starts makes the reading that the operation begins wait inside
    // the engine. The wait covers all five busy states, because a clean-up's follow-up is a scan
    // and an iCloud cleanup's is an iCloud scan. Releasing History only after all of them are down
    // lets its reading publish last, as its own step. The lambda copies `act`, so the step can run
    // after the argument is gone.
    return [act](ModelFixture& f) {
        f.engine->hold(EngineCall::history);
        act(f);
        const Model& m = *f.model;
        QVERIFY(waitUntil([&] {
            return !m.scanning() && !m.cleaning() && !m.cloudScanning() && !m.cloudRunning() && m.puttingBack().empty();
        }));
        f.engine->release(EngineCall::history);
    };
}

// Counts only the five operation kinds, not readings of the catalog, drives or History, so a row
// such as "scan=1 clean=1 undo=0 scanCloud=0 cleanCloud=0" checks which requests reached the
// engine.
QString callCounts(const ScriptedEngine& e)
{
    return QStringLiteral("scan=%1 clean=%2 undo=%3 scanCloud=%4 cleanCloud=%5")
        .arg(e.count(EngineCall::scan))
        .arg(e.count(EngineCall::clean))
        .arg(e.count(EngineCall::undo))
        .arg(e.count(EngineCall::scanCloud))
        .arg(e.count(EngineCall::cleanCloud));
}

// Runs of signals that saw the same state, as "signal,signal,…: state".
QStringList steps(const SignalRecorder& recorder)
{
    // Each recorder entry is split at its first space into the signal's name and the fields it
    // saw. Only the previous entry's state is compared, so a state that comes back after a
    // different one starts a new run.
    QStringList out;
    QString state;
    for (const QString& entry : recorder.entries()) {
        const QString name = entry.section(QLatin1Char(' '), 0, 0), seen = entry.section(QLatin1Char(' '), 1);
        // An example: "busyChanged report=- …" followed by "changed report=- …" becomes one line,
        // "busyChanged,changed: report=- …". The name is inserted before the colon. The first
        // entry always starts a line because `out` is empty.
        if (!out.isEmpty() && seen == state)
            out.last().insert(out.last().indexOf(QLatin1Char(':')), "," + name);
        else
            out << name + ": " + seen;
        state = seen;
    }
    return out;
}

// Keeps the order it is given, so "b,a" shows that the model passed ids in the order they were
// asked for. An empty vector gives "".
std::string joined(const std::vector<std::string>& ids)
{
    std::string out;
    for (const auto& id : ids)
        out += (out.empty() ? "" : ",") + id;
    return out;
}

// `minimumBytes` shows as "-" when unset. `now` shows in whole seconds since the epoch. Each extra
// protected path ends in ";", as in "~/Keep;". The bool shows as 0 or 1 through `std::to_string`.
std::string scanText(const ScanOptions& o)
{
    std::string extra;
    for (const auto& p : o.extraProtected)
        extra += p.path + ";";
    return "minimum=" + (o.minimumBytes ? std::to_string(*o.minimumBytes) : "-")
        + " now=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(o.now.time_since_epoch()).count())
        + " extra=" + extra + " avoidPrompts=" + std::to_string(o.avoidPrivacyPrompts);
}

// What an engine call was given, on one line; readings of the catalog, drives and History are "reading".
QString callText(const RecordedCall& c)
{
    using std::to_string;
    // Every call kind not matched below stays "reading". A clean-up is known by its clean options
    // and an iCloud cleanup by its cloud options; the others are known by kind. A clean-up also
    // shows the scan options it carries, for its follow-up.
    std::string out = "reading";
    if (c.kind == EngineCall::scan)
        out = "scan " + scanText(*c.scanOptions);
    else if (const auto& o = c.cleanOptions)
        out = "clean " + joined(c.ids) + " dryRun=" + to_string(o->dryRun)
            + " cautioned=" + to_string(o->includeCautioned) + " permanent=" + to_string(o->permanentCaches)
            + " moveTo=" + o->moveTo.value_or("-") + " linkMove=" + to_string(o->linkMove) + " " + scanText(o->scan);
    else if (c.kind == EngineCall::undo)
        out = "undo " + joined(c.ids) + " dryRun=" + to_string(c.dryRun);
    else if (c.kind == EngineCall::scanCloud)
        out = "scanCloud drives=" + std::string(c.cloudScanDrivesGiven ? "given" : "-") + " sizes="
            + to_string(c.cloudScanArgs[0]) + "," + to_string(c.cloudScanArgs[1]) + "," + to_string(c.cloudScanArgs[2]);
    else if (const auto& o = c.cloudOptions)
        out = "cleanCloud " + joined(c.ids) + " drive=" + o->drive + " chunk=" + to_string(o->chunkBytes)
            + " margin=" + to_string(o->marginBytes) + " agreed=" + to_string(o->agreed)
            + " dryRun=" + to_string(o->dryRun) + " items=" + to_string(c.cloudScan->items().size());
    // The suffix keeps a reading on the GUI thread apart from "reading" exactly. That lets the
    // test below count pooled readings and list the GUI-thread ones.
    return QString::fromStdString(out) + (c.onGuiThread ? " (GUI thread)" : "");
}

} // namespace

// Each `_data` slot adds rows that `QFETCH` reads in the slot of the same name. Every test builds
// its own `ModelFixture`.
class ModelWorkTests : public QObject {
    Q_OBJECT

private slots:
    // Each row holds a first call inside the engine before asking again. The test then releases
    // every kind and compares call counts, so a second request the model drops shows as a count
    // that stays at 1.
    void eachOperationRunsOnceAtATime_data()
    {
        QTest::addColumn<ModelStep>("act");
        QTest::addColumn<QString>("calls");
        // `waitForCalls` makes sure the first scan is already inside the engine. The second
        // `scan()` then meets a running scan instead of racing its start.
        QTest::newRow("scan while scanning") << ModelStep([](ModelFixture& f) {
            f.engine->hold(EngineCall::scan);
            f.model->scan();
            QVERIFY(f.engine->waitForCalls(EngineCall::scan, 1));
            f.model->scan();
        }) << "scan=1 clean=0 undo=0 scanCloud=0 cleanCloud=0";
        // The scan counted here is the first clean-up's follow-up, which runs once the hold is
        // released. The clean-up of "b" never reaches the engine.
        QTest::newRow("clean-up while cleaning") << ModelStep([](ModelFixture& f) {
            f.engine->hold(EngineCall::clean);
            f.model->clean({ "a" }, false, std::nullopt);
            QVERIFY(f.engine->waitForCalls(EngineCall::clean, 1));
            f.model->clean({ "b" }, false, std::nullopt);
        }) << "scan=1 clean=1 undo=0 scanCloud=0 cleanCloud=0";
        // The clean-up ends while the held scan is still running. Its follow-up is not started, so
        // only the held scan is counted.
        QTest::newRow("a clean-up ending during a scan starts no second scan") << ModelStep([](ModelFixture& f) {
            f.engine->hold(EngineCall::scan);
            f.model->scan();
            QVERIFY(f.engine->waitForCalls(EngineCall::scan, 1));
            f.model->clean({ "a" }, false, std::nullopt);
            QVERIFY(waitUntil([&] { return !f.model->cleaning(); }));
        }) << "scan=1 clean=1 undo=0 scanCloud=0 cleanCloud=0";
        // iCloud has not been switched on here, so `scanCloud()` calls nothing and never raises
        // the busy flag.
        QTest::newRow("iCloud scan switched off") << ModelStep([](ModelFixture& f) {
            f.model->scanCloud();
            QVERIFY(!f.model->cloudScanning());
        }) << "scan=0 clean=0 undo=0 scanCloud=0 cleanCloud=0";
        QTest::newRow("iCloud scan while one runs") << ModelStep([](ModelFixture& f) {
            f.model->setCloudEnabled(true);
            f.engine->hold(EngineCall::scanCloud);
            f.model->scanCloud();
            QVERIFY(f.engine->waitForCalls(EngineCall::scanCloud, 1));
            f.model->scanCloud();
        }) << "scan=0 clean=0 undo=0 scanCloud=1 cleanCloud=0";
        // With a selection but no iCloud scan done, the cleanup reaches no engine call.
        QTest::newRow("iCloud cleanup without a scan") << ModelStep([](ModelFixture& f) {
            f.model->setCloudSelected({ "i1" });
            f.model->cleanCloud("Backup", 5'000'000'000, true);
        }) << "scan=0 clean=0 undo=0 scanCloud=0 cleanCloud=0";
        // `cloudScanned` accounts for the one scanCloud. An empty selection starts no cleanup.
        QTest::newRow("iCloud cleanup with nothing chosen") << ModelStep([](ModelFixture& f) {
            QVERIFY(cloudScanned(f));
            f.model->cleanCloud("Backup", 5'000'000'000, true);
            QVERIFY(!f.model->cloudRunning());
        }) << "scan=0 clean=0 undo=0 scanCloud=1 cleanCloud=0";
        // scanCloud=2 is the scan from `cloudScanned` plus the follow-up of the single cleanup
        // that ran. The second `cleanCloud` is dropped.
        QTest::newRow("iCloud cleanup while one runs") << ModelStep([](ModelFixture& f) {
            QVERIFY(cloudScanned(f));
            f.model->setCloudSelected({ "i1" });
            f.engine->hold(EngineCall::cleanCloud);
            f.model->cleanCloud("Backup", 5'000'000'000, true);
            QVERIFY(f.engine->waitForCalls(EngineCall::cleanCloud, 1));
            f.model->cleanCloud("Backup", 5'000'000'000, true);
        }) << "scan=0 clean=0 undo=0 scanCloud=2 cleanCloud=1";
        // With no catalog at start-up, the scan makes no engine call and reports the not-found
        // error's text. The clean-up is refused outright.
        QTest::newRow("no catalog: no scan, no clean-up") << ModelStep([](ModelFixture& f) {
            f.engine->onCatalog = [] { return std::nullopt; };
            f.make();
            f.model->scan();
            QVERIFY(waitUntil([&] { return !f.model->scanning(); }));
            f.model->clean({ "a" }, false, std::nullopt);
            QVERIFY(!f.model->cleaning() && !f.model->catalog());
            QCOMPARE(QString::fromStdString(f.model->scanFailure().value_or("-")),
                     QString::fromUtf8(CatalogError::notFound().what()));
        }) << "scan=0 clean=0 undo=0 scanCloud=0 cleanCloud=0";
        // The expected failure is this `system_error`'s `what()`, which adds ": " and the
        // generic-category message for EACCES to the text given.
        QTest::newRow("an unreadable catalog: the scan says why") << ModelStep([](ModelFixture& f) {
            f.engine->onCatalog = []() -> std::optional<Catalog> {
                throw std::system_error(EACCES, std::generic_category(), "Couldn't read the rules at /rules.json");
            };
            f.make();
            f.model->scan();
            QVERIFY(waitUntil([&] { return !f.model->scanning(); }));
            QVERIFY(!f.model->catalog());
            QCOMPARE(QString::fromStdString(f.model->scanFailure().value_or("-")),
                     QStringLiteral("Couldn't read the rules at /rules.json: Permission denied"));
        }) << "scan=0 clean=0 undo=0 scanCloud=0 cleanCloud=0";
        // Both models made in this test read the catalog on the GUI thread at start. Each scan
        // that finds no catalog loaded reads it again on the pool: the first gets nothing and
        // makes no engine scan, and the second loads rules. The clean-up reads no catalog, and its
        // follow-up makes scan=2.
        QTest::newRow("rules put back: the next scan loads them, off the GUI thread") << ModelStep([](ModelFixture& f) {
            f.engine->onCatalog = [] { return std::nullopt; };
            f.make();
            f.model->scan();
            QVERIFY(waitUntil([&] { return !f.model->scanning(); }));
            QVERIFY(f.model->scanFailure() && !f.model->catalog());
            f.engine->onCatalog = [] { return smallCatalog(); };
            f.model->scan();
            QVERIFY(waitUntil([&] { return !f.model->scanning(); }));
            QVERIFY(f.model->report() && !f.model->scanFailure() && f.model->catalog());
            f.model->clean({ "a" }, false, std::nullopt);
            QVERIFY(waitUntil([&] { return !f.model->cleaning(); }));
            QStringList loads;
            for (const RecordedCall& call : f.engine->calls(EngineCall::catalog))
                loads << (call.onGuiThread ? "GUI thread" : "pool");
            QCOMPARE(loads, (QStringList { "GUI thread", "GUI thread", "pool", "pool" }));
        }) << "scan=2 clean=1 undo=0 scanCloud=0 cleanCloud=0";
    }

    // Every kind is released after `act`, so any call still held can finish before `settle` and
    // the counts are final.
    void eachOperationRunsOnceAtATime()
    {
        QFETCH(ModelStep, act);
        QFETCH(QString, calls);
        ModelFixture f;
        scriptedModel(f);
        act(f);
        for (EngineCall kind :
             { EngineCall::scan, EngineCall::clean, EngineCall::undo, EngineCall::scanCloud, EngineCall::cleanCloud })
            f.engine->release(kind);
        QVERIFY(f.settle());
        QCOMPARE(callCounts(*f.engine), calls);
    }

    // Options are taken when each task runs, not when it is asked for. Access taken away and the
    // clock moved after the first scan therefore show in every later call, as avoidPrompts=1 and
    // now=1800000000.
    void tasksGetTheirOptionsOffTheGuiThread()
    {
        ModelFixture f;
        Model& model = scriptedModel(f);
        model.addProtectedPath("~/Keep");
        model.scan();
        QVERIFY(f.settle());
        f.access->granted = false; // Full Disk Access taken away between two scans
        f.clock->set(TimePoint(std::chrono::seconds(1'800'000'000)));
        // The arguments show up in the clean-up's options: `true` as cautioned=1, and "Backup" as
        // moveTo=Backup with linkMove=1.
        model.clean({ "b", "a" }, true, "Backup");
        QVERIFY(f.settle());
        model.undo("h1");
        QVERIFY(f.settle());
        QVERIFY(cloudScanned(f));
        model.setCloudSelected({ "i2", "i1" });
        // This shows as chunk=2000000000 and agreed=0; the margin of 5000000000 does not come from
        // these arguments. Chosen as i2,i1, the ids reach the engine as i1,i2.
        model.cleanCloud("Backup", 2'000'000'000, false);
        QVERIFY(f.settle());

        // Start-up reads the catalog and the drives on the GUI thread; every other reading (History,
        // what it can put back, the drives after each operation) is taken on the pool, beside the
        // follow-up scans, in no fixed order with them.
        QStringList seen;
        int pooled = 0;
        // Pooled readings arrive in no fixed order with the follow-up scans, so they are only
        // counted. Every other call is listed in order.
        for (const RecordedCall& call : f.engine->calls()) {
            const QString text = callText(call);
            if (text == "reading")
                ++pooled;
            else
                seen << text;
        }
        const QString scanned = "minimum=- now=1800000000 extra=~/Keep; avoidPrompts=1";
        QCOMPARE(seen,
                 (QStringList {
                     "reading (GUI thread)", "reading (GUI thread)",
                     "scan minimum=- now=1700000000 extra=~/Keep; avoidPrompts=0",
                     "clean b,a dryRun=0 cautioned=1 permanent=0 moveTo=Backup linkMove=1 " + scanned,
                     "scan " + scanned, "undo h1 dryRun=0", "scan " + scanned,
                     "scanCloud drives=- sizes=20000000,1000000000,100000000",
                     "cleanCloud i1,i2 drive=Backup chunk=2000000000 margin=5000000000 agreed=0 dryRun=0 items=2",
                     "scanCloud drives=- sizes=20000000,1000000000,100000000" }));
        // Three readings follow each of the three operations that move files (clean-up, put-back,
        // iCloud cleanup), plus two more.
        QCOMPARE(pooled, 2 + 3 * 3);
    }

    // Each outcome is published in one step, in a fixed order, as soon as its engine call returns;
    // then comes the follow-up. History and the drive status, held here, come after in a step of
    // their own: nothing waits for them.
    void publicationOrder_data()
    {
        // `prepare` runs before the recorder is attached, so its signals are not recorded. Only
        // `act`'s signals are compared, each rendered through the row's own fields.
        QTest::addColumn<ModelStep>("prepare");
        QTest::addColumn<ModelStep>("act");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("expected");
        const ModelStep none = [](ModelFixture&) {};
        // "gone" is not in the new report, so it leaves the selection in the same step as
        // `reportChanged`. The status moves from 1000 to 5000 with the report.
        QTest::newRow("scan") << ModelStep([](ModelFixture& f) {
            f.model->setSelected({ "a", "gone" });
        }) << ModelStep([](ModelFixture& f) { f.model->scan(); })
                              << QStringList { "report", "status", "scanning", "selected" }
                              << QStringList { "busyChanged,changed: report=- status=1000 scanning=1 selected=a,gone",
                                               "reportChanged,statusChanged,busyChanged,selectionChanged,changed: "
                                               "report=3 status=5000 scanning=0 selected=a" };
        // The clean-up's results come in one step. Only "a", which was done, leaves the selection;
        // refused "b" and failed "c" stay chosen. The follow-up scan comes next, and the held
        // History and the status of 2000 come last.
        QTest::newRow("clean-up")
            << ModelStep([](ModelFixture& f) {
                   f.model->scan();
                   QVERIFY(f.settle());
                   f.model->setSelected({ "a", "b", "c" });
               })
            << historyHeld([](ModelFixture& f) {
                   f.model->clean({ "a", "b", "c" }, false, std::nullopt);
               })
            << QStringList { "status", "scanning", "selected", "results", "cleaning", "history" }
            << QStringList {
                   "busyChanged,changed: status=5000 scanning=0 selected=a,b,c results= cleaning=1 history=h1",
                   "resultsChanged,busyChanged,selectionChanged,changed: "
                   "status=5000 scanning=0 selected=b,c results=a:done,b:refused,c:failed cleaning=0 history=h1",
                   "busyChanged,changed: status=5000 scanning=1 selected=b,c results=a:done,b:refused,c:failed cleaning=0 history=h1",
                   "reportChanged,statusChanged,busyChanged,selectionChanged,changed: "
                   "status=5000 scanning=0 selected=b,c results=a:done,b:refused,c:failed cleaning=0 history=h1",
                   "historyChanged,statusChanged,changed: "
                   "status=2000 scanning=0 selected=b,c results=a:done,b:refused,c:failed cleaning=0 history=h2,h1"
               };
        // `puttingBack` names h1 while its call runs. It empties in the same step that publishes
        // the result, before the follow-up scan starts.
        QTest::newRow("put-back")
            << none << historyHeld([](ModelFixture& f) { f.model->undo("h1"); })
            << QStringList { "status", "scanning", "results", "history", "putting" }
            << QStringList { "puttingBackChanged,changed: status=1000 scanning=0 results= history=h1 putting=h1",
                             "resultsChanged,puttingBackChanged,changed: "
                             "status=1000 scanning=0 results=h1:done history=h1 putting=",
                             "busyChanged,changed: status=1000 scanning=1 results=h1:done history=h1 putting=",
                             "reportChanged,statusChanged,busyChanged,selectionChanged,changed: "
                             "status=5000 scanning=0 results=h1:done history=h1 putting=",
                             "historyChanged,statusChanged,changed: "
                             "status=2000 scanning=0 results=h1:done history=h2,h1 putting=" };
        // History comes back with no entries and a reason, and the last step shows "(refused)" in
        // place of any entries.
        QTest::newRow("put-back, History then refused")
            << ModelStep([](ModelFixture& f) {
                   f.engine->onHistory = [](const Mac&) {
                       return History::Loaded { {},
                                                "the History file may be written by others, so Gorrin won't use it" };
                   };
               })
            << historyHeld([](ModelFixture& f) { f.model->undo("h1"); })
            << QStringList { "scanning", "results", "history" }
            << QStringList { "puttingBackChanged,changed: scanning=0 results= history=h1",
                             "resultsChanged,puttingBackChanged,changed: scanning=0 results=h1:done history=h1",
                             "busyChanged,changed: scanning=1 results=h1:done history=h1",
                             "reportChanged,statusChanged,busyChanged,selectionChanged,changed: "
                             "scanning=0 results=h1:done history=h1",
                             "historyChanged,statusChanged,changed: scanning=0 results=h1:done history=(refused)" };
        // An id the new iCloud scan does not list leaves the selection in the same step as
        // `cloudScanChanged`.
        QTest::newRow("iCloud scan")
            << ModelStep([](ModelFixture& f) {
                   f.model->setCloudEnabled(true);
                   f.model->setCloudSelected({ "i2", "gone" });
               })
            << ModelStep([](ModelFixture& f) { f.model->scanCloud(); })
            << QStringList { "cloudScan", "cloudScanning", "cloudSelected" }
            << QStringList { "cloudBusyChanged,changed: cloudScan=- cloudScanning=1 cloudSelected=gone,i2",
                             "cloudScanChanged,cloudBusyChanged,cloudSelectionChanged,changed: "
                             "cloudScan=2 cloudScanning=0 cloudSelected=i2" };
        // Progress gets a step of its own while the cleanup runs, and goes back to "-" along with
        // the results. Refused "i2" stays selected.
        QTest::newRow("iCloud cleanup")
            << ModelStep([](ModelFixture& f) {
                   QVERIFY(cloudScanned(f));
                   f.model->setCloudSelected({ "i1", "i2" });
               })
            << historyHeld([](ModelFixture& f) { f.model->cleanCloud("Backup", 5'000'000'000, true); })
            << QStringList { "status",       "history",  "cloudScanning", "cloudSelected",
                             "cloudRunning", "progress", "cloudResults" }
            << QStringList {
                   "cloudBusyChanged,changed: status=1000 history=h1 cloudScanning=0 cloudSelected=i1,i2 cloudRunning=1 progress=- cloudResults=",
                   "cloudProgressChanged,changed: status=1000 history=h1 cloudScanning=0 cloudSelected=i1,i2 cloudRunning=1 progress=Parking:i1 cloudResults=",
                   "cloudResultsChanged,cloudBusyChanged,cloudProgressChanged,cloudSelectionChanged,changed: "
                   "status=1000 history=h1 cloudScanning=0 cloudSelected=i2 cloudRunning=0 progress=- cloudResults=i1:done,i2:refused",
                   "cloudBusyChanged,changed: status=1000 history=h1 cloudScanning=1 cloudSelected=i2 cloudRunning=0 progress=- cloudResults=i1:done,i2:refused",
                   "cloudScanChanged,cloudBusyChanged,cloudSelectionChanged,changed: "
                   "status=1000 history=h1 cloudScanning=0 cloudSelected=i2 cloudRunning=0 progress=- cloudResults=i1:done,i2:refused",
                   "historyChanged,statusChanged,changed: "
                   "status=2000 history=h2,h1 cloudScanning=0 cloudSelected=i2 cloudRunning=0 progress=- cloudResults=i1:done,i2:refused"
               };
    }

    // The recorder is made after `prepare` and renders the row's fields at each signal, so `steps`
    // can merge signals that saw the same state.
    void publicationOrder()
    {
        QFETCH(ModelStep, prepare);
        QFETCH(ModelStep, act);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, expected);
        ModelFixture f;
        Model& model = scriptedModel(f);
        prepare(f);
        SignalRecorder recorder(&model, [&] { return fieldsOf(model, fields); });
        act(f);
        QVERIFY(f.settle());
        QCOMPARE(steps(recorder), expected);
    }

    // No catalog means the put-back has no follow-up scan. Once the pool is done, the put-back's
    // reading of the drives has been taken. A status set after that is newer, so the reading must
    // not replace it; History and the result are still published.
    void aReadingOlderThanTheShownStatusIsNotShown()
    {
        ModelFixture f;
        scriptEngine(f);
        f.engine->onCatalog = [] { return std::nullopt; }; // no follow-up scan
        Model& model = f.make();
        model.undo("h1");
        QVERIFY(TaskPool::shared().waitForDone(20000)); // its reading is taken and on its way
        ScanReport fresh;
        fresh.trashBytes = 42;
        model.setStatus(fresh);
        QVERIFY(f.settle());
        QCOMPARE(fieldsOf(model, { "status", "history", "results" }), "status=42 results=h1:done history=h2,h1");
    }

    // A reading of the drives that ends while a scan runs is older than the scan's report.
    void aScanShowsItsStatusOverAReadingThatEndedWhileItRan()
    {
        // The scan is held inside the engine while a refresh reads the drives. That reading shows
        // 2000 while the scan runs, then the scan's report, at 5000, wins because the reading
        // ended first.
        ModelFixture f;
        Model& model = scriptedModel(f);
        f.engine->hold(EngineCall::scan);
        model.scan();
        QVERIFY(f.engine->waitForCalls(EngineCall::scan, 1));
        f.engine->hold(EngineCall::status);
        model.refreshStatus();
        QVERIFY(f.engine->waitForCalls(EngineCall::status, 2)); // the first was the model's start
        f.engine->release(EngineCall::status);
        QVERIFY(waitUntil([&] { return model.status().trashBytes == 2000; }));
        f.engine->release(EngineCall::scan);
        QVERIFY(f.settle());
        QCOMPARE(fieldsOf(model, { "report", "status" }), "report=3 status=5000");
    }

    // Two semaphores step the engine and the test in turn. The engine sends progress for the first
    // item, signals `firstDone`, then waits on `stopAsked` while the test turns the stop on. The
    // second item then sees the stop and breaks. `kept` keeps the progress callback so it can be
    // called after the cleanup ends.
    void cloudProgressStopsWithItsCleanupAndAStopTakesEffectBeforeTheNextItem()
    {
        ModelFixture f;
        Model& model = scriptedModel(f);
        QSemaphore firstDone, stopAsked;
        ICloud::Progress kept;
        std::vector<bool> stops;
        f.engine->onCleanCloud = [&](const std::vector<std::string>& ids, const CloudScan&,
                                     const ICloud::Progress& progress, const ICloud::Stop& stop) {
            kept = progress;
            std::vector<CleanResult> results;
            for (const std::string& id : ids) {
                stops.push_back(stop());
                if (stops.back())
                    break;
                progress("Parking:" + id);
                results.push_back(result(id, CleanResult::Status::done));
                firstDone.release();
                stopAsked.acquire();
            }
            return results;
        };
        QVERIFY(cloudScanned(f));
        model.cloudStop().set(true); // asked while nothing runs: forgotten at the next start
        model.setCloudSelected({ "i1", "i2" });
        SignalRecorder recorder(&model, [&] { return fieldsOf(model, { "progress", "cloudRunning" }); });
        model.cleanCloud("Backup", 5'000'000'000, true);
        firstDone.acquire();
        model.cloudStop().set(true);
        stopAsked.release();
        QVERIFY(f.settle());

        // The first `false` shows that the stop set before the start was forgotten. "i2" has no
        // result, so it stays selected and progress is cleared.
        QCOMPARE(stops, (std::vector { false, true }));
        QCOMPARE(fieldsOf(model, { "cloudSelected", "cloudResults", "progress" }),
                 "cloudSelected=i2 progress=- cloudResults=i1:done");
        recorder.clear();
        // A progress line after the end must produce no signal at all.
        kept("A line after the end");
        QVERIFY(f.settle());
        QCOMPARE(recorder.entries(), QStringList());
        QCOMPARE(model.cloudStop().isOn(), true); // cleared only when a cleanup starts
    }

    // Three requests arrive while the first call is held. The repeated "x" is dropped because it
    // is already waiting, so two calls run, in order and never two at once. Results hold only the
    // last put-back's outcome, y:done.
    void putBacksRunOneAfterAnother()
    {
        ModelFixture f;
        Model& model = scriptedModel(f);
        f.engine->hold(EngineCall::undo);
        model.undo("x");
        model.undo("y");
        model.undo("x");
        QVERIFY(f.engine->waitForCalls(EngineCall::undo, 1));
        QCOMPARE(model.puttingBack(), (std::set<std::string> { "x", "y" }));
        f.engine->release(EngineCall::undo);
        QVERIFY(f.settle());
        std::vector<std::string> ids;
        for (const auto& call : f.engine->calls(EngineCall::undo))
            ids.push_back(call.ids.at(0));
        QCOMPARE(ids, (std::vector<std::string> { "x", "y" }));
        QCOMPARE(f.engine->mostAtOnce(EngineCall::undo), 1);
        QCOMPARE(fieldsOf(model, { "results", "putting" }), "results=y:done putting=");
    }

    // A scan and an iCloud cleanup are both held inside the engine when the model is destroyed.
    // The reset returns at once, with neither call finished. The cleanup's `stop()`, read after
    // release, returns true because destroying the model asked it to stop.
    void quittingWaitsForNoTaskAndStopsTheICloudCleanup()
    {
        ModelFixture f;
        Model& model = scriptedModel(f);
        std::atomic<bool> stopSeen { false };
        f.engine->onCleanCloud = [&](const std::vector<std::string>&, const CloudScan&, const ICloud::Progress&,
                                     const ICloud::Stop& stop) {
            stopSeen = stop();
            return std::vector<CleanResult>();
        };
        QVERIFY(cloudScanned(f));
        model.setCloudSelected({ "i1" });
        f.engine->hold(EngineCall::scan);
        f.engine->hold(EngineCall::cleanCloud);
        model.scan();
        model.cleanCloud("Backup", 5'000'000'000, true);
        QVERIFY(f.engine->waitForCalls(EngineCall::cleanCloud, 1) && f.engine->waitForCalls(EngineCall::scan, 1));

        f.model.reset();
        QVERIFY(!f.engine->waitForIdle(EngineCall::scan, 0)); // both tasks still inside the engine
        QVERIFY(!f.engine->waitForIdle(EngineCall::cleanCloud, 0));
        f.engine->release(EngineCall::scan);
        f.engine->release(EngineCall::cleanCloud);
        QVERIFY(TaskPool::shared().waitForDone(20000));
        // Delivers any queued outcomes of the two tasks, which now have no model to reach. The
        // test passes if nothing here fails.
        QCoreApplication::processEvents(); // their outcomes go nowhere
        QVERIFY(stopSeen);
    }
};

// Creates a `QCoreApplication` without a GUI and runs every test slot. The moc include gives this
// file's `Q_OBJECT` class its meta-object code.
QTEST_GUILESS_MAIN(ModelWorkTests)
#include "ModelWorkTests.moc"
