#include "QuandrilCore/Platform/Trash/TrashReservation.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Platform/Basics/Token.h"
#include "QuandrilCore/Platform/Trash/Trash.h"

namespace Quandril::Platform {

namespace {

constexpr std::string_view prefix = ".gorrin-reserving-";
constexpr std::string_view lockEnding = ".lock";
constexpr std::string_view recordEnding = ".trashinfo";
// After the prefix: a token, "-", the digest of the record's name, "-", that of its name and bytes.
constexpr std::size_t tokenSize = 36, nameDigestSize = 16, bytesDigestSize = 32;
constexpr std::size_t nameDigestAt = prefix.size() + tokenSize + 1;
constexpr std::size_t bytesDigestAt = nameDigestAt + nameDigestSize + 1;
// A record is a few lines; anything much larger is none of ours.
constexpr std::size_t largestRecord = 64 * 1024;

bool isHex(std::string_view text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool isTokenText(std::string_view text)
{
    constexpr std::string_view shape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (text.size() != shape.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (shape[i] == '-' ? text[i] != '-' : !isHex(text.substr(i, 1)))
            return false;
    }
    return true;
}

// The first `size` hexadecimal digits of the SHA-256 digest of `data`.
std::string digest(std::string_view data, std::size_t size)
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), value, &length, EVP_sha256(), nullptr) != 1)
        return std::string(size, '-'); // matches no name of ours
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length && text.size() < size; ++i) {
        text.push_back(hex[value[i] >> 4]);
        text.push_back(hex[value[i] & 0x0F]);
    }
    return text;
}

std::string nameDigest(std::string_view recordName)
{
    return digest(recordName, nameDigestSize);
}

std::string bytesDigest(std::string_view recordName, std::string_view record)
{
    return digest(std::string(recordName) + "\n" + std::string(record), bytesDigestSize);
}

bool sameFile(int folder, const std::string& name, int fd)
{
    struct stat open {};
    const auto named = statAt(folder, name);
    return named && ::fstat(fd, &open) == 0 && named->st_dev == open.st_dev && named->st_ino == open.st_ino;
}

// A plain file of this user with no other name, of at most `largest` bytes, opened without
// following a link or waiting on a pipe.
Descriptor openOwnFile(int folder, const std::string& name, std::size_t largest, struct stat& info)
{
    Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
        || info.st_uid != ::geteuid() || static_cast<std::size_t>(info.st_size) > largest)
        return {};
    return fd;
}

// All of an open file of `size` bytes, or nothing.
std::optional<std::string> contents(int fd, std::size_t size)
{
    std::string text(size, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return text;
}

// What a kill or a power cut at the record's write leaves: the record made, none of its bytes
// written (or written only as zeros by a disk that lost them). No client reads anything in it.
bool neverFilled(std::string_view bytes)
{
    return bytes.find_first_not_of('\0') == std::string_view::npos;
}

// Whether the record was made with the lock's last naming (the move renames its lock to name the
// record right before it makes the record), not by a client that took the name since and has yet
// to write what it made: an empty record tells whose it is by that alone. Proved only by times finer
// than a second: a record of ours is made a moment after the naming, never before it (a twentieth of
// a second allows for a busy machine), while another client comes only after ours was killed and it
// had started (trash-put a tenth of a second at the least). A file system that keeps whole seconds
// (FAT keeps two) can't tell them apart, and a record not proved ours is left.
bool madeWithLock(const struct stat& record, const struct stat& lock)
{
    constexpr long window = 50'000'000; // nanoseconds
    constexpr long second = 1'000'000'000;
    if (record.st_ctim.tv_nsec == 0 && lock.st_ctim.tv_nsec == 0)
        return false;
    const time_t seconds = record.st_ctim.tv_sec - lock.st_ctim.tv_sec;
    if (seconds < 0 || seconds > 1)
        return false;
    const long after = static_cast<long>(seconds) * second + record.st_ctim.tv_nsec - lock.st_ctim.tv_nsec;
    return after >= 0 && after <= window;
}

// The record `record` a dead move's lock names, when its item never arrived and the record still
// holds exactly what that move wrote, or was never filled since the move made it: another client
// may have written its own under the name since, or be about to.
void takeLeftRecord(int files, int info, const std::string& record, std::string_view written,
                    const struct stat& lockInfo)
{
    const std::string item = record.substr(0, record.size() - recordEnding.size());
    // Something under the item's name, or what can't be examined, is the item that arrived.
    if (statAt(files, item) || (errno != ENOENT && errno != ENAMETOOLONG))
        return;
    struct stat recordInfo {};
    const Descriptor fd = openOwnFile(info, record, largestRecord, recordInfo);
    if (!fd)
        return;
    const auto bytes = contents(fd.get(), static_cast<std::size_t>(recordInfo.st_size));
    if (bytes && ((neverFilled(*bytes) && madeWithLock(recordInfo, lockInfo)) || bytesDigest(record, *bytes) == written)
        && sameFile(info, record, fd.get()))
        ::unlinkat(info, record.c_str(), 0);
}

// The tokens of this process's own reservations while they live. A reclaim leaves them even where
// a file system's locks don't tell one descriptor of a process from another (flock over NFS locks
// for the whole process).
struct LiveTokens {
    std::mutex lock;
    std::set<std::string, std::less<>> tokens;

    void add(const std::string& token)
    {
        const std::lock_guard guard(lock);
        tokens.insert(token);
    }
    void remove(const std::string& token)
    {
        const std::lock_guard guard(lock);
        tokens.erase(token);
    }
    bool holds(std::string_view token)
    {
        const std::lock_guard guard(lock);
        return tokens.contains(token);
    }
};

LiveTokens& liveTokens()
{
    static LiveTokens live;
    return live;
}

// The newest TrashReclaimScope, and the Trash folders reclaimed since it began.
struct ReclaimRuns {
    std::mutex lock;
    unsigned living = 0;
    std::uint64_t newest = 0;
    std::map<std::string, std::uint64_t, std::less<>> reclaimedIn;
};

ReclaimRuns& reclaimRuns()
{
    static ReclaimRuns runs;
    return runs;
}

} // namespace

TrashReservation::TrashReservation(int info)
    : folder_(::fcntl(info, F_DUPFD_CLOEXEC, 0))
{
}

bool TrashReservation::make(const std::string& identity)
{
    for (int tries = 0; tries < 16; ++tries) {
        token_ = Token::random().text();
        liveTokens().add(token_);
        const auto drop = [&] { liveTokens().remove(token_); };
        std::string candidate = std::string(prefix) + token_ + "-" + identity + std::string(lockEnding);
        Descriptor lock(
            ::openat(folder_.get(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock) {
            const int error = errno;
            drop();
            if (error == EEXIST)
                continue;
            return false;
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            drop();
            // Another process's reclaim took it the moment it appeared, and removes it.
            if (error == EWOULDBLOCK)
                continue;
            ::unlinkat(folder_.get(), candidate.c_str(), 0);
            return false;
        }
        if (!sameFile(folder_.get(), candidate, lock.get())) {
            drop();
            continue;
        }
        lock_ = std::move(lock);
        name_ = std::move(candidate);
        return true;
    }
    return false;
}

void TrashReservation::names(const std::string& recordName, std::string_view record)
{
    if (!folder_)
        return;
    const std::string identity = nameDigest(recordName) + "-" + bytesDigest(recordName, record);
    if (lock_) {
        const std::string renamed = std::string(prefix) + token_ + "-" + identity + std::string(lockEnding);
        // Renamed, the lock stays held: no reclaim judges it in between.
        if (renamed == name_ || renameNoReplaceAt(folder_.get(), name_, folder_.get(), renamed) == 0) {
            name_ = renamed;
            return;
        }
        release();
    }
    make(identity);
}

void TrashReservation::release()
{
    // Removed while still held, so no reclaim judges it in between.
    if (lock_ && sameFile(folder_.get(), name_, lock_.get()))
        ::unlinkat(folder_.get(), name_.c_str(), 0);
    if (lock_)
        liveTokens().remove(token_);
    lock_.close();
    lock_ = Descriptor();
}

bool isReservationName(std::string_view name)
{
    return name.size() == bytesDigestAt + bytesDigestSize + lockEnding.size() && name.starts_with(prefix)
        && name.ends_with(lockEnding) && isTokenText(name.substr(prefix.size(), tokenSize))
        && name[nameDigestAt - 1] == '-' && name[bytesDigestAt - 1] == '-'
        && isHex(name.substr(nameDigestAt, nameDigestSize)) && isHex(name.substr(bytesDigestAt, bytesDigestSize));
}

void reclaimTrashReservations(int files, int info)
{
    std::vector<std::string> names;
    try {
        names = namesIn(info, "the Trash's records");
    } catch (const std::system_error&) {
        return;
    }
    // The records by the digest of their names, worked out once a dead move's lock is found.
    std::optional<std::multimap<std::string, std::string, std::less<>>> records;
    for (const auto& name : names) {
        if (!isReservationName(name))
            continue;
        if (liveTokens().holds(std::string_view(name).substr(prefix.size(), tokenSize)))
            continue;
        struct stat lockInfo {};
        const Descriptor lock = openOwnFile(info, name, 0, lockInfo);
        // A running move holds its lock.
        if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (!records) {
            records.emplace();
            for (const auto& record : names)
                if (record.size() > recordEnding.size() && record.ends_with(recordEnding))
                    records->emplace(nameDigest(record), record);
        }
        const auto [first, last] = records->equal_range(std::string_view(name).substr(nameDigestAt, nameDigestSize));
        for (auto at = first; at != last; ++at)
            takeLeftRecord(files, info, at->second, std::string_view(name).substr(bytesDigestAt, bytesDigestSize),
                           lockInfo);
        if (sameFile(info, name, lock.get()))
            ::unlinkat(info, name.c_str(), 0);
    }
}

TrashReclaimScope::TrashReclaimScope()
{
    auto& runs = reclaimRuns();
    const std::lock_guard guard(runs.lock);
    ++runs.living;
    ++runs.newest;
}

TrashReclaimScope::~TrashReclaimScope()
{
    auto& runs = reclaimRuns();
    const std::lock_guard guard(runs.lock);
    if (--runs.living == 0)
        runs.reclaimedIn.clear();
}

bool trashReclaimDue(const std::string& trash)
{
    auto& runs = reclaimRuns();
    const std::lock_guard guard(runs.lock);
    if (runs.living == 0)
        return true;
    auto [at, fresh] = runs.reclaimedIn.try_emplace(trash, runs.newest);
    if (!fresh && at->second == runs.newest)
        return false;
    at->second = runs.newest;
    return true;
}

} // namespace Quandril::Platform
