// A run's lock on History's own file, and the runs History names that had no marker: their lines
// found by looking through History once, then through what each later look finds added.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/History/CleanerJournal.h"
#include "QuandrilCore/Cleaning/History/HistoryRuns.h"

namespace Quandril::CleanerJournal {

namespace {

// The byte a run's lock lies on: its token read as a number, put past 2^62, where no History
// reaches and no other lock on the file lies.
off_t lockOffset(std::string_view token)
{
    std::uint64_t value = 0;
    const char* last = token.data() + token.size();
    if (const auto [end, error] = std::from_chars(token.data(), last, value, 16); error != std::errc() || end != last) {
        value = 14695981039346656037ull; // FNV-1a of a token of another form
        for (const char c : token) {
            value ^= static_cast<unsigned char>(c);
            value *= 1099511628211ull;
        }
    }
    return static_cast<off_t>((std::uint64_t(1) << 62) | (value >> 2));
}

Platform::Descriptor locked(const Mac& mac, std::string_view token, bool settling)
{
    // A settler's lock shuts out the run's and other settlers'; the run's needs only to be read.
    Platform::Descriptor fd(::open(History::path(mac).c_str(),
                                   (settling ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    struct flock lock {};
    lock.l_type = settling ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockOffset(token);
    lock.l_len = 1;
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0)
        return {};
    return fd;
}

// How far this process has looked through a History file, and the lines of each run without a
// marker it found there and hasn't seen settled.
struct Seen {
    dev_t device = 0;
    ino_t inode = 0;
    std::string head; // the file's first bytes, which a file made anew in its place hardly shares
    std::uint64_t end = 0;
    std::map<std::string, std::string, std::less<>> runs;
};

// Up to the first 256 bytes of the file.
std::string headOf(int fd)
{
    std::string head(256, '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    head.resize(std::size_t(std::max<ssize_t>(got, 0)));
    return head;
}

std::mutex seenLock;
std::map<std::string, Seen, std::less<>> seenFiles;

constexpr std::string_view markerlessKey = "\"markerless\":true";
constexpr std::size_t piece = 1 << 20;

// Where `markerlessKey` first stands in `text` from `from` on; glibc's memmem goes far faster over a
// History of many lines than a search led by the key's first character, a quote.
std::size_t keyAt(std::string_view text, std::size_t from)
{
    if (from >= text.size())
        return std::string_view::npos;
    const void* hit = ::memmem(text.data() + from, text.size() - from, markerlessKey.data(), markerlessKey.size());
    return hit ? std::size_t(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

// The lines of runs without a marker among the whole lines of `text`.
void findRuns(std::string_view text, Seen& seen)
{
    for (std::size_t hit = keyAt(text, 0); hit != std::string_view::npos;) {
        const std::size_t before = text.rfind('\n', hit);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t end = text.find('\n', hit);
        const auto line = History::decodeLine(text.substr(start, end - start));
        const auto mark = line ? History::Runs::markOf(*line) : std::nullopt;
        if (mark && line->markerless.value_or(false))
            seen.runs[mark->token].append(text.substr(start, end + 1 - start));
        hit = keyAt(text, end);
    }
}

// Looks through what follows `seen.end` a piece at a time, up to the last whole line. A line
// longer than a few pieces names no run: it is passed over.
void lookThrough(int fd, std::uint64_t size, Seen& seen)
{
    std::string text;
    std::uint64_t offset = seen.end, readTo = seen.end;
    bool passingOver = false;
    while (readTo < size) {
        const std::size_t had = text.size();
        text.resize(had + std::size_t(std::min<std::uint64_t>(piece, size - readTo)));
        const ssize_t got = ::pread(fd, text.data() + had, text.size() - had, off_t(readTo));
        if (got < 0 && errno == EINTR) {
            text.resize(had);
            continue;
        }
        text.resize(had + std::size_t(std::max<ssize_t>(got, 0)));
        if (got <= 0)
            break;
        readTo += std::uint64_t(got);
        const std::size_t last = text.rfind('\n');
        if (last == std::string::npos) {
            passingOver = passingOver || text.size() > 4 * piece;
            if (passingOver) {
                offset += text.size();
                text.clear();
            }
            continue;
        }
        const std::size_t from = passingOver ? text.find('\n') + 1 : 0;
        passingOver = false;
        findRuns(std::string_view(text).substr(from, last + 1 - from), seen);
        offset += last + 1;
        text.erase(0, last + 1);
    }
    seen.end = offset;
}

} // namespace

RunLock RunLock::hold(const Mac& mac, std::string_view token)
{
    return RunLock(locked(mac, token, false));
}

RunLock RunLock::take(const Mac& mac, std::string_view token)
{
    return RunLock(locked(mac, token, true));
}

std::map<std::string, std::string, std::less<>> markerlessRuns(const Mac& mac)
{
    const std::string file = History::path(mac);
    const Platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    const std::lock_guard lock(seenLock);
    Seen& seen = seenFiles[file];
    // Another file in its place (an inode number can be given again), or one cut short: nothing
    // seen before holds.
    const std::string head = headOf(fd.get());
    if (seen.device != info.st_dev || seen.inode != info.st_ino || size < seen.end || !head.starts_with(seen.head))
        seen = Seen { info.st_dev, info.st_ino, head, 0, {} };
    else if (seen.head.size() < head.size())
        seen.head = head;
    lookThrough(fd.get(), size, seen);
    return seen.runs;
}

void forgetMarkerless(const Mac& mac, const std::string& token)
{
    const std::lock_guard lock(seenLock);
    if (const auto it = seenFiles.find(History::path(mac)); it != seenFiles.end())
        it->second.runs.erase(token);
}

} // namespace Quandril::CleanerJournal
