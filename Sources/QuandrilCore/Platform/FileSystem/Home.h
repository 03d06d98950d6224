#pragma once

// The current user's home folder.

#include <optional>
#include <string>
#include <string_view>

namespace Quandril::Platform {

// $HOME when it is set, absolute and an existing folder that the effective user owns and neither
// group nor others may write, else the user database's home folder of the real user, with every
// link resolved; the text made lexically normal when it cannot be resolved, and "/" when neither
// source names a folder.
std::string homeFolder();

// Whether a folder that the environment names for the user's files (XDG_DATA_HOME, XDG_CONFIG_HOME)
// may be used: always, except as root, where the nearest folder that exists on `path` (absolute) must
// be root's own, and no name on it "..". Root keeps another user's environment under `sudo -E`; whatever it made there
// would lock that user out of their own files.
bool mayUseUserFolder(const std::string& path);

// The folder that the user's user-dirs.dirs file (`file`, as xdg-user-dirs keeps it) names for `key`
// ("XDG_DOWNLOAD_DIR"), in display form: "~/…" for a value "$HOME/…", "~" for "$HOME", and an
// absolute value as it stands; only those two forms count. The last line that names the key counts,
// as when a shell reads the file. Absent when no line does, or the file is no regular file of at
// most 64 KiB: a named pipe, a device or a huge file in its place is never waited on or read whole.
std::optional<std::string> userDirsEntry(const std::string& file, std::string_view key);

} // namespace Quandril::Platform
