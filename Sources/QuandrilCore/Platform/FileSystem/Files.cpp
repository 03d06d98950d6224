#include "QuandrilCore/Platform/FileSystem/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"

namespace Quandril::Platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Whether `gid` is the user's own group, as user private groups make it under a umask of 002: the
// user's primary group, named as the user, with no one else among its members (as login.defs'
// USERGROUPS_ENAB setting has it). Its members may write only what the user alone may.
bool isOwnGroup(gid_t gid)
{
    if (gid != ::getegid())
        return false;
    long hint = std::max(::sysconf(_SC_GETPW_R_SIZE_MAX), ::sysconf(_SC_GETGR_R_SIZE_MAX));
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    for (;;) {
        passwd userEntry {};
        passwd* user = nullptr;
        group groupEntry {};
        group* found = nullptr;
        const std::size_t half = buffer.size() / 2;
        int error = ::getpwuid_r(::geteuid(), &userEntry, buffer.data(), half, &user);
        if (error == 0)
            error = ::getgrgid_r(gid, &groupEntry, buffer.data() + half, buffer.size() - half, &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !user || !found || !user->pw_name || !found->gr_name || user->pw_gid != gid
            || std::string_view(user->pw_name) != found->gr_name)
            return false;
        for (char** member = found->gr_mem; member && *member; ++member)
            if (std::string_view(*member) != user->pw_name)
                return false;
        return true;
    }
}

// The next piece of the file into `buffer`: its length, 0 at the end, -1 with errno on an error.
ssize_t readPiece(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

} // namespace

Descriptor openRegular(const std::string& path, int& error, const ReadLimits& limits, struct stat& info)
{
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer that may never come.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!limits.followLink)
        flags |= O_NOFOLLOW;
    Descriptor opened(::open(path.c_str(), flags));
    info = {};
    if (!opened || ::fstat(opened.get(), &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limits.maxBytes)
        error = EFBIG;
    else
        error = 0;
    return error == 0 ? std::move(opened) : Descriptor();
}

std::optional<std::string> readFile(const std::string& path, int* error, ReadLimits limits, struct stat* examined)
{
    const auto fail = [error](int number) -> std::optional<std::string> {
        if (error)
            *error = number;
        return std::nullopt;
    };
    int refused = 0;
    struct stat info {};
    const Descriptor opened = openRegular(path, refused, limits, info);
    if (examined && info.st_mode != 0)
        *examined = info;
    if (!opened)
        return fail(refused);

    std::string content;
    if (info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    // The size can change while the file is read, and some files report none at all: the limit is
    // held on what arrives.
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = readPiece(opened.get(), buffer, sizeof buffer);
        if (count < 0)
            return fail(errno);
        if (count == 0)
            return content;
        if (static_cast<std::size_t>(count) > limits.maxBytes - content.size())
            return fail(EFBIG);
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

bool eachLine(const std::string& path, std::size_t longest, const std::function<void(std::string_view)>& each,
              int* error, ReadLimits limits)
{
    int refused = 0;
    struct stat info {};
    const Descriptor opened = openRegular(path, refused, limits, info);
    if (!opened) {
        if (error)
            *error = refused;
        return false;
    }
    std::string line; // the part of a line the last piece ended in
    bool tooLong = false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = readPiece(opened.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (error)
                *error = errno;
            return false;
        }
        if (count == 0)
            break;
        std::string_view piece(buffer, static_cast<std::size_t>(count));
        for (;;) {
            const auto end = piece.find('\n');
            const std::string_view part = piece.substr(0, end);
            tooLong = tooLong || line.size() + part.size() > longest;
            if (tooLong)
                line.clear();
            if (end == std::string_view::npos) {
                if (!tooLong)
                    line.append(part);
                break;
            }
            if (!tooLong && line.empty())
                each(part); // whole in this piece: handed over as it lies
            else if (!tooLong)
                each(line.append(part));
            line.clear();
            tooLong = false;
            piece.remove_prefix(end + 1);
        }
    }
    if (!line.empty())
        each(line);
    return true;
}

std::optional<std::vector<std::string>> readEntryNames(const std::string& folder, int* error)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    // readdir ends with errno unchanged at the end of the folder and sets it when it fails.
    if (errno != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return names;
}

std::optional<std::string> linkText(int folder, const std::string& name)
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return std::nullopt;
        // A text that fills the buffer may have been cut short.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> linkText(const std::string& path)
{
    return linkText(AT_FDCWD, path);
}

bool nameTaken(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string realPlaceOf(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

int writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string_view whyNotOurs(const struct stat& info)
{
    return info.st_uid != ::geteuid() ? "belongs to another user" : std::string_view();
}

std::string_view whyNotOnlyOurs(const struct stat& info)
{
    if (const auto why = whyNotOurs(info); !why.empty())
        return why;
    if ((info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && !isOwnGroup(info.st_gid)))
        return "may be written by others";
    return {};
}

bool sameItem(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

TreeWalk::TreeWalk(const std::string& top, int options)
    : top_(top)
{
    char* const starts[] = { top_.data(), nullptr };
    fts_ = ::fts_open(starts, options, nullptr);
}

TreeWalk::~TreeWalk()
{
    if (fts_)
        ::fts_close(fts_);
}

} // namespace Quandril::Platform
