// How much longer files are than the blocks they take: what a copy onto a drive without holes needs
// beyond the space measured on disk.

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <fts.h>
#include <sys/stat.h>

#include "QuandrilCore/Machine/DiskUsage.h"
#include "QuandrilCore/Machine/DiskUsageInternal.h"
#include "QuandrilCore/Machine/PrivacyFence.h"

namespace Quandril {

namespace {

struct FtsCloser {
    void operator()(FTS* walk) const { ::fts_close(walk); }
};

void addBeyond(const std::string& path, const std::vector<std::string>& roots,
               std::unordered_set<DiskUsageDetail::FileID, DiskUsageDetail::FileIDHash>& seen, std::int64_t& sum)
{
    std::string start = path;
    char* starts[] = { start.data(), nullptr };
    const std::unique_ptr<FTS, FtsCloser> walk(::fts_open(starts, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr));
    if (!walk)
        return;
    while (FTSENT* entry = ::fts_read(walk.get())) {
        if (entry->fts_info == FTS_D && entry->fts_level > 0
            && std::find(roots.begin(), roots.end(), entry->fts_path) != roots.end()) {
            ::fts_set(walk.get(), entry, FTS_SKIP);
            continue;
        }
        if (entry->fts_info != FTS_F)
            continue;
        const struct stat& status = *entry->fts_statp;
        if (status.st_nlink > 1 && !seen.insert({ status.st_dev, status.st_ino }).second)
            continue;
        const std::int64_t beyond = static_cast<std::int64_t>(status.st_size) - DiskUsageDetail::allocatedBytes(status);
        DiskUsageDetail::addSaturating(sum, std::max<std::int64_t>(beyond, 0));
    }
}

} // namespace

std::int64_t lengthBeyondBlocks(const std::vector<std::string>& paths)
{
    auto& fence = PrivacyFence::shared();
    const std::vector<std::string> roots = fence.active();
    std::unordered_set<DiskUsageDetail::FileID, DiskUsageDetail::FileIDHash> seen;
    std::int64_t sum = 0;
    for (const auto& path : paths) {
        if (!path.empty() && !fence.blocks(path) && std::find(roots.begin(), roots.end(), path) == roots.end())
            addBeyond(path, roots, seen, sum);
    }
    return sum;
}

} // namespace Quandril
