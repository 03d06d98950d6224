#pragma once

// The files of a tree that a copy or a comparison works on several at once: the walk over the tree
// stays on one thread and hands each file's work to a batch, which spreads it over the engine's
// worker threads once it holds enough. The stop in force on the walking thread is heeded on every
// thread that works for it.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/Work/Stop.h"

namespace Quandril::Platform {

// An open folder that several pieces of work in a batch name their files in.
using SharedFolder = std::shared_ptr<const Descriptor>;

class FileBatch {
public:
    // Work whose answer is false ends the batch early; the batch's answer is false then.
    using Work = std::function<bool()>;

    // Sized by the descriptors this process may open: a batch, and the files its threads have open
    // at once, take a small share of them, however deep the tree or low the limit.
    FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // Work on one file of `bytes` bytes, done on any thread, in no order; what is added runs before
    // the next run() returns.
    void add(Work work, std::uint64_t bytes);
    // A step that waits for the work added before it, done in turn on the walking thread: what
    // needs a file whole first (a second name for it, its folder's times).
    void then(std::function<void()> step);
    // A descriptor of its own for the open folder `folder`, for the work and the steps added; it
    // counts among those the batch holds. Throws std::system_error naming `shown`.
    SharedFolder share(int folder, const std::string& shown);
    // Whether enough is held that the walk should run it before it goes on: the open descriptors it
    // holds and the data it waits to copy stay few.
    bool full() const;
    // Does everything added, the work spread over the worker threads and the steps after it. Throws
    // what the first failing work or step threw (ECANCELED when a stop came), once no work runs:
    // the others stop between chunks then. False when some work answered false.
    bool run();
    // Forgets what it holds without doing it: the walk failed, and the copy goes.
    void drop();

private:
    struct Item {
        Work work;
        std::function<void()> step;
    };

    std::vector<Item> items_;
    std::size_t mostDescriptors_ = 0, lanes_ = 1;
    std::size_t descriptors_ = 0; // made by share() since the last run
    std::size_t works_ = 0;
    std::uint64_t bytes_ = 0;
};

} // namespace Quandril::Platform
