#pragma once

// Flatpak's runtimes that nothing installed needs any more, told from the installations' own files
// as `flatpak uninstall --unused` tells them: each deployed app's and runtime's metadata names the
// runtime and SDK it runs on and the extensions it takes (its locale, debug files, GL drivers), and
// the installation's pins keep what the user installed on purpose. Whatever can't be told for sure
// counts as needed, so that what is offered is what the tool takes at most.

#include <cstdint>
#include <string>
#include <vector>

namespace Quandril {

// The folders (runtime/ID/ARCH/BRANCH) of the runtimes in the installation at `installation` that
// no app or runtime deployed in it or in one of `others` needs and no pin keeps, in name order.
// Empty when there are none, or when anything on the way can't be read or told for sure (metadata
// that isn't a regular file, is over its cap or doesn't read, a deployment without its metadata, a
// pin that doesn't parse); empty too when the installation alone would give more than all of them
// together, as the tool, which sees only its own installation, would then take a runtime an app of
// another one runs on.
std::vector<std::string> unusedFlatpakRuntimes(const std::string& installation, const std::vector<std::string>& others);

// What removing the folders and pruning the repository at `repository` gives back: each inode
// counted once, and only when every link to it lies in the folders or among the repository's
// objects (what the folders share with a deployment that stays remains). Folders' own blocks count;
// what can't be read counts nothing.
std::int64_t bytesFreedByRemoving(const std::vector<std::string>& folders, const std::string& repository);

} // namespace Quandril
