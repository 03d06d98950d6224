#pragma once

// The engine's entry points that the app calls, behind one interface, so tests can script scans,
// clean-ups, put-backs, the iCloud scan and cleanup, and their failures.
//
// Every call is synchronous and takes and returns plain engine values. Implementations must be safe
// to call from several threads at once: the model calls `scan`, `clean`, `undo`, `scanCloud`,
// `cleanCloud`, `status`, `putBackOffers` and its History reader from its tasks, and `loadCatalog`,
// `status` and `historyReader` on the GUI thread while it starts.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/History/HistoryReader.h"
#include "QuandrilCore/ICloud/ICloud.h"
#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Rules/Catalog.h"
#include "QuandrilCore/Scanning/Scanner.h"
#include "QuandrilCore/Values/Model.h"

namespace Quandril::App {

class EngineFacade {
public:
    virtual ~EngineFacade() = default;

    // History::Reader: the history file newest first, a part at a time, following it as it grows.
    // Used by one caller at a time.
    class HistoryReader {
    public:
        virtual ~HistoryReader() = default;
        // The newest `count` entries, newest first, or why the file isn't used.
        virtual History::Loaded newest(std::size_t count) = 0;
        // Whether the file, as of the last answer, holds older entries than it gave.
        virtual bool hasOlder() const = 0;
    };

    // The rules catalog from the engine's own search order. Throws the engine's error when it can't be
    // found or read (absent says only that there is none), and one sentence naming the file and
    // what is wrong in it when it isn't rules.
    virtual std::optional<Catalog> loadCatalog() = 0;
    // ScanReport::status: the drives and the Trash's size, without scanning.
    virtual ScanReport status(const Mac& mac) = 0;
    // A reader of `mac`'s history file; the model keeps one for its whole life.
    virtual std::unique_ptr<HistoryReader> historyReader(const Mac& mac) = 0;
    // History::offersPutBack of each entry, index for index. It looks at the Trash folders and the
    // drives, so it is read with History, never while a view draws.
    virtual std::vector<bool> putBackOffers(const std::vector<HistoryEntry>& entries, const Mac& mac) = 0;
    // History::whyNoLineFits: empty when History can take a line now, else why not. It opens the
    // history file, so it is asked off the GUI thread.
    virtual std::string whyNoHistoryLine(const Mac& mac) = 0;

    virtual ScanReport scan(const Mac& mac, const Catalog& catalog, const ScanOptions& options) = 0;
    virtual std::vector<CleanResult>
    clean(const std::vector<std::string>& ids, const Mac& mac, const Catalog& catalog, const CleanOptions& options) = 0;
    // Cleaner::undo; `stop` is asked as it goes, from the calling thread. With `run` (an entry's own
    // `run`) the entry of `id` that clean-up run wrote, else the newest entry in force for `id`.
    virtual CleanResult undo(const std::string& id, const Mac& mac, bool dryRun, const std::function<bool()>& stop,
                             const std::optional<std::string>& run)
        = 0;
    virtual CloudScan scanCloud(const Mac& mac, const std::optional<std::vector<DriveInfo>>& drives,
                                std::int64_t minBytes, std::int64_t bigBytes, std::int64_t sizeOnlyBytes)
        = 0;
    virtual std::vector<CleanResult> cleanCloud(const std::vector<std::string>& ids, const CloudScan& scan,
                                                const Mac& mac, const CloudOptions& options,
                                                const ICloud::Progress& progress, const ICloud::Stop& stop)
        = 0;

    // The engine itself.
    static std::shared_ptr<EngineFacade> live();
};

// The engine itself, open for test doubles that script some calls and pass the rest through.
class LiveEngine : public EngineFacade {
public:
    std::optional<Catalog> loadCatalog() override;
    // What is wrong with the rules in `file`, for the user: "The rules file <file> isn't valid JSON
    // (line <n>, column <m>).", "… lacks <key path>.", "… has a wrong value at <key path>: <problem>."
    static std::string unusableRules(const std::string& file, const Json::DecodeError& error);
    ScanReport status(const Mac& mac) override;
    std::unique_ptr<HistoryReader> historyReader(const Mac& mac) override;
    std::vector<bool> putBackOffers(const std::vector<HistoryEntry>& entries, const Mac& mac) override;
    std::string whyNoHistoryLine(const Mac& mac) override;
    ScanReport scan(const Mac& mac, const Catalog& catalog, const ScanOptions& options) override;
    std::vector<CleanResult> clean(const std::vector<std::string>& ids, const Mac& mac, const Catalog& catalog,
                                   const CleanOptions& options) override;
    CleanResult undo(const std::string& id, const Mac& mac, bool dryRun, const std::function<bool()>& stop,
                     const std::optional<std::string>& run) override;
    CloudScan scanCloud(const Mac& mac, const std::optional<std::vector<DriveInfo>>& drives, std::int64_t minBytes,
                        std::int64_t bigBytes, std::int64_t sizeOnlyBytes) override;
    std::vector<CleanResult> cleanCloud(const std::vector<std::string>& ids, const CloudScan& scan, const Mac& mac,
                                        const CloudOptions& options, const ICloud::Progress& progress,
                                        const ICloud::Stop& stop) override;
};

} // namespace Quandril::App
