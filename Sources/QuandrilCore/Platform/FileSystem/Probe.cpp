#include "QuandrilCore/Platform/FileSystem/Probe.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QuandrilCore/Platform/Basics/Token.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"

// Older C library headers lack it; the kernel tells by the mask whether it gave one.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace Quandril::Platform {

namespace {

constexpr std::string_view prefix = ".gorrin-probe-";
// The largest file a probe makes.
constexpr off_t largestProbe = 1 << 20;

// Who made a probe, as its name tells.
struct Maker {
    std::string uid, machine, boot, pidSpace, pid, started;
};

std::string firstLine(const std::string& path)
{
    const auto text = readFile(path);
    return text ? text->substr(0, text->find('\n')) : std::string();
}

// A 128-bit id as 32 lowercase hexadecimal digits, its dashes left out; "none" when unknown.
std::string idText(std::string text)
{
    std::erase(text, '-');
    const bool hex = text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    return hex ? text : "none";
}

bool isNumber(std::string_view text)
{
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// When the process began, in clock ticks after the boot (the 22nd field of its stat, the first
// after its name's closing parenthesis being the 3rd); empty when it is gone.
std::string startOf(const std::string& pid)
{
    const auto stat = readFile("/proc/" + pid + "/stat");
    const auto close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos)
        return {};
    std::size_t at = close + 1;
    for (int field = 2; field < 22 && at != std::string::npos; ++field)
        at = stat->find(' ', at + 1);
    if (at == std::string::npos)
        return {};
    const std::string started = stat->substr(at + 1, stat->find(' ', at + 1) - at - 1);
    return isNumber(started) ? started : std::string();
}

// The id of this process's process-id namespace, from its link "pid:[id]".
std::string pidSpace()
{
    char text[64];
    const ssize_t size = ::readlink("/proc/self/ns/pid", text, sizeof text - 1);
    const std::string_view link(text, size > 0 ? std::size_t(size) : 0);
    const auto open = link.find('['), close = link.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1)
        return "none";
    const auto id = link.substr(open + 1, close - open - 1);
    return isNumber(id) ? std::string(id) : "none";
}

Maker thisProcess()
{
    const std::string pid = std::to_string(::getpid());
    return { std::to_string(::geteuid()),
             idText(firstLine("/etc/machine-id")),
             idText(firstLine("/proc/sys/kernel/random/boot_id")),
             pidSpace(),
             pid,
             startOf(pid) };
}

// The maker a probe's name tells, in the shape probeName() gives it, token and all.
std::optional<Maker> makerOf(std::string_view name)
{
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    std::vector<std::string> fields;
    for (int i = 0; i < 6; ++i) {
        const auto dash = name.find('-');
        if (dash == std::string_view::npos)
            return std::nullopt;
        fields.emplace_back(name.substr(0, dash));
        name.remove_prefix(dash + 1);
    }
    constexpr std::string_view token = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
    if (name.size() != token.size())
        return std::nullopt;
    for (std::size_t i = 0; i < token.size(); ++i)
        if (token[i] == '-' ? name[i] != '-' : std::string_view("0123456789abcdef").find(name[i]) == name.npos)
            return std::nullopt;
    Maker maker { fields[0], fields[1], fields[2], fields[3], fields[4], fields[5] };
    if (!isNumber(maker.uid) || !isNumber(maker.pid) || !isNumber(maker.started))
        return std::nullopt;
    return maker;
}

// Whether the maker is this user's process and has ended: of this boot, when no process of its id
// in its namespace began when it did; of an earlier boot of this machine. A process of another
// machine sharing the drive, or of a namespace this one can't see into, may live.
bool endedOurs(const Maker& maker, const Maker& self)
{
    if (maker.uid != self.uid)
        return false;
    if (maker.boot != self.boot || self.boot == "none")
        return self.machine != "none" && maker.machine == self.machine && self.boot != "none";
    return maker.pidSpace == self.pidSpace && self.pidSpace != "none" && startOf(maker.pid) != maker.started;
}

// A plain file of this user with no other name, no larger than a probe makes.
bool probeShaped(int folder, const std::string& name)
{
    const auto info = statAt(folder, name);
    return info && S_ISREG(info->st_mode) && info->st_nlink == 1 && info->st_uid == ::geteuid()
        && info->st_size <= largestProbe;
}

struct LookedAt {
    std::mutex lock;
    std::set<std::pair<std::uint64_t, std::uint64_t>> folders; // mount, inode
};

LookedAt& lookedAt()
{
    static LookedAt looked;
    return looked;
}

} // namespace

std::string probeName()
{
    const Maker self = thisProcess();
    return std::string(prefix) + self.uid + "-" + self.machine + "-" + self.boot + "-" + self.pidSpace + "-" + self.pid
        + "-" + (self.started.empty() ? "none" : self.started) + "-" + Token::random().text();
}

void removeDeadProbes(int folder)
{
    // By the mount's id, never used again while the system runs, where the kernel gives one: a
    // device's number goes to the next drive plugged in.
    struct statx info {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID_UNIQUE, &info) != 0)
        return;
    const std::uint64_t mount = (info.stx_mask & STATX_MNT_ID_UNIQUE)
        ? info.stx_mnt_id
        : (std::uint64_t(info.stx_dev_major) << 32 | info.stx_dev_minor) | std::uint64_t(1) << 63;
    {
        auto& looked = lookedAt();
        const std::lock_guard guard(looked.lock);
        if (!looked.folders.emplace(mount, info.stx_ino).second)
            return;
    }
    std::vector<std::string> names;
    try {
        names = namesIn(folder, "a drive's folder");
    } catch (const std::system_error&) {
        return;
    }
    const Maker self = thisProcess();
    for (const auto& name : names) {
        const auto maker = makerOf(name);
        if (maker && endedOurs(*maker, self) && probeShaped(folder, name))
            ::unlinkat(folder, name.c_str(), 0);
    }
}

} // namespace Quandril::Platform
