#include "Support/LoopDrive.h"

#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "Support/FakeMachine.h"
#include "Support/TrashClient.h"

namespace Quandril::Testing {

namespace {

// The system tools lie in sbin, which a test's PATH need not hold.
std::optional<std::string> tool(const std::string& name)
{
    for (const char* folder : { "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/" }) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

struct Made {
    const char* mkfs;
    std::vector<std::string> options;
    const char* type;
    int mebibytes;
};

Made madeAs(LoopDrive::Kind kind)
{
    switch (kind) {
    case LoopDrive::Kind::btrfs:
        return { "mkfs.btrfs", { "-q" }, "btrfs", 256 };
    case LoopDrive::Kind::xfs:
        // Copies by reference need reflink; mkfs.xfs makes nothing below 300 MiB.
        return { "mkfs.xfs", { "-q", "-m", "reflink=1" }, "xfs", 320 };
    case LoopDrive::Kind::exfat:
    case LoopDrive::Kind::exfatFuse:
        return { "mkfs.exfat", {}, "exfat", 64 };
    case LoopDrive::Kind::ntfs:
        return { "mkntfs", { "-F", "-Q", "-q" }, "ntfs", 64 };
    case LoopDrive::Kind::ext4:
        break;
    }
    return { "mkfs.ext4", { "-q", "-F" }, "ext4", 64 };
}

} // namespace

std::unique_ptr<LoopDrive> LoopDrive::make(Kind kind, const std::string& folder, const std::string& at,
                                           std::string& why, int mebibytes)
{
    const Made made = madeAs(kind);
    const auto mkfs = tool(made.mkfs);
    const auto losetup = tool("losetup");
    if (!mkfs || !losetup) {
        why = std::string(mkfs ? "losetup" : made.mkfs) + " isn't installed (scripts/install-deps installs it)";
        return nullptr;
    }
    const std::string image = folder + "/" + made.type + ".img";
    writeFile(image, "");
    std::vector<std::string> command { *mkfs };
    command.insert(command.end(), made.options.begin(), made.options.end());
    command.push_back(image);
    if (::truncate(image.c_str(), off_t(mebibytes > 0 ? mebibytes : made.mebibytes) << 20) != 0 || !runTool(command)) {
        why = std::string("can't make a ") + made.type + " image";
        return nullptr;
    }
    const auto loop = runTool({ *losetup, "--find", "--show", image });
    if (!loop || loop->size() < 2) {
        why = "no loop device can be set up here";
        return nullptr;
    }
    std::unique_ptr<LoopDrive> drive(new LoopDrive);
    drive->kind_ = kind;
    drive->device_ = loop->substr(0, loop->size() - 1);
    if (!drive->mountAgain(at, "")) {
        why = std::string("a ") + made.type + " drive can't be mounted here (no driver, nor FUSE?)";
        return nullptr;
    }
    return drive;
}

LoopDrive::~LoopDrive()
{
    for (auto at = mounts_.rbegin(); at != mounts_.rend(); ++at)
        ::umount2(at->c_str(), MNT_DETACH);
    if (const auto losetup = tool("losetup"))
        runTool({ *losetup, "--detach", device_ });
}

bool LoopDrive::mountAgain(const std::string& at, const std::string& options)
{
    makeFolders(at);
    const char* type = madeAs(kind_).type;
    bool mounted = kind_ != Kind::ntfs && kind_ != Kind::exfatFuse
        && ::mount(device_.c_str(), at.c_str(), type, 0, options.empty() ? nullptr : options.c_str()) == 0;
    // Without the kernel's driver, exFAT is mounted through FUSE.
    if (!mounted && (kind_ == Kind::exfat || kind_ == Kind::exfatFuse)) {
        const auto fuse = tool("mount.exfat-fuse");
        mounted = fuse && runTool({ *fuse, device_, at });
    }
    if (kind_ == Kind::ntfs) {
        const auto fuse = tool("ntfs-3g");
        mounted = fuse && runTool({ *fuse, device_, at });
    }
    if (mounted)
        mounts_.push_back(at);
    return mounted;
}

void LoopDrive::settle() const
{
    const Platform::Descriptor drive(::open(top().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (drive)
        ::syncfs(drive.get());
}

} // namespace Quandril::Testing
