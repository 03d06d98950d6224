#include "QuandrilCore/Platform/Moves/Move.h"

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "QuandrilCore/Platform/Moves/PartialCopy.h"
#include "QuandrilCore/Platform/Moves/RemoveTree.h"
#include "QuandrilCore/Platform/Moves/Sync.h"
#include "QuandrilCore/Platform/Moves/TreeCopy.h"
#include "QuandrilCore/Platform/Work/Stop.h"

// Every step here names an item relative to the open folder that holds it, and every folder is
// entered without following a link, so a folder swapped for a link while a move or copy runs can
// never lead it outside the two trees it works on.

namespace Quandril::Platform {

namespace {

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// Puts back into the original, from the checked copy, whatever a removal that stopped part-way
// took, never replacing anything still there.
void restoreFrom(int copyFolder, const std::string& copyName, int originalFolder, const std::string& originalName,
                 const std::string& shownOriginal, TreeCopy& copier)
{
    const auto info = statAt(copyFolder, copyName);
    if (!info)
        fail(errno, "can't read the copy of " + shownOriginal);
    const auto there = statAt(originalFolder, originalName);
    if (!there) {
        if (errno != ENOENT)
            fail(errno, "can't read " + shownOriginal);
        copier.copy(copyFolder, copyName, originalFolder, originalName, copyName, shownOriginal);
        return;
    }
    if (!S_ISDIR(info->st_mode) || !S_ISDIR(there->st_mode))
        return;
    FolderChain copy(copyFolder, copyName, copyName), original(originalFolder, originalName, shownOriginal);
    struct Frame {
        std::vector<std::string> names;
        std::size_t next = 0;
        struct stat info {};
    };
    std::vector<Frame> frames;
    frames.push_back(Frame { namesIn(copy.fd(), copy.shown()), 0, *info });
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next == frame.names.size()) {
            // Removing entries changed the folder's times; a folder that refused changes needs none.
            try {
                keepOwnerModeTimes(original.fd(), frame.info, original.shown());
            } catch (const std::system_error&) {
            }
            frames.pop_back();
            if (!frames.empty()) {
                copy.leave();
                original.leave();
            }
            continue;
        }
        const std::string entry = frame.names[frame.next++];
        const auto kept = statAt(copy.fd(), entry);
        if (!kept)
            fail(errno, "can't read the copy of " + original.shown(entry));
        const auto left = statAt(original.fd(), entry);
        if (!left) {
            if (errno != ENOENT)
                fail(errno, "can't read " + original.shown(entry));
            copier.copy(copy.fd(), entry, original.fd(), entry, copy.shown(entry), original.shown(entry));
            continue;
        }
        if (S_ISDIR(kept->st_mode) && S_ISDIR(left->st_mode)) {
            copy.enter(entry);
            original.enter(entry);
            frames.push_back(Frame { namesIn(copy.fd(), copy.shown()), 0, *kept });
        }
    }
}

// The original didn't all go: make it whole again from the copy and remove the copy, so the failed
// move leaves things as they were. When that can't be done, both stay and the error says where.
[[noreturn]] void undoHalfRemoval(const Place& from, const Place& to, const std::string& shownFrom,
                                  const std::string& shownTo, int error)
{
    // Making the original whole again must finish, stop or no stop.
    const StopInForce finishing({});
    bool whole = false;
    try {
        TreeCopy copier;
        restoreFrom(to.folder.get(), to.name, from.folder.get(), from.name, shownFrom, copier);
        whole = sameTree(from.folder.get(), from.name, to.folder.get(), to.name, true);
    } catch (const std::system_error&) {
    }
    if (!whole)
        fail(error,
             "copied " + shownFrom + " to " + shownTo
                 + " but couldn't remove the original, nor make it whole "
                   "again; the whole item is at "
                 + shownTo + " and part of it is still at " + shownFrom);
    // The copy is our own, read-only folders and all.
    if (!removeTree(to.folder.get(), to.name, { .ownCopy = true }).gone())
        fail(error,
             "couldn't remove " + shownFrom
                 + " after copying it, so it stays whole where it was, and "
                   "couldn't remove the copy at "
                 + shownTo);
    fail(error, "couldn't remove " + shownFrom + " after copying it, so it stays whole where it was");
}

void moveByClaimingTarget(const Place& from, const Place& to, const std::string& shownFrom, const std::string& shownTo);

void moveAcrossDevices(const Place& from, const Place& to, const std::string& shownFrom, const std::string& shownTo)
{
    if (statAt(to.folder.get(), to.name))
        fail(EEXIST, shownTo + " already exists");
    reclaimPartialsAt(to.folder.get(), true);
    HeldPartial held(to);
    const Place partial { Descriptor(::fcntl(to.folder.get(), F_DUPFD_CLOEXEC, 0)), held.name() };
    if (!partial.folder)
        fail(errno, "can't move " + shownFrom + " to " + shownTo);
    const std::string shownPartial = parentOf(shownTo) + "/" + partial.name;
    TreeCopy copier;
    bool verified = false;
    try {
        copier.copy(from.folder.get(), from.name, partial.folder.get(), partial.name, shownFrom, shownPartial);
        // On the disk before it counts: the original goes once the copy holds.
        syncItem(partial.folder.get(), partial.name, shownPartial);
        verified = sameTree(from.folder.get(), from.name, partial.folder.get(), partial.name, true);
    } catch (const std::system_error&) {
        // The top item is made first, so anything made at all is this copy's own.
        if (copier.madeAny)
            held.discard();
        else
            held.disown();
        throw;
    }
    if (!verified) {
        held.discard();
        fail(EIO, "the copy of " + shownFrom + " at " + shownTo + " differs from the original");
    }
    const int error = renameNoReplaceAt(partial.folder.get(), partial.name, to.folder.get(), to.name);
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        try {
            moveByClaimingTarget(partial, to, shownPartial, shownTo);
        } catch (const std::system_error&) {
            held.discard();
            throw;
        }
    } else if (error != 0) {
        held.discard();
        fail(error, error == EEXIST ? shownTo + " already exists" : "can't move " + shownFrom + " to " + shownTo);
    }
    // The copy's new name is on the disk too before the original goes; a disk that won't take it
    // keeps the original and loses our copy.
    try {
        syncNames(to.folder.get(), shownTo);
    } catch (const std::system_error&) {
        removeTree(to.folder.get(), to.name, { .ownCopy = true });
        throw;
    }
    if (const int removal = removeTreeAt(from.folder.get(), from.name))
        undoHalfRemoval(from, to, shownFrom, shownTo, removal);
}

// For file systems that refuse the no-replace flag: claim the target name first, then move onto the claim.
void moveByClaimingTarget(const Place& from, const Place& to, const std::string& shownFrom, const std::string& shownTo)
{
    const int fromFolder = from.folder.get(), toFolder = to.folder.get();
    const auto info = statAt(fromFolder, from.name);
    if (!info)
        fail(errno, "can't move " + shownFrom);
    const bool folder = S_ISDIR(info->st_mode);
    if (!folder) {
        // A second name made with link() cannot replace anything; the first is then removed.
        if (::linkat(fromFolder, from.name.c_str(), toFolder, to.name.c_str(), 0) == 0) {
            if (::unlinkat(fromFolder, from.name.c_str(), 0) != 0) {
                const int error = errno;
                ::unlinkat(toFolder, to.name.c_str(), 0);
                fail(error, "can't move " + shownFrom);
            }
            return;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
            fail(errno, "can't move " + shownFrom + " to " + shownTo);
    }
    bool claimed = false;
    if (folder) {
        claimed = ::mkdirat(toFolder, to.name.c_str(), 0700) == 0;
    } else {
        Descriptor claim(
            ::openat(toFolder, to.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        claimed = claim && claim.close() == 0;
    }
    if (!claimed)
        fail(errno, "can't move " + shownFrom + " to " + shownTo);
    if (::renameat(fromFolder, from.name.c_str(), toFolder, to.name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(toFolder, to.name.c_str(), folder ? AT_REMOVEDIR : 0);
        if (error == EXDEV)
            return moveAcrossDevices(from, to, shownFrom, shownTo);
        fail(error, "can't move " + shownFrom + " to " + shownTo);
    }
}

} // namespace

bool isClaimFor(const std::string& claim, const std::string& item)
{
    struct stat made {};
    struct stat original {};
    if (::lstat(claim.c_str(), &made) != 0 || ::lstat(item.c_str(), &original) != 0
        || (made.st_dev == original.st_dev && made.st_ino == original.st_ino))
        return false;
    if (!S_ISDIR(original.st_mode))
        return S_ISREG(made.st_mode) && made.st_size == 0;
    if (!S_ISDIR(made.st_mode))
        return false;
    // One entry is enough to tell: a folder the item was renamed onto may be huge.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(claim.c_str()), ::closedir);
    if (!folder)
        return false;
    while (const dirent* entry = ::readdir(folder.get()))
        if (std::string_view name = entry->d_name; name != "." && name != "..")
            return false;
    return true;
}

void copyNoReplace(const std::string& from, const std::string& to)
{
    const Place source = placeOf(from), target = placeOf(to);
    TreeCopy copier;
    copier.copy(source.folder.get(), source.name, target.folder.get(), target.name, from, to);
    syncItem(target.folder.get(), target.name, to);
}

bool sameTree(const std::string& original, const std::string& copy, bool modes)
{
    const Place left = placeOf(original), right = placeOf(copy);
    return sameTree(left.folder.get(), left.name, right.folder.get(), right.name, modes);
}

void moveNoReplace(const std::string& from, const std::string& to)
{
    const Place source = placeOf(from), target = placeOf(to);
    const int error = renameNoReplaceAt(source.folder.get(), source.name, target.folder.get(), target.name);
    if (error == 0)
        return;
    if (error == EXDEV)
        return moveAcrossDevices(source, target, from, to);
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return moveByClaimingTarget(source, target, from, to);
    if (error == EEXIST)
        fail(error, to + " already exists");
    fail(error, "can't move " + from + " to " + to);
}

} // namespace Quandril::Platform
