#pragma once

// Blocks a file shares with other files (a reflinked copy, a snapshot) stay on the drive when the
// file goes, so they are no part of what removing it gives back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <sys/types.h>

namespace Quandril::Platform {

// Whether files on the file system that holds `fd` can share blocks with each other at all; where
// they can't, a file's allocation is all its own and nothing needs to be asked per file.
bool mayShareBlocks(int fd);

// The shared extents that the files of one item (a measurement or a removal, of one path or of a
// finding's several) were met holding, by where they lie on the drive. The file system says only
// that some other file shares an extent, not which: one met twice within the item is shared inside
// it, and goes with the item, counted once; one met once is shared with something outside and stays.
// Safe to use from several threads at once.
class SharedExtents {
public:
    // Whether this meeting of the extent at `physical`, `length` bytes long, on `device` is its
    // second: the one that counts it.
    bool metAgain(dev_t device, std::uint64_t physical, std::uint64_t length);
    void clear();

private:
    struct Key {
        dev_t device;
        std::uint64_t physical;
        std::uint64_t length;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    static constexpr std::size_t partCount = 16;
    struct Part {
        std::mutex lock;
        std::unordered_map<Key, unsigned char, KeyHash> met;
    };
    std::array<Part, partCount> parts_;
};

// Puts `extents` in force for the tree removals done on this thread while the value lives, so that
// the removals of one item's several paths count the blocks its files share among them once.
class SharedExtentsInForce {
public:
    explicit SharedExtentsInForce(SharedExtents& extents);
    ~SharedExtentsInForce();
    SharedExtentsInForce(const SharedExtentsInForce&) = delete;
    SharedExtentsInForce& operator=(const SharedExtentsInForce&) = delete;

    // The innermost in force on this thread; none when no value lives.
    static SharedExtents* current();

private:
    SharedExtents* outer_;
};

// Of the `allocated` bytes of the regular file `name` in the open folder `folder`, which was found to
// be (`device`, `inode`) without following a link, the part whose blocks no other file shares, and
// with `within`, the blocks shared with another file of the same item, once. When the file can't be
// asked (it changed, can't be opened, or its file system doesn't say) the whole allocation counts,
// as it would without sharing.
std::int64_t unsharedBytes(int folder, const char* name, dev_t device, ino_t inode, std::int64_t allocated,
                           SharedExtents* within = nullptr);

} // namespace Quandril::Platform
