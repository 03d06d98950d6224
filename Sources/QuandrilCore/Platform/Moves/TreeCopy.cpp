#include "QuandrilCore/Platform/Moves/TreeCopy.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/Work/Stop.h"

// Every step here names an item relative to the open folder that holds it, and every folder is
// entered without following a link, so a folder swapped for a link while a copy runs can never lead
// it outside the two trees it works on.

namespace Quandril::Platform {

namespace {

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// The folder that holds the item `names` leads to from the folder `top` inside `folder`, never
// through a link.
Descriptor holderOf(int folder, const std::string& top, const std::vector<std::string>& names)
{
    Descriptor current(::openat(folder, top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (std::size_t i = 0; current && i + 1 < names.size(); ++i)
        current = Descriptor(::openat(current.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return current;
}

// How much a copy writes before it asks the disk to start on it.
constexpr off_t writeBackEvery = 8 << 20;

// Starts the disk writing what the copy just wrote, without waiting: a copy of many files then
// reaches the disk while it runs, and the sync after it finds little left. Only a hint; where it
// isn't taken the sync writes all the same.
void startWriteBack(int fd, off_t from, off_t to)
{
    if (to > from)
        (void)::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

// Copies the bytes of one open file to another, its holes left as holes: a sparse file takes no
// more room in its copy than it does where it is, so a drive with room for what it holds never
// fills up with zeros.
void copyData(int in, int out, const std::string& shownFrom, const std::string& shownTo)
{
    char* const buffer = chunkBuffer(0);
    off_t at = 0, written = 0;
    for (;;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // nothing but a hole up to the end
        const off_t hole = data < 0 ? -1 : ::lseek(in, data, SEEK_HOLE);
        // Finding the hole moved the reading offset there.
        if (hole < 0 || ::lseek(in, data, SEEK_SET) < 0 || ::lseek(out, data, SEEK_SET) < 0)
            fail(errno, "can't read " + shownFrom);
        for (at = data; at < hole;) {
            throwIfStopAsked(workPerMiB, stoppedCopy);
            std::size_t got = 0;
            const auto want = static_cast<std::size_t>(std::min<off_t>(hole - at, off_t(copyChunk)));
            if (!readFully(in, buffer, want, got))
                fail(errno, "can't read " + shownFrom);
            if (got == 0)
                break; // it shrank meanwhile
            if (const int error = writeAll(out, std::string_view(buffer, got)))
                fail(error, "can't write " + shownTo);
            at += off_t(got);
            if (at - written >= writeBackEvery) {
                startWriteBack(out, written, at);
                written = at;
            }
        }
        if (at < hole)
            break;
    }
    startWriteBack(out, written, at);
    // The hole at the end has no data to write, only a length.
    const off_t end = ::lseek(in, 0, SEEK_END);
    if (end < 0 || ::ftruncate(out, std::max(end, at)) != 0)
        fail(errno, "can't write " + shownTo);
}

// One regular file copied whole under a new name, never replacing anything; `made` once the copy's
// name is taken.
void copyRegular(int from, const std::string& name, int to, const std::string& toName, const struct stat& info,
                 const std::string& shownFrom, const std::string& shownTo, bool& made)
{
    const Descriptor in = openRegular(from, name);
    if (!in)
        fail(errno, "can't read " + shownFrom);
    Descriptor out(::openat(to, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        fail(errno, "can't make " + shownTo);
    made = true;
    copyData(in.get(), out.get(), shownFrom, shownTo);
    keepOwnerModeTimes(out.get(), info, shownTo);
    if (out.close() != 0)
        fail(errno, "can't write " + shownTo);
}

} // namespace

char* chunkBuffer(int which)
{
    thread_local std::unique_ptr<char[]> buffers[2];
    auto& buffer = buffers[which];
    if (!buffer)
        buffer.reset(new char[copyChunk]);
    return buffer.get();
}

bool readFully(int fd, char* data, std::size_t size, std::size_t& got)
{
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

Descriptor openRegular(int folder, const std::string& name)
{
    Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        errno = EINVAL;
        return Descriptor {};
    }
    return fd;
}

void keepOwnerModeTimes(int fd, const struct stat& info, const std::string& shown)
{
    // Owner first: changing it clears set-id bits that the mode then restores.
    (void)::fchown(fd, info.st_uid, info.st_gid);
    if (::fchmod(fd, info.st_mode & 07777) != 0)
        fail(errno, "can't set the mode of " + shown);
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    if (::futimens(fd, times) != 0)
        fail(errno, "can't set the times of " + shown);
}

void TreeCopy::copy(int from, const std::string& name, int to, const std::string& toName, const std::string& shownFrom,
                    const std::string& shownTo)
{
    relative_.clear();
    hardLinks_.clear();
    const auto info = statAt(from, name);
    if (!info)
        fail(errno, "can't read " + shownFrom);
    try {
        if (S_ISDIR(info->st_mode))
            copyFolder(from, name, to, toName, *info, shownFrom, shownTo);
        else
            copyLeaf(from, name, to, toName, *info, shownFrom, shownTo);
    } catch (...) {
        batch_.drop();
        sourceHere_.reset();
        copyHere_.reset();
        throw;
    }
}

const SharedFolder& TreeCopy::here(SharedFolder& shared, int folder, const std::string& shown)
{
    if (!shared)
        shared = batch_.share(folder, shown);
    return shared;
}

void TreeCopy::copyFolder(int from, const std::string& name, int to, const std::string& toName, const struct stat& info,
                          const std::string& shownFrom, const std::string& shownTo)
{
    if (::mkdirat(to, toName.c_str(), 0700) != 0)
        fail(errno, "can't make " + shownTo);
    madeAny = true;
    copyTop_ = { to, toName };
    FolderChain source(from, name, shownFrom), copy(to, toName, shownTo);
    struct Frame {
        std::vector<std::string> names;
        std::size_t next = 0;
        struct stat info {};
    };
    std::vector<Frame> frames;
    frames.push_back(Frame { namesIn(source.fd(), source.shown()), 0, info });
    const auto moved = [this] {
        sourceHere_.reset();
        copyHere_.reset();
    };
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next < frame.names.size()) {
            throwIfStopAsked(1, stoppedCopy);
            const std::string entry = frame.names[frame.next++];
            const auto entryInfo = statAt(source.fd(), entry);
            if (!entryInfo)
                fail(errno, "can't read " + source.shown(entry));
            if (!S_ISDIR(entryInfo->st_mode)) {
                relative_ = copy.names();
                relative_.push_back(entry);
                copyLeaf(source.fd(), entry, copy.fd(), entry, *entryInfo, source.shown(entry), copy.shown(entry));
                continue;
            }
            if (::mkdirat(copy.fd(), entry.c_str(), 0700) != 0)
                fail(errno, "can't make " + copy.shown(entry));
            source.enter(entry);
            copy.enter(entry);
            moved();
            frames.push_back(Frame { namesIn(source.fd(), source.shown()), 0, *entryInfo });
            continue;
        }
        // Set once its files are written: adding entries changes a folder's times, and a read-only
        // mode would stop the filling.
        batch_.then([folder = here(copyHere_, copy.fd(), copy.shown()), info = frame.info, shown = copy.shown()] {
            keepOwnerModeTimes(folder->get(), info, shown);
        });
        frames.pop_back();
        if (!frames.empty()) {
            source.leave();
            copy.leave();
            moved();
        }
        if (batch_.full())
            batch_.run();
    }
    batch_.run();
    moved();
    relative_.clear();
}

void TreeCopy::copyLeaf(int from, const std::string& name, int to, const std::string& toName, const struct stat& info,
                        const std::string& shownFrom, const std::string& shownTo)
{
    if (S_ISLNK(info.st_mode)) {
        if (::symlinkat(readLinkAt(from, name, shownFrom).c_str(), to, toName.c_str()) != 0)
            fail(errno, "can't make the link " + shownTo);
        madeAny = true;
        (void)::fchownat(to, toName.c_str(), info.st_uid, info.st_gid, AT_SYMLINK_NOFOLLOW);
        const struct timespec times[2] = { info.st_atim, info.st_mtim };
        (void)::utimensat(to, toName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else if (S_ISREG(info.st_mode)) {
        copyFile(from, name, to, toName, info, shownFrom, shownTo);
    } else if (S_ISFIFO(info.st_mode)) {
        if (::mkfifoat(to, toName.c_str(), 0600) != 0)
            fail(errno, "can't make " + shownTo);
        madeAny = true;
        (void)::fchownat(to, toName.c_str(), info.st_uid, info.st_gid, AT_SYMLINK_NOFOLLOW);
        if (::fchmodat(to, toName.c_str(), info.st_mode & 07777, 0) != 0)
            fail(errno, "can't set the mode of " + shownTo);
        const struct timespec times[2] = { info.st_atim, info.st_mtim };
        if (::utimensat(to, toName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            fail(errno, "can't set the times of " + shownTo);
    } else {
        fail(ENOTSUP, "can't copy the special file " + shownFrom);
    }
}

void TreeCopy::copyFile(int from, const std::string& name, int to, const std::string& toName, const struct stat& info,
                        const std::string& shownFrom, const std::string& shownTo)
{
    const bool inside = !relative_.empty();
    if (!inside)
        return copyRegular(from, name, to, toName, info, shownFrom, shownTo, madeAny);
    const auto key = std::make_pair(info.st_dev, info.st_ino);
    if (info.st_nlink > 1) {
        if (auto earlier = hardLinks_.find(key); earlier != hardLinks_.end()) {
            // A second name for a file whose copy may still be in the works: given once it is whole.
            batch_.then(
                [top = copyTop_, names = earlier->second, folder = here(copyHere_, to, shownTo), toName, shownTo] {
                    const Descriptor holder = holderOf(top.first, top.second, names);
                    if (!holder || ::linkat(holder.get(), names.back().c_str(), folder->get(), toName.c_str(), 0) != 0)
                        fail(errno, "can't make " + shownTo);
                });
            return;
        }
        hardLinks_.emplace(key, relative_);
    }
    batch_.add(
        [source = here(sourceHere_, from, shownFrom), copy = here(copyHere_, to, shownTo), name, toName, info,
         shownFrom, shownTo] {
            bool made = false;
            copyRegular(source->get(), name, copy->get(), toName, info, shownFrom, shownTo, made);
            return true;
        },
        static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
    if (batch_.full())
        batch_.run();
}

} // namespace Quandril::Platform
