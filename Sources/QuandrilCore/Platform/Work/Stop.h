#pragma once

// A stop asked for while long work runs on this thread (the user stops a clean-up, the session
// ends): a tree removal heeds it between entries and a copy between chunks, so a long item is never
// cut off wherever it stands when the process ends. It is asked once per so much work (a few
// hundred entries, or a few MiB of data): a short item finishes whole, a long one stops promptly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Quandril::Platform {

// Units of work: an entry is one, a MiB of data copied or compared is this many.
inline constexpr std::uint64_t workPerMiB = 64;

// Puts `stop` in force for the work done on this thread while the value lives; the innermost value
// counts, and an empty `stop` lets nothing stop the work inside it (what must finish once begun).
class StopInForce {
public:
    explicit StopInForce(std::function<bool()> stop);
    ~StopInForce();
    StopInForce(const StopInForce&) = delete;
    StopInForce& operator=(const StopInForce&) = delete;

private:
    friend bool stopAsked(std::uint64_t work);
    friend class SharedStop;
    std::function<bool()> stop_;
    StopInForce* outer_;
    std::uint64_t work_ = 0; // done since the stop was last asked
};

// The stop in force on the thread that makes the value, for the threads that work on its behalf while
// it lives (each puts `asker()` in force): they ask it one at a time, under a lock, so a stop that
// looks around or counts its calls need not be safe to call at once. Once it says stop it says so
// to every thread; `raise` makes it say so at once (one share of the work failed, and the rest is
// wasted). Where nothing may stop the work on the first thread, only `raise` stops the others.
class SharedStop {
public:
    SharedStop();
    SharedStop(const SharedStop&) = delete;
    SharedStop& operator=(const SharedStop&) = delete;

    std::function<bool()> asker();
    bool raised() const { return raised_.load(std::memory_order_relaxed); }
    void raise() { raised_.store(true, std::memory_order_relaxed); }

private:
    bool ask();

    StopInForce* from_;
    std::mutex lock_;
    std::atomic<bool> raised_ { false };
};

// Counts `work` done; once enough has been done since it was last asked, whether the stop in force
// on this thread asks to stop now. False where none is.
bool stopAsked(std::uint64_t work = 1);

// Throws std::system_error(ECANCELED), `what` saying what stopped, when stopAsked(work).
void throwIfStopAsked(std::uint64_t work, const char* what);

} // namespace Quandril::Platform
