#include "QuandrilCore/Platform/Moves/FileBatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>

#include "QuandrilCore/Platform/Work/ParallelMap.h"
#include "QuandrilCore/Platform/Work/WorkerPool.h"

namespace Quandril::Platform {

namespace {

// Few enough that the descriptors held stay far below any limit, the data far below memory; enough
// that every worker has several files to take and a large file doesn't keep the others waiting long.
constexpr std::size_t mostWork = 64;
constexpr std::size_t mostItems = 128;
constexpr std::uint64_t mostBytes = 64 << 20;

} // namespace

FileBatch::FileBatch()
{
    // Under the usual limit of 1024, 64 held and a thread for each core; under a limit of 64 (a walk
    // itself keeps some 16 open), 8 held and 4 threads, each with two files open.
    struct rlimit limit {};
    const std::size_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? static_cast<std::size_t>(limit.rlim_cur)
        : 1024;
    mostDescriptors_ = std::clamp<std::size_t>(most / 8, 2, 64);
    lanes_ = std::clamp<std::size_t>(most / 16, 1, WorkerPool::shared().size() + 1);
}

SharedFolder FileBatch::share(int folder, const std::string& shown)
{
    auto shared = std::make_shared<const Descriptor>(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!*shared)
        throw std::system_error(errno, std::generic_category(), "can't open " + shown);
    ++descriptors_;
    return shared;
}

void FileBatch::add(Work work, std::uint64_t bytes)
{
    items_.push_back(Item { std::move(work), {} });
    ++works_;
    bytes_ += bytes;
}

void FileBatch::then(std::function<void()> step)
{
    items_.push_back(Item { {}, std::move(step) });
}

bool FileBatch::full() const
{
    return works_ >= mostWork || items_.size() >= mostItems || bytes_ >= mostBytes || descriptors_ >= mostDescriptors_;
}

bool FileBatch::run()
{
    const std::vector<Item> items = std::exchange(items_, {});
    works_ = 0;
    bytes_ = 0;
    descriptors_ = 0;
    std::vector<const Work*> works;
    for (const auto& item : items)
        if (item.work)
            works.push_back(&item.work);
    // The first work to fail or answer false decides; the rest stop at their next chunk.
    SharedStop stop;
    std::mutex lock;
    std::exception_ptr failure;
    bool differs = false;
    const auto settle = [&](bool same, std::exception_ptr& error) {
        const std::lock_guard guard(lock);
        if (!same && !failure && !differs) {
            if (error)
                failure = std::move(error);
            else
                differs = true;
        }
        // Let go under the lock, as the first failure is taken.
        error = nullptr;
        if (!same)
            stop.raise();
    };
    // Each lane takes works in turn under one stop of its own, which counts the work of all of them
    // between asks, as one thread copying them would.
    std::atomic<std::size_t> next { 0 };
    const std::vector<int> lanes(std::min(works.size(), lanes_));
    parallelMap(lanes, [&](int) {
        const StopInForce inForce(stop.asker());
        for (std::size_t i = next++; i < works.size() && !stop.raised(); i = next++) {
            bool same = false;
            std::exception_ptr error;
            try {
                same = (*works[i])();
            } catch (...) {
                error = std::current_exception();
            }
            settle(same, error);
        }
        return true;
    });
    if (failure)
        std::rethrow_exception(std::exchange(failure, nullptr));
    if (differs)
        return false;
    for (const auto& item : items)
        if (item.step)
            item.step();
    return true;
}

void FileBatch::drop()
{
    items_.clear();
    works_ = 0;
    bytes_ = 0;
    descriptors_ = 0;
}

} // namespace Quandril::Platform
