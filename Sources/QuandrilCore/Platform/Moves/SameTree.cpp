#include <cstring>

#include "QuandrilCore/Platform/FileSystem/Files.h"
#include "QuandrilCore/Platform/Moves/TreeCopy.h"
#include "QuandrilCore/Platform/Work/Stop.h"

// The check of a copy reads both trees again, the copy from its drive: it trusts nothing the copy
// kept in memory. Folders are compared on the walking thread, the bytes of files several at once.

namespace Quandril::Platform {

namespace {

bool sameContent(int leftFolder, const std::string& leftName, int rightFolder, const std::string& rightName)
{
    const Descriptor left = openRegular(leftFolder, leftName), right = openRegular(rightFolder, rightName);
    if (!left || !right)
        return false;
    char* const one = chunkBuffer(0);
    char* const two = chunkBuffer(1);
    for (;;) {
        throwIfStopAsked(workPerMiB, stoppedCopy);
        std::size_t gotOne = 0, gotTwo = 0;
        if (!readFully(left.get(), one, copyChunk, gotOne) || !readFully(right.get(), two, copyChunk, gotTwo))
            return false;
        if (gotOne != gotTwo || std::memcmp(one, two, gotOne) != 0)
            return false;
        if (gotOne == 0)
            return true;
    }
}

// One entry of each tree: the same kind, mode and link text, and for a file the same size; its
// bytes are left to the caller.
bool sameOutline(int leftFolder, const std::string& leftName, const struct stat& a, int rightFolder,
                 const std::string& rightName, const struct stat& b, bool modes)
{
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
        return false;
    if (S_ISLNK(a.st_mode))
        return readLinkAt(leftFolder, leftName, leftName) == readLinkAt(rightFolder, rightName, rightName);
    if (modes && (a.st_mode & 07777) != (b.st_mode & 07777))
        return false;
    return !S_ISREG(a.st_mode) || a.st_size == b.st_size;
}

// The two folders the walk stands in, shared by the comparisons of their files.
struct Sides {
    FolderChain left, right;
    SharedFolder leftHere, rightHere;

    void enter(const std::string& name)
    {
        left.enter(name);
        right.enter(name);
        moved();
    }
    void leave()
    {
        left.leave();
        right.leave();
        moved();
    }
    void moved()
    {
        leftHere.reset();
        rightHere.reset();
    }
    // The bytes of the file `name` on both sides, compared in `batch`.
    void compare(FileBatch& batch, const std::string& name, const struct stat& info)
    {
        if (!leftHere)
            leftHere = batch.share(left.fd(), left.shown());
        if (!rightHere)
            rightHere = batch.share(right.fd(), right.shown());
        batch.add([one = leftHere, two = rightHere, name] { return sameContent(one->get(), name, two->get(), name); },
                  static_cast<std::uint64_t>(info.st_size));
    }
};

} // namespace

bool sameTree(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName, bool modes)
{
    const auto a = statAt(fromFolder, fromName), b = statAt(toFolder, toName);
    if (!a || !b || !sameOutline(fromFolder, fromName, *a, toFolder, toName, *b, modes))
        return false;
    if (S_ISREG(a->st_mode))
        return sameContent(fromFolder, fromName, toFolder, toName);
    if (!S_ISDIR(a->st_mode))
        return true;
    Sides sides { FolderChain(fromFolder, fromName, fromName), FolderChain(toFolder, toName, toName), {}, {} };
    FileBatch batch;
    std::vector<std::pair<std::vector<std::string>, std::size_t>> frames;
    const auto begin = [&] {
        auto names = namesIn(sides.left.fd(), sides.left.shown());
        if (namesIn(sides.right.fd(), sides.right.shown()).size() != names.size())
            return false;
        frames.emplace_back(std::move(names), 0);
        return true;
    };
    if (!begin())
        return false;
    while (!frames.empty()) {
        auto& [names, next] = frames.back();
        if (next == names.size()) {
            frames.pop_back();
            if (!frames.empty())
                sides.leave();
            continue;
        }
        throwIfStopAsked(1, stoppedCopy);
        const std::string entry = names[next++];
        const auto one = statAt(sides.left.fd(), entry), two = statAt(sides.right.fd(), entry);
        if (!one || !two || !sameOutline(sides.left.fd(), entry, *one, sides.right.fd(), entry, *two, modes))
            return false;
        if (S_ISREG(one->st_mode)) {
            sides.compare(batch, entry, *one);
            if (batch.full() && !batch.run())
                return false;
        } else if (S_ISDIR(one->st_mode)) {
            sides.enter(entry);
            if (!begin())
                return false;
        }
    }
    return batch.run();
}

} // namespace Quandril::Platform
