#pragma once

// Which of the Proton versions Steam installed no game needs any more, read only from Steam's own
// files: the compatibility tool each game is set to, the one set for every other game, and the
// version each game's Windows prefix was made or last run with.

#include <string>
#include <vector>

#include "QuandrilCore/Rules/Steam.h"

namespace Quandril {

struct Mac;

// One Proton version in a library's "steamapps/common".
struct ProtonVersion {
    std::string folder; // the library's path + "/steamapps/common/" + name
    std::string name;   // the folder's name, which is the name Steam shows: "Proton 7.0"

    friend bool operator==(const ProtonVersion&, const ProtonVersion&) = default;
};

// The Proton versions of the mounted libraries that no game is set to, that made no game's prefix,
// and that aren't the newest of their line (the numbered versions, Experimental, Hotfix) while some
// game runs on Steam's default. Only the versions Steam names by number, Experimental and Hotfix,
// installed by Steam (an app manifest of their library names the folder), are candidates: its
// runtimes (EasyAntiCheat, BattlEye), a folder put there by hand and a link are not.
// Conservative: when a record that may name a version can't be read (missing, a pipe, a link, too
// long, not text), names a version in a way this doesn't know, or lies in a library that isn't
// plugged in, every version counts as needed and the list is empty.
std::vector<ProtonVersion> unusedProtonVersions(const Mac& mac, const std::vector<SteamLibrary>& libraries);

} // namespace Quandril
