// Carrying out a clean-up: a fresh scan, one guard, then each requested finding in turn, every
// change recorded in History before the next one starts.

#include "QuandrilCore/Cleaning/Cleaner.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "QuandrilCore/Cleaning/CleanerInternal.h"
#include "QuandrilCore/Cleaning/CleanerSteps.h"
#include "QuandrilCore/Cleaning/DriveMove.h"
#include "QuandrilCore/Cleaning/History/CleanerJournal.h"
#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Platform/Trash/Trash.h"
#include "QuandrilCore/Scanning/PathGuard.h"
#include "QuandrilCore/Scanning/Scanner.h"

namespace Quandril {

namespace {

// Acting on one finding never throws by design; this keeps a surprise from ending the whole run
// and taking the other findings' results with it.
CleanResult actSafely(const Finding& finding, const ScanReport& report, const Mac& mac, const PathGuard& guardian,
                      const CleanOptions& options)
{
    try {
        return Cleaner::act(finding, report, mac, guardian, options);
    } catch (const std::exception& error) {
        // What went before the surprise can't be told: none of it is counted.
        CleanResult result = CleanerSteps::failed(finding, "Something went wrong: " + describeFailure(error));
        result.bytes = 0;
        return result;
    }
}

CleanResult stoppedBefore(const std::string& id)
{
    return DriveMove::refusedByID(id, "Stopped before it started; nothing was touched.");
}

// Done, or failed part way: some items went to the Trash, or a removal for good deleted some of
// it (its bytes, measured, are what went).
bool worthRecording(const CleanResult& result, const Finding& finding, const CleanOptions& options)
{
    if (result.status == CleanResult::Status::done)
        return true;
    if (result.status != CleanResult::Status::failed)
        return false;
    const bool deletesForGood = finding.action.kind == Action::Kind::delete_ && options.permanentCaches;
    return !result.relocated.empty() || (deletesForGood && result.bytes > 0);
}

} // namespace

std::vector<CleanResult> Cleaner::clean(const std::vector<std::string>& ids, const Mac& mac, const Catalog& catalog,
                                        const CleanOptions& options)
{
    std::vector<CleanResult> results;
    results.reserve(ids.size());
    // Stopped already: not even the scan is worth its time.
    if (options.stopRequested()) {
        for (const auto& id : ids)
            results.push_back(stoppedBefore(id));
        return results;
    }
    // A clean-up cut short before (killed, or the power cut) is settled first, so the scan and
    // History see what it truly left.
    if (!options.dryRun)
        CleanerJournal::settle(mac, options.fileOps());
    const ScanReport report = Scanner::scan(mac, catalog, options.scan);

    const PathGuard guardian(catalog, mac, PathGuard::userRules(options.scan.extraProtected, mac));
    const Platform::TrashReclaimScope reclaimingEachTrashOnce;
    for (const auto& id : ids) {
        if (options.stopRequested()) {
            results.push_back(stoppedBefore(id));
            continue;
        }
        const Finding* found = nullptr;
        for (const auto& finding : report.findings) {
            if (Platform::sameText(finding.id, id)) {
                found = &finding;
                break;
            }
        }
        if (!found) {
            results.push_back(DriveMove::refusedByID(id, "A fresh scan doesn't find this any more; scan again."));
            continue;
        }

        // Each item that left its place is in History before the next is touched, and the rest
        // before the next finding is, so a crash or a kill at any point loses no record.
        CleanerJournal::Journal journal(*found, mac, options.fileOps());
        CleanOptions noting = options;
        noting.moved = [&journal, &options](const std::vector<Relocation>& relocated, std::int64_t bytes) {
            journal.note(relocated, bytes);
            options.noteMoved(relocated, bytes);
        };
        noting.beginning = [&journal, &options](const Relocation& planned) {
            journal.begin(planned);
            options.noteBeginning(planned);
        };
        if (!options.dryRun)
            journal.start();
        CleanResult result = actSafely(*found, report, mac, guardian, noting);
        journal.finish(result, worthRecording(result, *found, options));
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace Quandril
