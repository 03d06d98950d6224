/*
 * Implements the engine interface by forwarding each call to the core engine's own functions,
 * adding only two things of its own. Catalog decode errors are rewritten into one sentence for the
 * user. Each History reader settles unfinished iCloud parkings once, before it first reads
 * entries.
 */
#include "QuandrilApp/Model/EngineFacade.h"

#include <regex>
#include <stdexcept>

namespace Quandril::App {

std::shared_ptr<EngineFacade> EngineFacade::live()
{
    return std::make_shared<LiveEngine>();
}

// Returns absent when no rules file is found. Only decode errors are rewritten; any other
// exception from Catalog::load passes through unchanged.
std::optional<Catalog> LiveEngine::loadCatalog()
{
    // The model keeps the reason, to give it when a scan is asked for.
    const auto file = Catalog::defaultPath();
    if (!file)
        return std::nullopt;
    try {
        return Catalog::load(*file);
    } catch (const Json::DecodeError& error) {
        throw std::runtime_error(unusableRules(*file, error));
    }
}

std::string LiveEngine::unusableRules(const std::string& file, const Json::DecodeError& error)
{
    const std::string rules = "The rules file " + file;
    const std::string& problem = error.problem();
    if (problem.starts_with("not valid JSON")) {
        // The parser's own words are for developers; where it stopped is for the user.
        static const std::regex place("line ([0-9]+), column ([0-9]+)");
        std::smatch at;
        if (std::regex_search(problem, at, place))
            return rules + " isn't valid JSON (line " + at[1].str() + ", column " + at[2].str() + ").";
        return rules + " isn't valid JSON.";
    }
    if (error.path().empty())
        return rules + " can't be used: " + problem + ".";
    if (problem == "required key is missing")
        return rules + " lacks " + error.path() + ".";
    return rules + " has a wrong value at " + error.path() + ": " + problem + ".";
}

ScanReport LiveEngine::status(const Mac& mac)
{
    return ScanReport::status(mac);
}

namespace {

class LiveHistoryReader final : public EngineFacade::HistoryReader {
public:
    explicit LiveHistoryReader(const Mac& mac)
        : mac_(mac)
        , reader_(mac)
    {
    }
    History::Loaded newest(std::size_t count) override
    {
        // The iCloud parkings a kill or a power cut left begun are settled before History is first
        // shown, so that it names every file that left iCloud.
        if (!settled_) {
            ICloud::settle(mac_);
            settled_ = true;
        }
        return reader_.newest(count);
    }
    bool hasOlder() const override { return reader_.hasOlder(); }

private:
    // Held by value, so the reader keeps its own copy of the machine for its whole life.
    Mac mac_;
    History::Reader reader_;
    bool settled_ = false;
};

} // namespace

std::unique_ptr<EngineFacade::HistoryReader> LiveEngine::historyReader(const Mac& mac)
{
    return std::make_unique<LiveHistoryReader>(mac);
}

std::vector<bool> LiveEngine::putBackOffers(const std::vector<HistoryEntry>& entries, const Mac& mac)
{
    return History::offersPutBack(entries, mac);
}

std::string LiveEngine::whyNoHistoryLine(const Mac& mac)
{
    return History::whyNoLineFits(mac);
}

ScanReport LiveEngine::scan(const Mac& mac, const Catalog& catalog, const ScanOptions& options)
{
    return Scanner::scan(mac, catalog, options);
}

std::vector<CleanResult> LiveEngine::clean(const std::vector<std::string>& ids, const Mac& mac, const Catalog& catalog,
                                           const CleanOptions& options)
{
    return Cleaner::clean(ids, mac, catalog, options);
}

CleanResult LiveEngine::undo(const std::string& id, const Mac& mac, bool dryRun, const std::function<bool()>& stop,
                             const std::optional<std::string>& run)
{
    // The interface takes no file operations, so the live ones are supplied here.
    return Cleaner::undo(id, mac, dryRun, FileOps::live(), stop, run);
}

CloudScan LiveEngine::scanCloud(const Mac& mac, const std::optional<std::vector<DriveInfo>>& drives,
                                std::int64_t minBytes, std::int64_t bigBytes, std::int64_t sizeOnlyBytes)
{
    return ICloud::scan(mac, drives, minBytes, bigBytes, sizeOnlyBytes);
}

std::vector<CleanResult> LiveEngine::cleanCloud(const std::vector<std::string>& ids, const CloudScan& scan,
                                                const Mac& mac, const CloudOptions& options,
                                                const ICloud::Progress& progress, const ICloud::Stop& stop)
{
    return ICloud::clean(ids, scan, mac, options, progress, stop);
}

} // namespace Quandril::App
