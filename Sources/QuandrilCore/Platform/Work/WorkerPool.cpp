#include "QuandrilCore/Platform/Work/WorkerPool.h"

#include <algorithm>
#include <stdexcept>

#include <unistd.h>

namespace Quandril::Platform {

namespace {

std::atomic<WorkerPool*> sharedPool { nullptr };
std::atomic<WorkerPool*> waitingPool { nullptr };

} // namespace

WorkerPool* WorkerPool::made(std::atomic<WorkerPool*>& known, std::size_t count)
{
    auto* pool = new WorkerPool(count);
    known.store(pool, std::memory_order_release);
    return pool;
}

WorkerPool& WorkerPool::shared()
{
    // Never destroyed: worker threads may still be waiting for work while the process exits.
    static WorkerPool* pool = made(sharedPool, std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

WorkerPool& WorkerPool::forWaiting()
{
    static WorkerPool* pool = made(waitingPool, 4 * std::max(2u, std::thread::hardware_concurrency()));
    return *pool;
}

bool WorkerPool::quiet() noexcept
{
    for (const auto* made : { &sharedPool, &waitingPool }) {
        // A forked child has none of the pool's threads.
        const WorkerPool* pool = made->load(std::memory_order_acquire);
        if (!pool || !pool->inOwnProcess())
            continue;
        const auto count = pool->threads_.size();
        if (pool->started_.load(std::memory_order_acquire) != count
            || pool->idle_.load(std::memory_order_relaxed) != static_cast<std::ptrdiff_t>(count))
            return false;
    }
    return true;
}

WorkerPool::WorkerPool(std::size_t count)
    : process_(::getpid())
{
    threads_.reserve(count);
    idle_.store(static_cast<std::ptrdiff_t>(count), std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        threads_.emplace_back([this] { loop(); });
        threads_.back().detach();
    }
}

bool WorkerPool::inOwnProcess() const noexcept
{
    return ::getpid() == process_;
}

std::size_t WorkerPool::size() const noexcept
{
    return inOwnProcess() ? threads_.size() : 0;
}

std::ptrdiff_t WorkerPool::idle() const noexcept
{
    return inOwnProcess() ? idle_.load(std::memory_order_relaxed) : 0;
}

void WorkerPool::submit(std::function<void()> task)
{
    // In a forked child no thread would ever take it, and the lock may be one a worker held.
    if (!inOwnProcess())
        throw std::runtime_error("no worker threads in a forked process");
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(task));
    }
    idle_.fetch_sub(1, std::memory_order_relaxed);
    wake_.notify_one();
}

void WorkerPool::loop()
{
    started_.fetch_add(1, std::memory_order_release);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return !queue_.empty(); });
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        task = nullptr;
        idle_.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace Quandril::Platform
