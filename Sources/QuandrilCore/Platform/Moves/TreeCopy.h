#pragma once

// Copying a tree the way a move across file systems does, and comparing a copy with its original:
// the parts Move.cpp builds on. The files of a tree are copied, and compared, several at once on the
// engine's worker threads; each copied file starts on its way to the disk as soon as it is written,
// so the sync that follows finds little left to wait for.

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/Moves/FileBatch.h"

namespace Quandril::Platform {

// A copy and its check heed the stop in force between entries and chunks; the move then removes
// its partial copy and leaves the original whole.
inline constexpr const char* stoppedCopy = "stopped part way through a copy";

// The size of the chunks a copy and a comparison read.
inline constexpr std::size_t copyChunk = 1 << 20;

// One of the two chunks a copy or a comparison reads into, made once for each thread: a fresh
// buffer for every file of a tree of small files costs more than copying them.
char* chunkBuffer(int which);

// Reads up to `size` bytes, resuming after interruptions; `got` short only at the end of the file.
bool readFully(int fd, char* data, std::size_t size, std::size_t& got);

// A regular file of the tree, opened for reading; a pipe put in its place never blocks the open
// (EINVAL).
Descriptor openRegular(int folder, const std::string& name);

// The owner (where it may be given), the mode and the times of `info`, given to the open item.
// Throws std::system_error naming `shown` when the mode or the times can't be set.
void keepOwnerModeTimes(int fd, const struct stat& info, const std::string& shown);

// Copies a tree, never replacing anything, keeping what a move keeps. Nothing of it still runs on
// any thread when copy() returns or throws.
class TreeCopy {
public:
    bool madeAny = false; // the copy's top item was made: what stands there is this copy's own

    void copy(int from, const std::string& name, int to, const std::string& toName, const std::string& shownFrom,
              const std::string& shownTo);

private:
    void copyFolder(int from, const std::string& name, int to, const std::string& toName, const struct stat& info,
                    const std::string& shownFrom, const std::string& shownTo);
    void copyLeaf(int from, const std::string& name, int to, const std::string& toName, const struct stat& info,
                  const std::string& shownFrom, const std::string& shownTo);
    void copyFile(int from, const std::string& name, int to, const std::string& toName, const struct stat& info,
                  const std::string& shownFrom, const std::string& shownTo);
    const SharedFolder& here(SharedFolder& shared, int folder, const std::string& shown);

    FileBatch batch_;
    // The folders the walk is in, shared by the batch's work on their files.
    SharedFolder sourceHere_, copyHere_;
    std::pair<int, std::string> copyTop_ { -1, {} };
    std::vector<std::string> relative_; // the names leading from the copy's top to the file being copied
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> hardLinks_;
};

// The copy must hold every entry of the original with the same kind, mode (with `modes`), link
// target and bytes, and nothing more. Heeds the stop in force; throws std::system_error when a
// folder can't be read.
bool sameTree(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName, bool modes);

} // namespace Quandril::Platform
