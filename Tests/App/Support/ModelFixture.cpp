/*
 * Builds a Model over the fixture's fake machine, scripted engine, switchable access and settable
 * clock, waits on it by pumping the Qt event loop, and writes its published state as one
 * comparable line. make and start both replace any earlier model, and make also waits for History.
 * settle and waitUntil poll a predicate between passes of the event loop. The destructor releases
 * every held engine call before dropping the model and draining the shared task pool. scriptEngine
 * installs canned answers whose History and Trash size grow with each reading, so a test can count
 * how often the model read them again.
 */
#include "Support/ModelFixture.h"

#include <QDeadlineTimer>
#include <QTest>

#include "QuandrilApp/Model/TaskPool.h"

namespace Quandril::AppTesting {

ModelFixture::ModelFixture() = default;

ModelFixture::~ModelFixture()
{
    // Let tasks held by a test finish before the machine they read is removed.
    for (EngineCall kind :
         { EngineCall::scan, EngineCall::clean, EngineCall::undo, EngineCall::scanCloud, EngineCall::cleanCloud,
           EngineCall::status, EngineCall::history, EngineCall::putBackOffers })
        engine->release(kind);
    // With every held call released, the model goes first, then the shared pool gets up to 20
    // seconds to finish what is still queued or running.
    model.reset();
    App::TaskPool::shared().waitForDone(20000);
}

App::Model& ModelFixture::make()
{
    App::Model& made = start();
    waitUntil([&made] { return made.historyRead(); });
    return made;
}

App::Model& ModelFixture::start()
{
    // The earlier model is destroyed before the new one is built, so two models never exist over
    // the same engine and preferences at once.
    model.reset();
    App::ModelServices services;
    services.engine = engine;
    services.access = access;
    services.clock = clock;
    // The services hold copies of the fixture's shared pointers, so engine, probe and clock stay
    // reachable from the test while the model uses them.
    model = std::make_unique<App::Model>(machine.mac(), *preferences, services);
    return *model;
}

bool ModelFixture::settle(int timeoutMs)
{
    return waitUntil(
        [this] {
            const App::Model& m = *model;
            // All five model flags must be clear and the pool idle; one of them set, or one
            // put-back still listed, keeps settle waiting.
            return !m.scanning() && !m.cleaning() && !m.cloudScanning() && !m.cloudRunning() && m.puttingBack().empty()
                && !App::TaskPool::busy();
        },
        timeoutMs);
}

namespace {

QString joined(const std::set<std::string>& ids)
{
    QStringList out;
    for (const auto& id : ids)
        out << QString::fromStdString(id);
    return out.join(QLatin1Char(','));
}

QString joined(const std::vector<CleanResult>& results)
{
    QStringList out;
    // Each result reads as "id:status", for example "a:done", joined by commas.
    for (const auto& result : results)
        out << QString::fromStdString(result.id + ":" + std::string(rawValue(result.status)));
    return out.join(QLatin1Char(','));
}

} // namespace

QString publishedState(const App::Model& m)
{
    QStringList history;
    for (const auto& entry : m.history())
        history << QString::fromStdString(entry.id);
    // The marker follows the ids, so a refused History with entries h1 and h2 reads
    // "history=h1,h2,(refused)".
    if (!m.historyWhyNot().empty())
        history << QStringLiteral("(refused)");
    auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    // Each field is name=value and the fields are joined by single spaces; fieldsOf splits on
    // those spaces and on the first '='.
    return QStringList {
        "report=" + (m.report() ? QString::number(m.report()->findings.size()) : QStringLiteral("-")),
        "status=" + QString::number(m.status().trashBytes),
        "scanning=" + flag(m.scanning()),
        "selected=" + joined(m.selected()),
        "results=" + joined(m.lastResults()),
        "cleaning=" + flag(m.cleaning()),
        "history=" + history.join(QLatin1Char(',')),
        "putting=" + joined(m.puttingBack()),
        "cloudScan=" + (m.cloudScan() ? QString::number(m.cloudScan()->items().size()) : QStringLiteral("-")),
        "cloudScanning=" + flag(m.cloudScanning()),
        "cloudSelected=" + joined(m.cloudSelected()),
        "cloudRunning=" + flag(m.cloudRunning()),
        "progress=" + (m.cloudProgress() ? QString::fromStdString(*m.cloudProgress()) : QStringLiteral("-")),
        "cloudResults=" + joined(m.cloudResults()),
    }
        .join(QLatin1Char(' '));
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QCoreApplication::processEvents();
        // Twice, around the outcomes a task may have posted just before it finished.
        if (done()) {
            QCoreApplication::processEvents();
            if (done())
                return true;
        }
        // The deadline is checked only after done has been tried, so even a timeout of 0 gets one
        // look at done.
        if (deadline.hasExpired())
            return false;
        // Waits about 1 ms while still processing events, so the loop doesn't spin at full speed.
        QTest::qWait(1);
    }
}

void scriptEngine(ModelFixture& f)
{
    // The counters are shared by every copy of the lambdas and are atomic, so each reading
    // increments them exactly once, whichever thread calls it.
    auto histories = std::make_shared<std::atomic<int>>(0);
    auto statuses = std::make_shared<std::atomic<int>>(0);
    f.engine->onHistory = [histories](const Mac&) {
        std::vector<HistoryEntry> entries;
        // The n-th reading returns h1 to hn: the third reading of History yields h1,h2,h3.
        for (int i = 1, n = ++*histories; i <= n; ++i)
            entries.push_back(historyEntry("h" + std::to_string(i), {}));
        return History::Loaded { std::move(entries), {} };
    };
    f.engine->onStatus = [statuses](const Mac&) {
        ScanReport status;
        // The first status reading reports 1000 bytes of Trash, the second 2000.
        status.trashBytes = 1000 * ++*statuses;
        return status;
    };
    f.engine->onScan = [](const Mac& mac, const Catalog&, const ScanOptions&) {
        auto report = reportWith(mac, { finding("a", 10), finding("b", 20), finding("c", 30) });
        report.trashBytes = 5000;
        return report;
    };
    f.engine->onClean = [](const std::vector<std::string>&, const CleanOptions&) {
        return std::vector { result("a", CleanResult::Status::done), result("b", CleanResult::Status::refused),
                             result("c", CleanResult::Status::failed) };
    };
    f.engine->onUndo = [](const std::string& id) { return result(id, CleanResult::Status::done); };
    f.engine->onScanCloud = [](const Mac&) { return cloudScanWith({ "i1", "i2" }); };
    f.engine->onCleanCloud = [](const std::vector<std::string>&, const CloudScan&, const ICloud::Progress& progress,
                                const ICloud::Stop&) {
        // Exactly one progress line is reported before the results; the stop request is never
        // consulted.
        progress("Parking:i1");
        return std::vector { result("i1", CleanResult::Status::done), result("i2", CleanResult::Status::refused) };
    };
}

App::Model& scriptedModel(ModelFixture& f)
{
    scriptEngine(f);
    return f.make();
}

bool cloudScanned(ModelFixture& f)
{
    f.model->setCloudEnabled(true);
    f.model->scanCloud();
    return f.settle();
}

QString fieldsOf(const App::Model& model, const QStringList& fields)
{
    QStringList out = publishedState(model).split(QLatin1Char(' '));
    // Keeps only the fields whose name is listed, in publishedState's order rather than the
    // list's: asking for cleaning and report gives "report=3 cleaning=0".
    out.removeIf([&](const QString& field) { return !fields.contains(field.section(QLatin1Char('='), 0, 0)); });
    return out.join(QLatin1Char(' '));
}

} // namespace Quandril::AppTesting
