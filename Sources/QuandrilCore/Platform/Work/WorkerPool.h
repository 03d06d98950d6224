#pragma once

// The engine's worker threads: one per core, shared by every parallel map of the process; and a
// second set for work that mostly waits on a slow disk, where more requests at once are answered
// sooner while the cores stay free.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace Quandril::Platform {

class WorkerPool {
public:
    static WorkerPool& shared();
    // Four times as many threads as cores: only for work that spends most of its time waiting.
    static WorkerPool& forWaiting();
    // Whether no thread of the pools made so far is at work or has work waiting. A process about to
    // fork() waits for it, so that the child inherits no lock a worker held at that moment.
    static bool quiet() noexcept;

    void submit(std::function<void()> task);
    // The threads that take submitted work. A child forked from this process has none of them, so
    // there the pool has none, and every parallel map is done by its caller.
    std::size_t size() const noexcept;
    // Threads that would start a task submitted now without waiting for another to finish: a hint
    // for work that can be shared or kept, never a promise.
    std::ptrdiff_t idle() const noexcept;

private:
    explicit WorkerPool(std::size_t count);
    static WorkerPool* made(std::atomic<WorkerPool*>& known, std::size_t count);
    void loop();
    bool inOwnProcess() const noexcept;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    // Threads not running a task, less the tasks waiting for one.
    std::atomic<std::ptrdiff_t> idle_ { 0 };
    // Threads that got as far as waiting for work: until then one may still be starting up.
    std::atomic<std::size_t> started_ { 0 };
    const pid_t process_;
};

} // namespace Quandril::Platform
