/*
 * A LiveFileOps subclass for tests in which each override first calls enter(). enter() logs the
 * call, runs the registered hooks, then throws any planted std::system_error; only if nothing
 * throws does the real operation run. A planted failure matches by overall 1-based position or by
 * position among calls of one kind, and failAll makes every call of a kind throw. After a real
 * copy, damageCopies may shorten, flip a byte in or delete the first regular file of the copy.
 * occupyBeforeMove writes a file at the k-th move's destination just before it. runAsAdmin records
 * each shell line and turns a planted failure into a false answer.
 */
#include "Support/FaultyFileOps.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Machine/Mac.h"
#include "QuandrilCore/Platform/Work/Process.h"
#include "Support/FakeMachine.h"

namespace Quandril::Testing {

namespace {

namespace fs = std::filesystem;

// The first regular file of the copy (the copy itself when it is one), in name order; with
// `needsBytes`, the first that is not empty.
std::optional<std::string> firstFile(const std::string& path, bool needsBytes)
{
    // lstat, so a symbolic link is never followed or returned.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    if (S_ISREG(info.st_mode))
        return (!needsBytes || info.st_size > 0) ? std::optional(path) : std::nullopt;
    // Links, devices and other non-regular, non-folder items yield nothing.
    if (!S_ISDIR(info.st_mode))
        return std::nullopt;
    std::vector<std::string> names;
    std::error_code error;
    // An unreadable folder simply lists no names.
    for (const auto& entry : fs::directory_iterator(path, error))
        names.push_back(entry.path().filename().string());
    // Name order makes the choice repeatable, e.g. "a/z" is found before "b".
    std::sort(names.begin(), names.end());
    // Depth first: the first name in order that holds a match wins, searching inside folders.
    for (const auto& name : names)
        if (auto found = firstFile(path + "/" + name, needsBytes))
            return found;
    return std::nullopt;
}

// Changes a file's bytes but keeps its times, so only a look at the contents can tell.
void damage(const std::string& file, FaultyFileOps::CopyFault fault)
{
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0)
        return;
    if (fault == FaultyFileOps::CopyFault::missingFile) {
        ::unlink(file.c_str());
        return;
    }
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    // Opening for writing fails on a read-only copy; the retry below runs with the owner's write
    // bit added.
    if (fd < 0) {
        // A read-only copy: make it writable for the damage, then give the mode back.
        ::chmod(file.c_str(), info.st_mode | S_IWUSR);
        damage(file, fault);
        ::chmod(file.c_str(), info.st_mode & 07777);
        return;
    }
    if (fault == FaultyFileOps::CopyFault::shortFile) {
        (void)::ftruncate(fd, info.st_size - 1);
    } else {
        // For a 10-byte file the byte at offset 5 is inverted; XOR with 0xFF flips all its bits.
        // An empty file reads nothing and is left unchanged.
        const off_t middle = info.st_size / 2;
        unsigned char byte = 0;
        if (::pread(fd, &byte, 1, middle) == 1) {
            byte ^= 0xFF;
            (void)::pwrite(fd, &byte, 1, middle);
        }
    }
    // The times read before the damage are put back, so size checks, time checks, or both, cannot
    // reveal it.
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    (void)::futimens(fd, times);
    ::close(fd);
}

} // namespace

std::string_view name(FileOp op)
{
    // Indexed by enum value, so the order must match FileOp's declaration, with one name per
    // enumerator.
    static constexpr std::array<std::string_view, 9> names { "trash",        "remove",     "moveNoReplace",
                                                             "createFolder", "createLink", "copy",
                                                             "runAsAdmin",   "removeLink", "removeFolder" };
    return names[static_cast<std::size_t>(op)];
}

FaultyFileOps& FaultyFileOps::failAt(int k, std::optional<FileOp> only, int error)
{
    // Several failures may be planted; enter checks each.
    failures_.push_back({ k, only, error });
    return *this;
}

FaultyFileOps& FaultyFileOps::failAll(FileOp op, int error)
{
    alwaysFailing_.emplace_back(op, error);
    return *this;
}

FaultyFileOps& FaultyFileOps::damageCopies(CopyFault fault)
{
    copyFault_ = fault;
    return *this;
}

FaultyFileOps& FaultyFileOps::occupyBeforeMove(int k, std::string content)
{
    occupied_.emplace_back(k, std::move(content));
    return *this;
}

FaultyFileOps& FaultyFileOps::before(Hook hook)
{
    hooks_.push_back(std::move(hook));
    return *this;
}

FaultyFileOps& FaultyFileOps::adminAnswer(bool execute)
{
    adminExecutes_ = execute;
    return *this;
}

int FaultyFileOps::count(FileOp op) const
{
    return static_cast<int>(
        std::count_if(calls_.begin(), calls_.end(), [op](const FileOpCall& call) { return call.op == op; }));
}

void FaultyFileOps::enter(FileOp op, const std::string& first, const std::string& second)
{
    calls_.push_back({ op, first, second });
    // Both counts include the call just logged, so the first call has position 1.
    const int position = static_cast<int>(calls_.size());
    const int ofKind = count(op);
    // Hooks run before planted failures, so they also see calls that are about to fail, as
    // stoppingAfter relies on.
    for (const auto& hook : hooks_)
        hook(calls_.back(), position);
    const auto planted = [&](int error) {
        throw std::system_error(error, std::generic_category(),
                                "planted failure of " + std::string(name(op)) + " " + first);
    };
    for (const auto& failure : failures_) {
        // e.g. failAt(2, FileOp::copy) hits the second copy whatever ran in between, while
        // failAt(3) hits the third call of any kind.
        const bool hit = failure.only ? (*failure.only == op && failure.k == ofKind) : failure.k == position;
        if (hit)
            planted(failure.error);
    }
    // Checked after the positional failures; either way the throw comes before the real operation.
    for (const auto& [kind, error] : alwaysFailing_)
        if (kind == op)
            planted(error);
}

std::string FaultyFileOps::trash(const Mac& mac, const std::string& path, const Reserved& reserved)
{
    enter(FileOp::trash, path);
    // The real operation runs only when enter did not throw.
    return LiveFileOps::trash(mac, path, reserved);
}

std::int64_t FaultyFileOps::remove(const std::string& path)
{
    enter(FileOp::remove, path);
    return LiveFileOps::remove(path);
}

void FaultyFileOps::moveNoReplace(const std::string& from, const std::string& to)
{
    enter(FileOp::moveNoReplace, from, to);
    // Includes this move, since enter has already logged it.
    const int move = count(FileOp::moveNoReplace);
    for (const auto& [k, content] : occupied_) {
        struct stat info {};
        // The file is written only if the destination is empty, so the real move then finds it
        // occupied.
        if (k == move && ::lstat(to.c_str(), &info) != 0)
            writeFile(to, content);
    }
    LiveFileOps::moveNoReplace(from, to);
}

void FaultyFileOps::createFolder(const std::string& path)
{
    enter(FileOp::createFolder, path);
    LiveFileOps::createFolder(path);
}

void FaultyFileOps::createLink(const std::string& at, const std::string& target)
{
    enter(FileOp::createLink, at, target);
    LiveFileOps::createLink(at, target);
}

void FaultyFileOps::copy(const std::string& from, const std::string& to)
{
    enter(FileOp::copy, from, to);
    LiveFileOps::copy(from, to);
    if (copyFault_ == CopyFault::none)
        return;
    // A missing file can be any file; shortening or flipping needs one with bytes. When none
    // qualifies the copy is left intact.
    if (auto file = firstFile(to, copyFault_ != CopyFault::missingFile))
        damage(*file, copyFault_);
}

bool FaultyFileOps::runAsAdmin(const Mac& mac, const std::vector<std::vector<std::string>>& commands)
{
    (void)mac;
    // Recorded before enter, so adminLines also holds lines whose call was made to fail.
    const std::string line = adminShellLine(commands);
    adminLines_.push_back(line);
    try {
        enter(FileOp::runAsAdmin, line);
    } catch (const std::system_error&) {
        // A privileged run reports failure, as a refused password does.
        return false;
    }
    // true only after adminAnswer(true), with at least one command and a successful run by /bin/sh
    // as the current user.
    return adminExecutes_ && !commands.empty() && Platform::runToEnd("/bin/sh", { "-c", line });
}

void FaultyFileOps::removeLink(const std::string& path)
{
    enter(FileOp::removeLink, path);
    LiveFileOps::removeLink(path);
}

void FaultyFileOps::removeFolder(const std::string& path)
{
    enter(FileOp::removeFolder, path);
    LiveFileOps::removeFolder(path);
}

} // namespace Quandril::Testing
