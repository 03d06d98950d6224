/*
 * Forces what a move wrote onto the disk itself. syncItem checks the file system of the open
 * folder. When fstatfs succeeds and the type isn't fuseMagic, one syncfs covers everything.
 * Otherwise syncEach fsyncs every regular file and folder of the item, and then syncNames fsyncs
 * the holding folder and each folder above it. syncData and syncFolder are single calls. Every
 * failure throws std::system_error carrying errno and the shown name.
 */
#include "QuandrilCore/Platform/Moves/Sync.h"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"

namespace Quandril::Platform {

namespace {

constexpr long fuseMagic = 0x65735546;

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

Descriptor openForSync(int folder, const char* name, int flags)
{
    // O_NONBLOCK keeps a pipe swapped in from blocking the open. O_NOFOLLOW refuses a link in the
    // entry's place.
    return Descriptor(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags));
}

// A file system that can't sync what it holds says EINVAL; it has nothing more to write.
void syncOpen(const Descriptor& fd, const std::string& shown)
{
    if (!fd)
        fail(errno, "can't open " + shown + " to write it to the disk");
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        fail(errno, "the disk didn't take " + shown);
}

// Each file and folder of the tree, folders after what they hold; links and pipes have no data.
void syncEach(int folder, const std::string& name, const std::string& shown)
{
    const auto info = statAt(folder, name);
    if (!info)
        fail(errno, "can't read " + shown);
    if (S_ISREG(info->st_mode))
        return syncOpen(openForSync(folder, name.c_str(), 0), shown);
    if (!S_ISDIR(info->st_mode))
        return;
    FolderChain chain(folder, name, shown);
    // Each frame holds one folder's names and the index of the next name to visit, so the
    // depth-first walk needs no recursion. For a folder a holding file f and folder b, the order
    // is f, then b's entries, then b, then a.
    std::vector<std::pair<std::vector<std::string>, std::size_t>> frames;
    frames.emplace_back(namesIn(chain.fd(), chain.shown()), 0);
    while (!frames.empty()) {
        auto& [names, next] = frames.back();
        if (next == names.size()) {
            syncOpen(openForSync(chain.fd(), ".", O_DIRECTORY), chain.shown());
            frames.pop_back();
            // The bottom frame is the item itself, so the chain is never left above it.
            if (!frames.empty())
                chain.leave();
            continue;
        }
        const std::string entry = names[next++];
        const auto entryInfo = statAt(chain.fd(), entry);
        if (!entryInfo)
            fail(errno, "can't read " + chain.shown(entry));
        if (S_ISREG(entryInfo->st_mode)) {
            syncOpen(openForSync(chain.fd(), entry.c_str(), 0), chain.shown(entry));
        } else if (S_ISDIR(entryInfo->st_mode)) {
            chain.enter(entry);
            frames.emplace_back(namesIn(chain.fd(), chain.shown()), 0);
        }
    }
}

} // namespace

void syncItem(int folder, const std::string& name, const std::string& shown)
{
    const Descriptor open = openForSync(folder, ".", O_DIRECTORY);
    if (!open)
        fail(errno, "can't open the folder of " + shown + " to write it to the disk");
    struct statfs fileSystem {};
    // If fstatfs fails, the code takes the slower per-entry path rather than trusting a syncfs it
    // can't check.
    if (::fstatfs(open.get(), &fileSystem) == 0 && fileSystem.f_type != fuseMagic) {
        if (::syncfs(open.get()) != 0)
            fail(errno, "the disk didn't take " + shown);
        return;
    }
    syncEach(folder, name, shown);
    // Names are synced after contents, so a name on disk never points at data that isn't there
    // yet.
    syncNames(folder, shown);
}

void syncNames(int folder, const std::string& shown)
{
    Descriptor current = openForSync(folder, ".", O_DIRECTORY);
    syncOpen(current, "the folder of " + shown);
    struct stat here {};
    // Without the folder's own identity, the walk can't tell where the mount ends, so only that
    // folder is synced.
    if (::fstat(current.get(), &here) != 0)
        return;
    for (;;) {
        Descriptor above = openForSync(current.get(), "..", O_DIRECTORY);
        struct stat info {};
        // The top of the mount: the folder above is another file system's, or the same folder.
        if (!above || ::fstat(above.get(), &info) != 0 || info.st_dev != here.st_dev || info.st_ino == here.st_ino)
            return;
        syncOpen(above, "a folder above " + shown);
        // Steps up one level; `here` then becomes the new folder's stat for the next comparison.
        current = std::move(above);
        here = info;
    }
}

void syncData(int fd, const std::string& shown)
{
    // This tolerates EINVAL the same way syncOpen does.
    if (::fdatasync(fd) != 0 && errno != EINVAL)
        fail(errno, "the disk didn't take " + shown);
}

void syncFolder(int folder, const std::string& shown)
{
    syncOpen(openForSync(folder, ".", O_DIRECTORY), shown);
}

} // namespace Quandril::Platform
