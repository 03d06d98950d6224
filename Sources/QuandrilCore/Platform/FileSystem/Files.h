#pragma once

// Plain touches of the file system that several parts of the engine make alike: a whole file, a
// folder's entry names, a link's text, whether a name is taken, whether two paths reach one item, a
// walk over a tree, and writing all of a buffer. None of these asks the privacy fence; a caller that
// must respect it checks before and while it reads.

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fts.h>
#include <sys/stat.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"

namespace Quandril::Platform {

// How a whole-file read treats what it finds at the path.
struct ReadLimits {
    // A longer file is refused with EFBIG rather than read into memory.
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
    // Whether a symbolic link at the path is followed; when not, it is refused with ELOOP.
    bool followLink = true;
};

// The whole regular file at `path`; absent when it cannot be opened or read to the end, with the
// error number in `error` when one is asked for. Opening never waits: a named pipe, a socket or a
// device in the file's place is refused with EINVAL (a folder with EISDIR) instead of being read.
// `examined`, when given, receives what the opened file was, for a check of whose it is.
std::optional<std::string> readFile(const std::string& path, int* error = nullptr, ReadLimits limits = {},
                                    struct stat* examined = nullptr);

// The regular file at `path`, opened for reading as readFile opens it but not read: an empty
// descriptor when refused, with the error number in `error` (else 0) and what was found in `info`.
Descriptor openRegular(const std::string& path, int& error, const ReadLimits& limits, struct stat& info);

// Hands `each` every line of the regular file at `path` in order, without its line feed, the last
// one too when it has none; read a piece at a time, so that only a piece and one line are held. A
// line longer than `longest` bytes is passed over. Refuses what readFile refuses (the limit on the
// whole file included): false, with the error number in `error` when one is asked for.
bool eachLine(const std::string& path, std::size_t longest, const std::function<void(std::string_view)>& each,
              int* error = nullptr, ReadLimits limits = {});

// A folder's entry names without "." and "..", in the order the file system lists them; absent
// when the folder cannot be opened or read to the end, with the error number in `error`.
std::optional<std::vector<std::string>> readEntryNames(const std::string& folder, int* error = nullptr);

// The text of the link `name` in the open folder (AT_FDCWD for a path); absent when it can't be
// read, with errno saying why (EINVAL when the item is no link). However long the text, all of it.
std::optional<std::string> linkText(int folder, const std::string& name);
std::optional<std::string> linkText(const std::string& path);

// Something stands at the path, a dangling link included: it still takes the name. The privacy
// fence is not asked; see CleanerSteps::occupied for the answer that respects it.
bool nameTaken(const std::string& path);

// Where the path really is, every link, "." and ".." on it resolved; the path itself when it can't
// be resolved (nothing there, a folder on the way unreadable).
std::string realPlaceOf(const std::string& path);

// Writes all of `data` to the open file, a write that an interruption cut short resumed: 0, or the
// error that stopped it. A write that takes nothing is ENOSPC, so a file that won't grow never
// keeps the loop going.
int writeAll(int fd, std::string_view data);

// Why the item isn't the effective user's: "belongs to another user" when that user doesn't own
// it; empty when it is ours. What the user owns is the user's whatever its mode, as the desktop's
// Trash clients take a Trash: a umask of 002, or a drive whose modes mean nothing (0777 on NTFS and
// exFAT), makes the user's own Trash and History group- or world-writable. Root is no exception.
std::string_view whyNotOurs(const struct stat& info);

// The same, and "may be written by others" when others, or a group that isn't the user's own
// private group, may write it; empty when it is only ours to write. A home that others may fill is
// trusted by no one, root included; one a umask of 002 made writable by the user's own group is.
std::string_view whyNotOnlyOurs(const struct stat& info);

// Both paths, links followed, reach one file or folder.
bool sameItem(const std::string& a, const std::string& b);

// A walk with fts over the tree at one path, closed when the value goes. With FTS_NOCHDIR it opens
// each folder by its whole path, so a folder swapped for a link meanwhile is followed; without it,
// it moves the process's working folder, which other threads share. It reads and examines a whole
// folder before handing back any of its entries, gives no descriptor of the folder it is in, and
// tells mounts apart by device alone. Good for reading a tree; a walk that changes one, walks two
// side by side or must stop part way into a huge folder goes one folder at a time by descriptor
// instead (FolderChain, AtPath.h).
class TreeWalk {
public:
    // `options` as fts_open takes them (FTS_PHYSICAL, FTS_NOCHDIR, …).
    TreeWalk(const std::string& top, int options);
    ~TreeWalk();
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    // False when the walk could not start.
    explicit operator bool() const { return fts_ != nullptr; }
    // The next entry; null at the end, with errno 0, or when the walk stopped early.
    FTSENT* next() { return ::fts_read(fts_); }
    // Leaves a folder's contents out; for an entry next() just gave.
    void skip(FTSENT* entry) { ::fts_set(fts_, entry, FTS_SKIP); }

private:
    std::string top_;
    FTS* fts_ = nullptr;
};

} // namespace Quandril::Platform
