/*
 * Each override of the engine facade records what it was given, counts itself as inside the
 * engine, waits while its kind is held, then answers from the test's script or falls through to
 * the live engine. `enter` does all of that bookkeeping under one mutex and returns an `Inside`
 * guard; the guard's destructor marks the call finished. One condition variable, `changed_`, wakes
 * every waiter: `hold`/`release`, `waitForCalls` and `waitForIdle`. The history reader goes
 * through `enter` once for each `newest` call. The free functions at the end build the catalogs,
 * findings, results, history entries, reports and iCloud scans that tests script with.
 */
#include "Support/ScriptedEngine.h"

#include <algorithm>
#include <chrono>

#include <QCoreApplication>
#include <QThread>

#include "Support/MiniCatalog.h"

namespace Quandril::AppTesting {

namespace {

// A record with only its kind set; each override then fills in the fields its kind uses.
RecordedCall callOf(EngineCall kind)
{
    RecordedCall call;
    call.kind = kind;
    return call;
}

} // namespace

class ScriptedEngine::Inside {
public:
    Inside(ScriptedEngine& engine, EngineCall kind)
        : engine_(engine)
        , kind_(kind)
    {
    }
    // With copying deleted, only one guard can decrement per call. `return Inside(...)` and `auto
    // inside = enter(...)` still compile, because C++17 elides prvalue copies without needing a
    // copy or move constructor.
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    // Runs when the override returns, after the script or live engine has answered. `waitForIdle`
    // therefore sees zero only once every call of the kind has fully finished.
    ~Inside()
    {
        std::lock_guard guard(engine_.lock_);
        --engine_.inside_[kind_];
        engine_.changed_.notify_all();
    }

private:
    ScriptedEngine& engine_;
    EngineCall kind_;
};

ScriptedEngine::Inside ScriptedEngine::enter(RecordedCall call)
{
    const EngineCall kind = call.kind;
    QCoreApplication* app = QCoreApplication::instance();
    // No application object means no GUI thread, so the call counts as off it.
    call.onGuiThread = app && QThread::currentThread() == app->thread();
    std::unique_lock guard(lock_);
    calls_.push_back(std::move(call));
    // The count includes calls about to block on a hold. For example, two scans held at once give
    // `now` 2, and `most_` keeps that peak for `mostAtOnce`.
    const int now = ++inside_[kind];
    most_[kind] = std::max(most_[kind], now);
    // The notification comes before any wait on a hold, so `waitForCalls` learns the call started
    // even though it is about to block.
    changed_.notify_all();
    // The wait gives up the lock while blocked and re-checks on each `release` notification. A
    // held call stays counted in `inside_` throughout.
    changed_.wait(guard, [&] { return held_.count(kind) == 0; });
    return Inside(*this, kind);
}

void ScriptedEngine::hold(EngineCall kind)
{
    std::lock_guard guard(lock_);
    held_.insert(kind);
}

void ScriptedEngine::release(EngineCall kind)
{
    std::lock_guard guard(lock_);
    held_.erase(kind);
    changed_.notify_all();
}

bool ScriptedEngine::waitForCalls(EngineCall kind, int count, int timeoutMs)
{
    std::unique_lock guard(lock_);
    // The count is cumulative over every call ever recorded, not over calls still running. It is
    // recomputed under the lock on each wake.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return std::count_if(calls_.begin(), calls_.end(), [&](const RecordedCall& c) { return c.kind == kind; })
            >= count;
    });
}

bool ScriptedEngine::waitForIdle(EngineCall kind, int timeoutMs)
{
    std::unique_lock guard(lock_);
    // `operator[]` inserts zero for a kind never called, so such a kind is idle at once.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return inside_[kind] == 0; });
}

std::vector<RecordedCall> ScriptedEngine::calls() const
{
    std::lock_guard guard(lock_);
    return calls_;
}

std::vector<RecordedCall> ScriptedEngine::calls(EngineCall kind) const
{
    std::vector<RecordedCall> out;
    // `calls()` copies the list under the lock, so filtering needs no lock of its own.
    for (auto& call : calls()) {
        if (call.kind == kind)
            out.push_back(call);
    }
    return out;
}

int ScriptedEngine::count(EngineCall kind) const
{
    return static_cast<int>(calls(kind).size());
}

int ScriptedEngine::mostAtOnce(EngineCall kind) const
{
    std::lock_guard guard(lock_);
    // `find` rather than `[]`, since the method is const; a kind never called gives 0.
    auto it = most_.find(kind);
    return it == most_.end() ? 0 : it->second;
}

std::vector<EngineCall> ScriptedEngine::order() const
{
    std::vector<EngineCall> out;
    for (auto& call : calls())
        out.push_back(call.kind);
    return out;
}

std::optional<Catalog> ScriptedEngine::loadCatalog()
{
    auto inside = enter(callOf(EngineCall::catalog));
    // With no script, the answer is the small catalog rather than the live engine's.
    return onCatalog ? onCatalog() : std::optional<Catalog>(smallCatalog());
}

ScanReport ScriptedEngine::status(const Mac& mac)
{
    auto inside = enter(callOf(EngineCall::status));
    return onStatus ? onStatus(mac) : LiveEngine::status(mac);
}

// Answers from `onHistory` when it is set, else through the real reader. It is used only while
// the model's task holds the engine, so the engine outlives each of its calls.
class ScriptedEngine::Reader final : public HistoryReader {
public:
    Reader(ScriptedEngine& engine, const Mac& mac)
        : engine_(engine)
        , mac_(mac)
    {
    }

    // Records one `history` call per request, carrying the count asked for. The guard stays alive
    // until the answer is returned, so a hold on `history` blocks the whole read.
    History::Loaded newest(std::size_t count) override
    {
        RecordedCall call = callOf(EngineCall::history);
        call.count = count;
        auto inside = engine_.enter(std::move(call));
        if (!engine_.onHistory) {
            if (!live_)
                live_ = engine_.LiveEngine::historyReader(mac_);
            History::Loaded loaded = live_->newest(count);
            older_ = live_->hasOlder();
            return loaded;
        }
        History::Loaded loaded = engine_.onHistory(mac_);
        // The script gives oldest first; the reader answers newest first. For example, 5 entries
        // with `count` 3 are reversed, `older_` becomes true, and the newest 3 are kept.
        std::reverse(loaded.entries.begin(), loaded.entries.end());
        older_ = loaded.entries.size() > count;
        if (older_)
            loaded.entries.resize(count);
        return loaded;
    }

    bool hasOlder() const override { return older_; }

private:
    ScriptedEngine& engine_;
    Mac mac_;
    std::unique_ptr<HistoryReader> live_;
    bool older_ = false;
};

std::unique_ptr<App::EngineFacade::HistoryReader> ScriptedEngine::historyReader(const Mac& mac)
{
    // The reader keeps a reference to this engine, so the engine must outlive it.
    return std::make_unique<Reader>(*this, mac);
}

std::vector<bool> ScriptedEngine::putBackOffers(const std::vector<HistoryEntry>& entries, const Mac& mac)
{
    auto inside = enter(callOf(EngineCall::putBackOffers));
    return onPutBackOffers ? onPutBackOffers(entries, mac) : LiveEngine::putBackOffers(entries, mac);
}

std::string ScriptedEngine::whyNoHistoryLine(const Mac& mac)
{
    auto inside = enter(callOf(EngineCall::historyLine));
    return onHistoryLine ? onHistoryLine(mac) : LiveEngine::whyNoHistoryLine(mac);
}

ScanReport ScriptedEngine::scan(const Mac& mac, const Catalog& catalog, const ScanOptions& options)
{
    RecordedCall call = callOf(EngineCall::scan);
    call.scanOptions = options;
    auto inside = enter(std::move(call));
    return onScan ? onScan(mac, catalog, options) : LiveEngine::scan(mac, catalog, options);
}

std::vector<CleanResult> ScriptedEngine::clean(const std::vector<std::string>& ids, const Mac& mac,
                                               const Catalog& catalog, const CleanOptions& options)
{
    RecordedCall call = callOf(EngineCall::clean);
    call.ids = ids;
    call.cleanOptions = options;
    auto inside = enter(std::move(call));
    // A clean script sees only the ids and options; the machine and catalog go only to the live
    // engine.
    return onClean ? onClean(ids, options) : LiveEngine::clean(ids, mac, catalog, options);
}

CleanResult ScriptedEngine::undo(const std::string& id, const Mac& mac, bool dryRun, const std::function<bool()>& stop,
                                 const std::optional<std::string>& run)
{
    RecordedCall call = callOf(EngineCall::undo);
    call.ids = { id };
    call.dryRun = dryRun;
    call.stop = stop;
    call.run = run;
    auto inside = enter(std::move(call));
    // `onUndoOfRun` wins over `onUndo` when both are set. The `stop` function is recorded so a
    // test can call it afterwards.
    if (onUndoOfRun)
        return onUndoOfRun(id, run);
    return onUndo ? onUndo(id) : LiveEngine::undo(id, mac, dryRun, stop, run);
}

CloudScan ScriptedEngine::scanCloud(const Mac& mac, const std::optional<std::vector<DriveInfo>>& drives,
                                    std::int64_t minBytes, std::int64_t bigBytes, std::int64_t sizeOnlyBytes)
{
    RecordedCall call = callOf(EngineCall::scanCloud);
    call.cloudScanArgs = { minBytes, bigBytes, sizeOnlyBytes };
    // Only whether drives were passed is kept, not the drives themselves.
    call.cloudScanDrivesGiven = drives.has_value();
    auto inside = enter(std::move(call));
    return onScanCloud ? onScanCloud(mac) : LiveEngine::scanCloud(mac, drives, minBytes, bigBytes, sizeOnlyBytes);
}

std::vector<CleanResult> ScriptedEngine::cleanCloud(const std::vector<std::string>& ids, const CloudScan& scan,
                                                    const Mac& mac, const CloudOptions& options,
                                                    const ICloud::Progress& progress, const ICloud::Stop& stop)
{
    RecordedCall call = callOf(EngineCall::cleanCloud);
    call.ids = ids;
    call.cloudOptions = options;
    call.cloudScan = scan;
    auto inside = enter(std::move(call));
    return onCleanCloud ? onCleanCloud(ids, scan, progress, stop)
                        : LiveEngine::cleanCloud(ids, scan, mac, options, progress, stop);
}

Catalog smallCatalog()
{
    // The mini catalog's places are replaced by these two; the second keeps whatever tier and
    // action `place` gives by default.
    Catalog catalog = Testing::miniCatalog();
    auto old = Testing::place("old-caches", "~/Library/Caches/old");
    old.tier = Tier::reinstallable;
    old.action = Action::trash();
    auto build = Testing::place("build-caches", "~/Library/Caches/build");
    catalog.places = { old, build };
    return catalog;
}

Finding finding(std::string id, std::int64_t bytes, Tier tier, std::string drive)
{
    Finding out;
    out.id = std::move(id);
    out.finder = "places";
    out.title = "Title of " + out.id;
    out.reason = "A reason.";
    out.getBack = "A way back.";
    out.tier = tier;
    out.bytes = bytes;
    out.paths = { "~/Library/Caches/" + out.id };
    out.drive = std::move(drive);
    out.action = Action::trash();
    return out;
}

CleanResult result(std::string id, CleanResult::Status status, std::string detail, std::int64_t bytes)
{
    CleanResult out;
    // The title is built before `id` is moved from; in the other order it would read a moved-from
    // string.
    out.title = "Title of " + id;
    out.id = std::move(id);
    out.status = status;
    out.detail = std::move(detail);
    out.bytes = bytes;
    return out;
}

HistoryEntry historyEntry(std::string id, TimePoint at)
{
    HistoryEntry entry;
    entry.at = at;
    // Same order as in `result`: the title is read from `id` before it is moved.
    entry.title = "Title of " + id;
    entry.id = std::move(id);
    entry.action = Action::Kind::trash;
    entry.bytes = 1000;
    return entry;
}

ScanReport reportWith(const Mac& mac, std::vector<Finding> findings)
{
    ScanReport report;
    report.engine = engineName();
    // The drives come from the fake machine, so a scripted report matches what its status shows.
    report.drives = mac.drives();
    report.findings = std::move(findings);
    return report;
}

CloudScan cloudScanWith(const std::vector<std::string>& itemIDs, std::int64_t bytes)
{
    CloudScan scan;
    CopyGroup group;
    group.name = "Report.pdf";
    group.bytes = bytes;
    group.keep = "/Users/me/Documents/Report.pdf";
    group.keepPlace = "this Mac";
    group.sameName = true;
    for (const std::string& id : itemIDs) {
        CloudItem item;
        item.id = id;
        item.path = "/Users/me/Library/Mobile Documents/com~apple~CloudDocs/" + id + ".pdf";
        item.bytes = bytes;
        item.onMac = true;
        group.items.push_back(item);
    }
    scan.groups = { group };
    // One more than the items. For example, two ids give `files` 3.
    scan.files = static_cast<std::int64_t>(itemIDs.size()) + 1;
    return scan;
}

} // namespace Quandril::AppTesting
