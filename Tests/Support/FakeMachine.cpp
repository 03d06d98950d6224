/*
 * Implements the test machine builder and plain file helpers. TempDir creates a unique folder
 * under TMPDIR or /tmp and resolves its path with realpath. It deletes the folder, forcing
 * permissions open first. FakeMachine owns one TempDir as its root, creates the fake home and
 * keeps a JSON fixture of drives that starts with the startup drive. Its builder methods map
 * display paths through at() and throw std::runtime_error with the errno text on failure. mac()
 * writes the fixture into the root and opens Mac::fake there, so drives added after a mac() call
 * appear only in the next one.
 */
#include "Support/FakeMachine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Machine/FileHelpers.h"

namespace Quandril::Testing {

namespace fs = std::filesystem;

namespace {

// errno is read here, so callers call this straight after the failing system call.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used only when set and non-empty.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quandril-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        fail("mkdtemp");
    char resolved[PATH_MAX];
    // Resolving links makes the root match paths that the code under test resolves, e.g. when the
    // temp folder lies behind a symbolic link.
    if (!realpath(buffer.data(), resolved))
        fail("realpath");
    path_ = resolved;
}

TempDir::~TempDir()
{
    // Errors are collected rather than thrown, since a destructor must not throw.
    std::error_code error;
    // Folders a test made unreadable must be opened again before they can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Links are skipped so chmod, which follows them, never changes a target outside the
        // folder.
        if (it->is_directory(error) && !it->is_symlink(error))
            ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path_.c_str(), 0755);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    // Anything still unremovable is left behind silently.
    fs::remove_all(path_, error);
}

void makeFolders(const std::string& path)
{
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        throw std::runtime_error("create_directories " + path + ": " + error.message());
}

void writeFile(const std::string& path, std::string_view content)
{
    // Missing parent folders are created first, so a test can write deep paths in one call.
    makeFolders(fs::path(path).parent_path());
    // An existing file is replaced, not appended to.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        fail("open " + path);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        fail("write " + path);
}

// A missing or unreadable file yields an empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> sortedNames(const std::string& folder)
{
    auto names = listNames(folder);
    // Sorted so results do not depend on the order the file system lists entries.
    std::sort(names.begin(), names.end());
    return names;
}

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

FakeMachine::FakeMachine()
{
    makeFolders(home());
    fixture_ = Json::Value::object();
    fixture_["drives"] = Json::Value::array();
    // Every machine begins with this startup drive: 500 GB total, 100 GB free.
    drive("Macintosh HD", "/", 500'000'000'000, 100'000'000'000);
}

std::string FakeMachine::at(std::string_view display) const
{
    // e.g. "~/Documents" maps to root + "/Users/me/Documents" and "/Applications" to root +
    // "/Applications"; any other text is appended to root as it stands.
    if (display == "~")
        return home();
    if (display.substr(0, 2) == "~/")
        return home() + std::string(display.substr(1));
    return root() + std::string(display);
}

FakeMachine& FakeMachine::file(std::string_view display, std::int64_t bytes)
{
    // e.g. 30 bytes give the alphabet followed by "abcd"; real bytes are written so blocks are
    // allocated, unlike sparse().
    std::string content(static_cast<std::size_t>(bytes), '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    writeFile(at(display), content);
    return *this;
}

FakeMachine& FakeMachine::text(std::string_view display, std::string_view content)
{
    writeFile(at(display), content);
    return *this;
}

FakeMachine& FakeMachine::sparse(std::string_view display, std::int64_t bytes)
{
    std::string path = at(display);
    makeFolders(fs::path(path).parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("open " + path);
    // Growing the file by ftruncate sets its length without writing data blocks.
    int result = ::ftruncate(fd, bytes);
    ::close(fd);
    if (result != 0)
        fail("ftruncate " + path);
    return *this;
}

FakeMachine& FakeMachine::folder(std::string_view display)
{
    makeFolders(at(display));
    return *this;
}

FakeMachine& FakeMachine::link(std::string_view display, std::string_view target)
{
    std::string path = at(display);
    makeFolders(fs::path(path).parent_path());
    // The target is stored exactly as given, not mapped through at(), so tests choose between
    // relative and absolute targets.
    if (::symlink(std::string(target).c_str(), path.c_str()) != 0)
        fail("symlink " + path);
    return *this;
}

FakeMachine& FakeMachine::hardLink(std::string_view display, std::string_view existing)
{
    std::string path = at(display);
    makeFolders(fs::path(path).parent_path());
    // Unlike link(), `existing` is a display path and is mapped through at().
    if (::link(at(existing).c_str(), path.c_str()) != 0)
        fail("link " + path);
    return *this;
}

FakeMachine& FakeMachine::modified(std::string_view display, std::chrono::system_clock::time_point when)
{
    // Splitting nanoseconds into seconds and a remainder leaves a negative remainder before the
    // epoch. One second is borrowed: -1,500,000,000 ns becomes -2 s plus 500,000,000 ns.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    times[0].tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    if (times[0].tv_nsec < 0) {
        times[0].tv_nsec += 1'000'000'000;
        times[0].tv_sec -= 1;
    }
    // Access time is set to the same moment as modification time.
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW changes the link's own times when the item is a link.
    if (::utimensat(AT_FDCWD, at(display).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        fail("utimensat " + at(display));
    return *this;
}

FakeMachine& FakeMachine::drive(std::string_view name, std::string_view path, std::int64_t total, std::int64_t free)
{
    Json::Value entry = Json::Value::object();
    entry["name"] = std::string(name);
    entry["path"] = std::string(path);
    entry["total"] = total;
    entry["free"] = free;
    fixture_["drives"].push_back(entry);
    // A drive other than "/" gets its folder under the root so its mount point exists; "/" is the
    // root itself.
    if (path != "/")
        makeFolders(root() + std::string(path));
    return *this;
}

Mac FakeMachine::mac() const
{
    // The fixture is rewritten on every call, so the Mac sees the drives as they are now.
    writeFile(root() + "/quandril-fixture.json", Json::dump(fixture_, true));
    return Mac::fake(root());
}

} // namespace Quandril::Testing
