#pragma once

// A test that forks waits first until no engine worker is at work: the child has only the forking
// thread, and a lock a worker held at that moment (the allocator's, a sanitizer's among them)
// would stay taken in it for good.

#include <chrono>
#include <thread>

#include "QuandrilCore/Platform/WorkerPool.h"

namespace Quandril::Testing {

inline void waitForQuietWorkers()
{
    // Each worker finishes what it holds, and nothing new is handed out while the test waits here.
    while (!Platform::WorkerPool::quiet())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace Quandril::Testing
