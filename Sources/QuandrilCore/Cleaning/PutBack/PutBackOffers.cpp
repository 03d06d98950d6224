// Which entries of History offer Put Back, as the app's History list asks it of every entry it
// shows. An entry offers it while something Put Back may move (Cleaner::putBackSet) may still come
// back: its place in a Trash or parking folder holds something, or the folder can't be looked at,
// or something stands at its old place. A long History's first reading asks this of some 100,000
// entries, so the entries are looked at on the workers, each opening a folder once.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "QuandrilCore/Cleaning/Cleaner.h"
#include "QuandrilCore/Cleaning/PutBack/PutBackSteps.h"
#include "QuandrilCore/Machine/PrivacyFence.h"
#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/PathText.h"
#include "QuandrilCore/Platform/Work/ParallelMap.h"

namespace Quandril {

namespace {

// Text keys looked up by views, so that a look-up makes no string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

std::string_view folderPart(std::string_view path)
{
    return path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
}

// A Trash or parking folder the items lie in, opened before any item is looked at, reached with no
// link on the way (closed where it can't be). The names of a folder that holds few, as an emptied
// Trash does, are read with it, sorted: its items then need no look of their own. A folder that
// is gone (the Trash folder removed whole, a drive's ".Trash-UID" or the home Trash) holds nothing.
struct PlaceFolder {
    Platform::Descriptor descriptor;
    std::optional<std::vector<std::string>> names;

    static constexpr std::size_t namesRead = 1024;

    explicit PlaceFolder(std::string_view path)
    {
        try {
            descriptor = Platform::openFolder(path);
        } catch (const std::system_error& error) {
            if (error.code() == std::errc::no_such_file_or_directory || error.code() == std::errc::not_a_directory)
                names.emplace();
            return;
        }
        names = Platform::namesUpTo(descriptor.get(), namesRead);
        if (names) {
            std::sort(names->begin(), names->end());
            // The names answer alone: the descriptor goes, so that many folders hold none open.
            descriptor = Platform::Descriptor();
        }
    }

    // Whether something is at the name in the folder: 1 yes, 0 no, -1 when that can't be told.
    int holds(std::string_view name) const
    {
        if (names)
            return std::binary_search(names->begin(), names->end(), name, std::less<> {}) ? 1 : 0;
        if (descriptor.get() < 0)
            return -1;
        struct stat info {};
        if (::fstatat(descriptor.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return 1;
        return errno == ENOENT ? 0 : -1;
    }
};

// Folders above old places, each seen there or not (nothing, or something that isn't a folder)
// once for every item below it: after the Trash was emptied, a long History's old places mostly
// lie in folders long gone. Looked at from the top down, so that the folders looked up most are
// the few near the top. A folder that can't be looked at is taken to be there, so that its items
// are looked at themselves. A link counts as no folder: Put Back never looks at an old place
// through one, so nothing there can be the item back already.
struct GoneFolders {
    TextMap<bool> known;
    static constexpr std::size_t kept = 1 << 16;

    bool above(std::string_view path)
    {
        for (auto slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            const std::string_view folder = path.substr(0, slash);
            auto seen = known.find(folder);
            if (seen == known.end()) {
                if (known.size() >= kept)
                    known.clear();
                const std::string text(folder);
                struct stat info {};
                const bool gone = ::lstat(text.c_str(), &info) == 0 ? !S_ISDIR(info.st_mode)
                                                                    : errno == ENOENT || errno == ENOTDIR;
                seen = known.emplace(text, gone).first;
            }
            if (seen->second)
                return true;
        }
        return false;
    }
};

// Whether the item, in the folder that holds its place, is known never to come back without
// reading the Trash's records: nothing is at its place in a Trash or parking folder that is still
// there, as emptying the Trash leaves it, and nothing at its old place (where a Trash client may
// have put it back). A place that can't be looked at tells nothing.
bool emptiedAway(const Relocation& item, const PlaceFolder& folder, GoneFolders& gone)
{
    if (folder.holds(Platform::lastName(item.to)) != 0)
        return false;
    if (gone.above(item.from))
        return true;
    struct stat info {};
    return ::lstat(item.from.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Whether the entry offers Put Back, with what this worker looked up kept for its next entry.
struct Offers {
    const Mac& mac;
    PutBackSteps::Places places;
    TextMap<PlaceFolder> folders;
    static constexpr std::size_t foldersKept = 32;
    GoneFolders gone;

    bool operator()(const HistoryEntry& entry)
    {
        if (entry.isUndone() || Cleaner::untrustedPath(entry, mac))
            return false;
        const PrivacyFence& fence = PrivacyFence::shared();
        for (const auto* item : places.of(entry)) {
            if (entry.lost && std::find(entry.lost->begin(), entry.lost->end(), *item) != entry.lost->end())
                continue;
            if (fence.blocks(item->to) || fence.blocks(item->from))
                return true;
            const auto folder = folderPart(item->to);
            auto at = folders.find(folder);
            if (at == folders.end()) {
                // Parked copies mirror iCloud's folders: a worker keeps a few open, not one for each.
                if (folders.size() >= foldersKept)
                    folders.clear();
                at = folders.try_emplace(std::string(folder), folder).first;
            }
            if (!emptiedAway(*item, at->second, gone))
                return true;
        }
        return false;
    }
};

} // namespace

std::vector<bool> History::offersPutBack(const std::vector<HistoryEntry>& entries, const Mac& mac)
{
    // The drives are listed once for all the workers, and only when something was parked.
    std::optional<std::vector<DriveInfo>> drives;
    for (const auto& entry : entries)
        for (const auto& relocation : entry.relocated)
            if (!drives && relocation.parked.value_or(false))
                drives = mac.drives();
    // A chunk of entries at a time on the workers, each with the folders it opened.
    constexpr std::size_t chunk = 1024;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t first = 0; first < entries.size(); first += chunk)
        chunks.emplace_back(first, std::min(first + chunk, entries.size()));
    const auto offering = parallelMap(chunks, [&](const std::pair<std::size_t, std::size_t>& range) {
        Offers offers { mac, PutBackSteps::Places(mac, drives), {}, {} };
        std::vector<std::size_t> found;
        for (std::size_t at = range.first; at < range.second; ++at)
            if (offers(entries[at]))
                found.push_back(at);
        return found;
    });
    std::vector<bool> offers(entries.size(), false);
    for (const auto& found : offering)
        for (const auto index : found)
            offers[index] = true;
    return offers;
}

} // namespace Quandril
