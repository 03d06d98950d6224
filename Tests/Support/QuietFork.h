#pragma once

// A test that forks waits first until no engine worker is at work: the child has only the forking
// thread, and a lock a worker held at that moment (the allocator's, a sanitizer's among them)
// would stay taken in it for good.

#include <chrono>
#include <thread>

#include <unistd.h>

#include "QuandrilCore/Platform/Work/WorkerPool.h"

namespace Quandril::Testing {

inline void waitForQuietWorkers()
{
    // Each worker finishes what it holds, and nothing new is handed out while the test waits here.
    while (!Platform::WorkerPool::quiet())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// fork() once no worker is at work. A child forks with it as well: a child that has used the
// engine has worker threads of its own, and a worker that has just handed back its result may
// still be freeing what it used.
inline pid_t quietFork()
{
    waitForQuietWorkers();
    return ::fork();
}

} // namespace Quandril::Testing
