#pragma once

// Steam's files on a fake machine: the Steam folder, its library list, app manifests and the games'
// folders.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/FakeMachine.h"

namespace Quandril::Testing {

inline constexpr std::string_view steamFolder = "~/Library/Application Support/Steam";

// steamFolder followed by `rest` ("/steamapps/…").
std::string steamPath(std::string_view rest);

// The text as it is written between quotes in a VDF file: backslashes and double quotes escaped.
std::string vdfEscaped(std::string_view text);

// An app manifest. The values go in between quotes as given, so VDF escapes are the caller's.
std::string manifest(const std::string& appID, const std::string& name, const std::string& installDir);

struct ListedLibrary {
    std::string path; // as Steam writes it: a real path, or "~/…"
    std::vector<std::string> apps;
};

// A "libraryfolders.vdf" with the entries numbered "0", "1", … in the given order.
std::string libraryList(const std::vector<ListedLibrary>& libraries);

// Writes the library list into the Steam folder (which it creates, with its "steamapps").
void writeLibraryList(FakeMachine& machine, const std::vector<ListedLibrary>& libraries);

// A game of the library at `library` (a display path): its manifest, and when `bytes` is not
// negative a file of that size in its install folder.
void installGame(FakeMachine& machine, std::string_view library, const std::string& appID, const std::string& name,
                 const std::string& installDir, std::int64_t bytes);

// Steam's settings ("config/config.vdf" in the Steam folder at `steam`, a display path) naming the
// compatibility tool of each app id; "0" names the one of every game not set to another.
std::string toolSettings(const std::vector<std::pair<std::string, std::string>>& toolOf);
void writeToolSettings(FakeMachine& machine, std::string_view steam,
                       const std::vector<std::pair<std::string, std::string>>& toolOf);

// A Proton version in the library at `library`: a folder of `bytes` bytes named `name`, with its
// "version" file holding `build` when that is not empty, and unless `byHand`, the app manifest with
// which Steam installed it.
void installProton(FakeMachine& machine, std::string_view library, const std::string& name, std::int64_t bytes,
                   const std::string& build = "", bool byHand = false);

// A game's Windows prefix in the library at `library`, its records as Proton leaves them: the build
// it was last run with and a path into the Proton folder that ran it ("config_info", when `proton`
// is not empty), and the version the prefix was made or brought up to ("version", when not empty).
void protonPrefix(FakeMachine& machine, std::string_view library, const std::string& appID, const std::string& build,
                  const std::string& proton, const std::string& version);

} // namespace Quandril::Testing
