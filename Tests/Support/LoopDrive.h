#pragma once

// A drive of a file system of its own for a test: an image in a folder, on a loop device, mounted at
// a folder (in the test's own mount namespace, Support/OwnMounts.h); exFAT through FUSE where the
// kernel has no driver for it, NTFS through ntfs-3g as desktops mount it. It goes, unmounted and detached, with the
// value.

#include <memory>
#include <string>
#include <vector>

namespace Quandril::Testing {

class LoopDrive {
public:
    // exfatFuse: exFAT through FUSE even where the kernel has a driver of its own, as a drive that
    // takes neither no-replace renames nor hard links.
    enum class Kind { btrfs, xfs, exfat, exfatFuse, ext4, ntfs };

    // The drive mounted at `at` (made when missing), its image in `folder`; nothing, with `why`
    // saying what is missing here (a tool, loop devices, the driver), when it can't be made.
    static std::unique_ptr<LoopDrive> make(Kind kind, const std::string& folder, const std::string& at,
                                           std::string& why, int mebibytes = 0);
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    const std::string& top() const { return mounts_.front(); }

    // The same file system mounted again at `at` with `options` ("subvol=name" for a btrfs subvolume).
    bool mountAgain(const std::string& at, const std::string& options);

    // Everything written reaches the drive, so what it reports of its blocks holds.
    void settle() const;

private:
    LoopDrive() = default;

    Kind kind_ = Kind::ext4;
    std::string device_;
    std::vector<std::string> mounts_;
};

} // namespace Quandril::Testing
