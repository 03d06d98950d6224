// Looking through iCloud Drive for copies of one file and for big files, from metadata alone:
// no file is opened, so no placeholder is ever downloaded.

#include "QuandrilCore/ICloud/ICloud.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuandrilCore/ICloud/ICloudSteps.h"
#include "QuandrilCore/Machine/FileHelpers.h"
#include "QuandrilCore/Machine/PrivacyFence.h"
#include "QuandrilCore/Platform/Basics/Unicode.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"

namespace Quandril {

using namespace ICloudSteps;

namespace {

// Caps the list of large lone files: biggestAlone sorts them by size and keeps only the first 50,
// so the largest ones survive the cut.
constexpr std::size_t biggestLimit = 50;
// This label is both shown to the user and compared by chooseKeeper, which uses it to put copies
// on drives ahead of copies in the Mac's own folders.
constexpr std::string_view thisMac = "this Mac";
// Becomes keepPlace when the copy that stays is itself inside iCloud Drive.
constexpr std::string_view inICloud = "iCloud";
// Each entry is resolved through mac.path before use, and placesOutside drops any that turn out
// unusable.
constexpr std::array<std::string_view, 6> macFolders { "~/Movies",    "~/Music",   "~/Pictures",
                                                       "~/Downloads", "~/Desktop", "~/Documents" };

// Where the run of decimal digits (any script's) that ends at `end` begins.
std::size_t digitsBefore(const std::string& text, std::size_t end)
{
    // Steps backwards one code point at a time with U8_PREV. For "photo copy 12" with end 13, it
    // passes '2' and '1', stops at the space and returns 11. If no digit precedes end, end itself
    // comes back.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto start = static_cast<std::int32_t>(end);
    while (start > 0) {
        std::int32_t previous = start;
        UChar32 c = 0;
        // U8_PREV moves `previous` to the start of the code point before it and decodes it, never
        // going below index 0. An ill-formed byte sequence yields a negative c.
        U8_PREV(bytes, 0, previous, c);
        // u_isdigit accepts decimal digits of any script, not just ASCII ones. A malformed
        // sequence also ends the run.
        if (c < 0 || !u_isdigit(c))
            break;
        start = previous;
    }
    return static_cast<std::size_t>(start);
}

// " copy( \d+)?$"
bool dropCopyWord(std::string& base)
{
    // Names reach here lowercased by normalizedName, so "Report Copy" matches too: "report copy"
    // becomes "report".
    if (endsWith(base, " copy")) {
        base.resize(base.size() - 5);
        return true;
    }
    // Numbered form, e.g. "report copy 3": the digits start at 12, the six bytes before are " copy
    // ", so the name is cut to "report". The size and `digits < 6` checks keep compare in range
    // and reject names with no number.
    const std::size_t digits = digitsBefore(base, base.size());
    if (digits == base.size() || digits < 6 || base.compare(digits - 6, 6, " copy ") != 0)
        return false;
    base.resize(digits - 6);
    return true;
}

// " \(\d+\)$"
bool dropBracketedNumber(std::string& base)
{
    // Handles e.g. "photo (2)". Close is 8, the digits start at 7, and bytes 5–6 are " (", so the
    // result is "photo". An empty "()" has digits == close and is left alone.
    if (!endsWith(base, ")"))
        return false;
    const std::size_t close = base.size() - 1;
    const std::size_t digits = digitsBefore(base, close);
    if (digits == close || digits < 2 || base.compare(digits - 2, 2, " (") != 0)
        return false;
    base.resize(digits - 2);
    return true;
}

// " \d+$"
bool dropTrailingNumber(std::string& base)
{
    // Handles e.g. "song 2" becoming "song". A stem made only of digits gives digits == 0 and
    // stays whole, so "2024" is never emptied.
    const std::size_t digits = digitsBefore(base, base.size());
    if (digits == base.size() || digits < 1 || base[digits - 1] != ' ')
        return false;
    base.resize(digits - 1);
    return true;
}

// Only folders are tested. The extension is lowercased before lookup, so "Foo.APP" counts, and a
// name with no extension never does.
bool isPackage(std::string_view name)
{
    const auto extension = splitExtension(name).second;
    if (extension.empty())
        return false;
    return ICloud::packageExtensions().count(Platform::lowercased(extension)) != 0;
}

// What makes files copies of one another: the same size and, below the size that decides alone,
// the same normalized name.
struct CopyKey {
    // Size is always part of the key, so files of different sizes are never copies of each other.
    std::int64_t bytes = 0;
    // Set only for files below sizeOnlyBytes. Larger files match on size alone, whatever their
    // names.
    std::optional<std::string> name;

    // Keys are equal only if both sizes match and either both names are absent or both are present
    // and equal.
    friend bool operator==(const CopyKey&, const CopyKey&) = default;
};

// A key with no name hashes as its size alone. A key with a name mixes the name's hash with
// shifted copies of the size hash, so equal names of different sizes land apart.
struct CopyKeyHash {
    std::size_t operator()(const CopyKey& key) const
    {
        const std::size_t bytes = std::hash<std::int64_t> {}(key.bytes);
        if (!key.name)
            return bytes;
        return bytes ^ (std::hash<std::string> {}(*key.name) + 0x9e3779b9 + (bytes << 6) + (bytes >> 2));
    }
};

template <typename Value>
using ByKey = std::unordered_map<CopyKey, Value, CopyKeyHash>;

// Example with sizeOnlyBytes at 1 MiB: two 10 KB files "Report copy 2.pdf" and "report.pdf" both
// key to (10240, "report.pdf"). Two 2 GB files key to (size, no name) even if their names differ.
CopyKey copyKey(const ICloud::Entry& entry, std::int64_t sizeOnlyBytes)
{
    CopyKey key { entry.bytes, std::nullopt };
    if (entry.bytes < sizeOnlyBytes)
        key.name = ICloud::normalizedName(lastComponent(entry.path));
    return key;
}

// An outside file together with the label of the place it was found in: "this Mac" or the drive's
// name. That label later becomes keepPlace.
struct PlaceEntry {
    ICloud::Entry entry;
    std::string label;
};

// The id is derived from the path alone, so the same file gets the same id on each scan. keep,
// keepOnMac and caution are left for the callers to fill.
CloudItem makeItem(const ICloud::Entry& entry)
{
    CloudItem item;
    item.id = ICloud::itemID(entry.path);
    item.path = entry.path;
    item.bytes = entry.bytes;
    item.onMac = entry.onMac;
    return item;
}

// Oldest first; of two as old, the shorter path stays.
void sortOldestFirst(std::vector<const ICloud::Entry*>& copies)
{
    // Grapheme counts are computed once per entry here rather than inside every comparison.
    std::vector<std::pair<const ICloud::Entry*, std::size_t>> keyed;
    keyed.reserve(copies.size());
    for (const auto* entry : copies)
        keyed.emplace_back(entry, Platform::graphemeCount(entry->path));
    // Paths that tie on both time and length keep their walk order, because the sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first->modified != b.first->modified)
            return a.first->modified < b.first->modified;
        return a.second < b.second;
    });
    for (std::size_t i = 0; i < copies.size(); ++i)
        copies[i] = keyed[i].first;
}

// The files of at least `minBytes` below the roots, each once: a root listed inside another would
// offer a file as its own copy. Every file counts in the tally.
std::vector<ICloud::Entry> walkRoots(const std::vector<std::string>& roots, const Mac& mac, std::int64_t minBytes,
                                     ICloud::Tally& tally)
{
    // `seen` holds paths: when one root lies inside another, the first root walked supplies the
    // entry and the later walk's duplicate is dropped.
    std::vector<ICloud::Entry> entries;
    std::unordered_set<std::string> seen;
    for (const auto& root : roots) {
        for (auto& entry : ICloud::walk(root, mac, minBytes, tally)) {
            if (seen.insert(entry.path).second)
                entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// A folder outside iCloud where copies may lie, and how the user knows it.
struct Place {
    std::string path;
    std::string label;
};

// The Mac's own folders that iCloud doesn't sync, then every external drive.
std::vector<Place> placesOutside(const Mac& mac, const std::vector<DriveInfo>& drives)
{
    // A Mac folder is skipped if the privacy fence blocks it, if it isn't a directory, or if
    // mac.cloudFolder reports it. Mac folders come first, in macFolders order, which later sets
    // which outside copy chooseKeeper meets first.
    std::vector<Place> places;
    for (const auto folder : macFolders) {
        std::string path = mac.path(folder);
        if (!PrivacyFence::shared().blocks(path) && isDirectory(path) && !mac.cloudFolder(path))
            places.push_back(Place { std::move(path), std::string(thisMac) });
    }
    for (const auto& drive : drives) {
        // Internal drives other than the Mac's folders are never searched.
        if (drive.isExternal())
            places.push_back(Place { drive.path, drive.name });
    }
    return places;
}

// The iCloud files by key, each key in the order first met, and every size met.
struct CloudIndex {
    // Maps each key to indices into the walked entries. Indices stay valid only while that vector
    // is unchanged.
    ByKey<std::vector<std::size_t>> byKey;
    // The map's iteration order isn't fixed, so groups are built in this first-met order instead,
    // keeping results repeatable.
    std::vector<CopyKey> order;
    // Every iCloud size, so an outside file whose size matches none can be dropped before its name
    // is normalized.
    std::unordered_set<std::int64_t> sizes;
};

CloudIndex indexByKey(const std::vector<ICloud::Entry>& entries, std::int64_t sizeOnlyBytes)
{
    CloudIndex index;
    for (std::size_t at = 0; at < entries.size(); ++at) {
        auto key = copyKey(entries[at], sizeOnlyBytes);
        // operator[] inserts an empty list the first time a key is met, and that emptiness is what
        // marks the key as new.
        auto& list = index.byKey[key];
        if (list.empty())
            index.order.push_back(std::move(key));
        list.push_back(at);
        index.sizes.insert(entries[at].bytes);
    }
    return index;
}

// The files in the places that share a key with an iCloud file.
ByKey<std::vector<PlaceEntry>> copiesOutside(const std::vector<Place>& places, const CloudIndex& cloud,
                                             const std::vector<std::string>& roots, const Mac& mac,
                                             std::int64_t minBytes, std::int64_t sizeOnlyBytes)
{
    ByKey<std::vector<PlaceEntry>> found;
    for (const auto& place : places) {
        // A throwaway tally, so files outside iCloud never reach the iCloud totals.
        ICloud::Tally ignored;
        for (auto& entry : ICloud::walk(place.path, mac, minBytes, ignored)) {
            // A drive that holds the home folder must not offer an iCloud file as its own copy.
            if (!cloud.sizes.count(entry.bytes) || rootOf(entry.path, roots))
                continue;
            auto key = copyKey(entry, sizeOnlyBytes);
            // Outside files are kept only when their full key, name included where it applies,
            // matches some iCloud key.
            if (cloud.byKey.count(key))
                found[std::move(key)].push_back(PlaceEntry { std::move(entry), place.label });
        }
    }
    return found;
}

// The copy that stays, and the iCloud copies that go.
struct Choice {
    // Points either into the iCloud entries or into the caller's `others` vector, so it must not
    // outlive either one.
    const ICloud::Entry* keeper = nullptr;
    // Keeps its default of true when the keeper is an outside copy.
    bool keeperOnMac = true;
    std::string keepPlace;
    std::optional<std::string> caution;
    std::vector<const ICloud::Entry*> leaving;
};

// Of several copies in iCloud the oldest stays there; a single one goes, and a copy on a drive
// is kept over one on the Mac.
Choice chooseKeeper(std::vector<const ICloud::Entry*>& copies, std::vector<PlaceEntry>& others)
{
    Choice choice;
    // Two or more copies in iCloud: for copies modified at t1 < t2 < t3, the t1 copy stays and the
    // other two leave. Outside copies then play no part.
    if (copies.size() >= 2) {
        sortOldestFirst(copies);
        choice.keeper = copies.front();
        choice.keeperOnMac = choice.keeper->onMac;
        choice.keepPlace = inICloud;
        choice.leaving.assign(copies.begin() + 1, copies.end());
        return choice;
    }
    // Reached with exactly one iCloud copy. groupCopies only calls this when there are at least
    // two copies in all, so `others` is not empty here. The stable partition moves drive copies
    // ahead of Mac ones without reordering either set, so the first drive copy found wins.
    std::stable_partition(others.begin(), others.end(), [](const PlaceEntry& place) { return place.label != thisMac; });
    choice.keeper = &others.front().entry;
    choice.keepPlace = others.front().label;
    choice.caution = "Afterwards it's no longer in iCloud: the copy on " + choice.keepPlace + " is the one that stays.";
    choice.leaving.push_back(copies.front());
    return choice;
}

// Whether every copy has one normalized name; a key with a name already says so.
bool namedAlike(const CopyKey& key, const std::vector<const ICloud::Entry*>& copies,
                const std::vector<PlaceEntry>& others)
{
    // A named key already required equal normalized names.
    if (key.name)
        return true;
    std::set<std::string> names;
    for (const auto* entry : copies)
        names.insert(ICloud::normalizedName(lastComponent(entry->path)));
    for (const auto& place : others)
        names.insert(ICloud::normalizedName(lastComponent(place.entry.path)));
    // Size-only keys can join files with different names, and this reports whether they did.
    return names.size() == 1;
}

// The key includes the size, so the keeper's size is every copy's size. Each leaving item records
// which path stays.
CopyGroup makeGroup(const Choice& choice, bool sameName)
{
    CopyGroup group;
    group.name = std::string(lastComponent(choice.keeper->path));
    group.bytes = choice.keeper->bytes;
    group.keep = choice.keeper->path;
    group.keepPlace = choice.keepPlace;
    group.sameName = sameName;
    for (const auto* entry : choice.leaving) {
        CloudItem item = makeItem(*entry);
        item.keep = choice.keeper->path;
        item.keepOnMac = choice.keeperOnMac;
        item.caution = choice.caution;
        group.items.push_back(std::move(item));
    }
    return group;
}

// A group for each key with two copies or more, largest saving first; `grouped` marks the iCloud
// files that went into one.
std::vector<CopyGroup> groupCopies(const std::vector<ICloud::Entry>& entries, const CloudIndex& cloud,
                                   const ByKey<std::vector<PlaceEntry>>& outside, std::vector<bool>& grouped)
{
    std::vector<CopyGroup> groups;
    for (const auto& key : cloud.order) {
        const auto& indices = cloud.byKey.at(key);
        const auto found = outside.find(key);
        // A copy, because chooseKeeper reorders `others` and the outside map is const. It also has
        // to live until makeGroup has used the keeper pointer.
        std::vector<PlaceEntry> others = found == outside.end() ? std::vector<PlaceEntry> {} : found->second;
        // A lone iCloud file with no outside match makes no group, so it stays free to appear
        // among the biggest.
        if (indices.size() + others.size() < 2)
            continue;

        std::vector<const ICloud::Entry*> copies;
        for (auto index : indices)
            copies.push_back(&entries[index]);
        const Choice choice = chooseKeeper(copies, others);
        groups.push_back(makeGroup(choice, namedAlike(key, copies, others)));
        // Every iCloud index is marked, the kept one included, so a kept copy is never also
        // offered as a big lone file.
        for (auto index : indices)
            grouped[index] = true;
    }
    // Ranks by bytes freed, leaving count times size: 3 × 1 GB = 3 GB sorts above 1 × 2 GB.
    // Saturating math keeps huge products from wrapping, and the stable sort keeps first-met order
    // on ties.
    std::stable_sort(groups.begin(), groups.end(), [](const CopyGroup& a, const CopyGroup& b) {
        return Saturating::multiply(static_cast<std::int64_t>(a.items.size()), a.bytes)
            > Saturating::multiply(static_cast<std::int64_t>(b.items.size()), b.bytes);
    });
    return groups;
}

// The big iCloud files in no group, largest first.
std::vector<CloudItem> biggestAlone(const std::vector<ICloud::Entry>& entries, const std::vector<bool>& grouped,
                                    std::int64_t bigBytes)
{
    std::vector<const ICloud::Entry*> big;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        if (!grouped[index] && entries[index].bytes >= bigBytes)
            big.push_back(&entries[index]);
    }
    std::stable_sort(big.begin(), big.end(),
                     [](const ICloud::Entry* a, const ICloud::Entry* b) { return a->bytes > b->bytes; });
    // Applied after the sort, so it drops the smallest of the big files.
    if (big.size() > biggestLimit)
        big.resize(biggestLimit);
    std::vector<CloudItem> items;
    for (const auto* entry : big) {
        CloudItem item = makeItem(*entry);
        item.caution = "Afterwards it's no longer in iCloud: the copy moved to your drive is the only one.";
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

// Leaving copies from every group, in group order, then the biggest lone files. Kept copies are
// not included.
std::vector<CloudItem> CloudScan::items() const
{
    std::vector<CloudItem> all;
    for (const auto& group : groups)
        all.insert(all.end(), group.items.begin(), group.items.end());
    all.insert(all.end(), biggest.begin(), biggest.end());
    return all;
}

// Built once on first call. std::less<> lets lookups compare against other string types without
// building a std::string.
const std::set<std::string, std::less<>>& ICloud::packageExtensions()
{
    static const std::set<std::string, std::less<>> extensions {
        "app",       "photoslibrary", "musiclibrary", "tvlibrary",   "imovielibrary", "fcpbundle", "logicx", "band",
        "aplibrary", "lrlibrary",     "bundle",       "framework",   "plugin",        "component", "vst",    "vst3",
        "aaxplugin", "xcarchive",     "xcodeproj",    "xcworkspace", "sparsebundle",  "rtfd",      "pages",  "numbers",
        "key",       "epub",          "pkg",          "mpkg",        "playground",
    };
    return extensions;
}

// The loop repeats until a full pass removes nothing, so stacked suffixes peel off. "Report copy
// (2) 3.PDF" goes to "report copy (2)", then "report copy", then "report", and ends as
// "report.pdf". An empty extension leaves a trailing dot.
std::string ICloud::normalizedName(std::string_view name)
{
    const auto [stem, extension] = splitExtension(name);
    std::string base = Platform::lowercased(stem);
    // Within one pass the three rules run in turn, each on what the previous one left.
    for (bool removed = true; removed;) {
        removed = false;
        removed |= dropCopyWord(base);
        removed |= dropBracketedNumber(base);
        removed |= dropTrailingNumber(base);
    }
    return base + "." + Platform::lowercased(extension);
}

std::string ICloud::itemID(std::string_view path)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string id = "icloud-";
    // If the digest fails, the prefix alone is returned.
    if (EVP_Digest(path.data(), path.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 6)
        return id;
    static constexpr char hex[] = "0123456789abcdef";
    // The first 6 digest bytes become 12 lowercase hex characters, high nibble first.
    for (std::size_t i = 0; i < 6; ++i) {
        id += hex[digest[i] >> 4];
        id += hex[digest[i] & 0x0f];
    }
    return id;
}

std::vector<std::string> ICloud::roots(const Mac& mac)
{
    // The standard iCloud Drive folder is tried first, and order matters: display labels a path by
    // the first root that holds it.
    std::vector<std::string> candidates { mac.path("~/Library/Mobile Documents/com~apple~CloudDocs") };
    const std::string library = mac.path("~/Library");
    for (const auto& folder : mac.cloud) {
        // Only folders named "iCloud Drive" outside ~/Library are added.
        if (folder.name == "iCloud Drive" && !below(folder.path, library))
            candidates.push_back(folder.path);
    }
    std::vector<std::string> kept;
    for (auto& candidate : candidates) {
        // Candidates that are blocked by the privacy fence or aren't directories are dropped.
        if (!PrivacyFence::shared().blocks(candidate) && isDirectory(candidate))
            kept.push_back(std::move(candidate));
    }
    return kept;
}

std::string ICloud::display(const std::string& path, const Mac& mac)
{
    // Recomputes the roots on each call. The overload taking roots avoids that for many paths.
    return display(path, roots(mac), mac);
}

std::string ICloud::display(const std::string& path, const std::vector<std::string>& roots, const Mac& mac)
{
    for (const auto& root : roots) {
        // The root's prefix is replaced by its label, and the rest of the path is kept as it is.
        if (below(path, root))
            return rootLabel(root) + path.substr(root.size());
    }
    return mac.display(path);
}

std::vector<ICloud::Entry> ICloud::walk(const std::string& root, const Mac& mac, std::int64_t minBytes, Tally& tally)
{
    std::vector<Entry> entries;
    // FTS_PHYSICAL reports symlinks as links, which the default branch skips, rather than
    // following them. FTS_XDEV keeps the walk on the root's device, and FTS_NOCHDIR leaves the
    // working directory alone.
    Platform::TreeWalk tree(root, FTS_NOCHDIR | FTS_PHYSICAL | FTS_XDEV);
    if (!tree)
        return entries;

    // Level of the outermost package being walked. Files inside it are tallied but never listed.
    std::optional<short> packageDepth;
    while (FTSENT* item = tree.next()) {
        switch (item->fts_info) {
        case FTS_DP:
        case FTS_DNR: // an unreadable package is reported here instead of after its contents
        case FTS_ERR:
            // The package ends when its own folder is reported for the last time, at the level
            // where it began.
            if (packageDepth && item->fts_level == *packageDepth)
                packageDepth.reset();
            continue;
        case FTS_D:
        case FTS_F:
            break;
        default:
            continue;
        }
        const bool folder = item->fts_info == FTS_D;
        // The root folder itself is never tested as hidden, parked or a package.
        if (folder && item->fts_level == 0)
            continue;
        const std::string_view name(item->fts_name, item->fts_namelen);
        // Hidden or parked folders are pruned whole, so nothing below them is tallied. Hidden
        // files are skipped untallied as well.
        if (name.starts_with('.') || name == parkedFolder) {
            if (folder)
                tree.skip(item);
            continue;
        }
        if (folder) {
            // Only the outermost package counts, so a package nested inside another adds nothing
            // to the tally.
            if (!packageDepth && isPackage(name)) {
                tally.packages = Saturating::add(tally.packages, 1);
                packageDepth = item->fts_level;
            }
            continue;
        }

        const struct stat& status = *item->fts_statp;
        const std::int64_t bytes = status.st_size;
        // st_blocks is in 512-byte units, giving the bytes actually stored on disk.
        const std::int64_t allocated = Saturating::multiply(status.st_blocks, 512);
        tally.files = Saturating::add(tally.files, 1);
        tally.bytes = Saturating::add(tally.bytes, bytes);
        tally.onMacBytes = Saturating::add(tally.onMacBytes, allocated);
        // Package contents and files under minBytes count in the tally but are not listed.
        if (packageDepth || bytes < minBytes)
            continue;
        // Linux has no dataless flag: a live file's data is here. A fake machine's placeholders
        // are sparse files.
        const bool onMac = !mac.isFake() || allocated >= bytes / 2;
        // Only whole seconds of the modification time are kept.
        entries.push_back(Entry { std::string(item->fts_path, item->fts_pathlen), bytes, onMac,
                                  TimePoint(std::chrono::seconds(status.st_mtim.tv_sec)) });
    }
    return entries;
}

// The steps run in order: roots, iCloud walk, index, outside copies, groups, then lone big files.
// The groups must come before the biggest list, because they fill `grouped`. A given drives list
// is used instead of mac.drives().
CloudScan ICloud::scan(const Mac& mac, const std::optional<std::vector<DriveInfo>>& drives, std::int64_t minBytes,
                       std::int64_t bigBytes, std::int64_t sizeOnlyBytes)
{
    CloudScan result;
    result.roots = roots(mac);
    Tally tally;
    const std::vector<Entry> cloudEntries = walkRoots(result.roots, mac, minBytes, tally);
    result.files = tally.files;
    result.bytes = tally.bytes;
    result.onMacBytes = tally.onMacBytes;
    // The tally is copied before grouping, so it describes every iCloud file, grouped or not.
    result.packages = tally.packages;

    const CloudIndex cloud = indexByKey(cloudEntries, sizeOnlyBytes);
    const auto outside = copiesOutside(placesOutside(mac, drives ? *drives : mac.drives()), cloud, result.roots, mac,
                                       minBytes, sizeOnlyBytes);
    // One flag per iCloud entry, set by groupCopies and read by biggestAlone.
    std::vector<bool> grouped(cloudEntries.size(), false);
    result.groups = groupCopies(cloudEntries, cloud, outside, grouped);
    result.biggest = biggestAlone(cloudEntries, grouped, bigBytes);
    return result;
}

// ---- JSON ----

Json::Value toJson(const CloudItem& item)
{
    // The keys written here are the ones that decode(CloudItem) reads back.
    Json::Value out = Json::Value::object();
    out["id"] = item.id;
    out["path"] = item.path;
    out["bytes"] = item.bytes;
    out["onMac"] = item.onMac;
    Json::putOptional(out, "keep", item.keep);
    Json::putOptional(out, "keepOnMac", item.keepOnMac);
    Json::putOptional(out, "caution", item.caution);
    return out;
}

// The keys written here match those that decode(CopyGroup) requires.
Json::Value toJson(const CopyGroup& group)
{
    Json::Value out = Json::Value::object();
    out["name"] = group.name;
    out["bytes"] = group.bytes;
    out["keep"] = group.keep;
    out["keepPlace"] = group.keepPlace;
    out["items"] = Json::Value::array();
    for (const auto& item : group.items)
        out["items"].push_back(toJson(item));
    out["sameName"] = group.sameName;
    return out;
}

// The keys written here match those that decode(CloudScan) requires, so a scan can be written and
// read back.
Json::Value toJson(const CloudScan& scan)
{
    Json::Value out = Json::Value::object();
    out["roots"] = scan.roots;
    out["files"] = scan.files;
    out["bytes"] = scan.bytes;
    out["onMacBytes"] = scan.onMacBytes;
    out["groups"] = Json::Value::array();
    for (const auto& group : scan.groups)
        out["groups"].push_back(toJson(group));
    out["biggest"] = Json::Value::array();
    for (const auto& item : scan.biggest)
        out["biggest"].push_back(toJson(item));
    out["packages"] = scan.packages;
    return out;
}

void decode(const Json::Value& value, CloudItem& out)
{
    // These four keys are required. keep, keepOnMac and caution may be absent, as on lone big
    // files.
    out.id = Json::required<std::string>(value, "id");
    out.path = Json::required<std::string>(value, "path");
    out.bytes = Json::required<std::int64_t>(value, "bytes");
    out.onMac = Json::required<bool>(value, "onMac");
    out.keep = Json::optional<std::string>(value, "keep");
    out.keepOnMac = Json::optional<bool>(value, "keepOnMac");
    out.caution = Json::optional<std::string>(value, "caution");
}

void decode(const Json::Value& value, CopyGroup& out)
{
    // All six keys are required, including the nested list of items.
    out.name = Json::required<std::string>(value, "name");
    out.bytes = Json::required<std::int64_t>(value, "bytes");
    out.keep = Json::required<std::string>(value, "keep");
    out.keepPlace = Json::required<std::string>(value, "keepPlace");
    out.items = Json::required<std::vector<CloudItem>>(value, "items");
    out.sameName = Json::required<bool>(value, "sameName");
}

void decode(const Json::Value& value, CloudScan& out)
{
    // All seven keys are required, including the nested groups and biggest lists.
    out.roots = Json::required<std::vector<std::string>>(value, "roots");
    out.files = Json::required<std::int64_t>(value, "files");
    out.bytes = Json::required<std::int64_t>(value, "bytes");
    out.onMacBytes = Json::required<std::int64_t>(value, "onMacBytes");
    out.groups = Json::required<std::vector<CopyGroup>>(value, "groups");
    out.biggest = Json::required<std::vector<CloudItem>>(value, "biggest");
    out.packages = Json::required<std::int64_t>(value, "packages");
}

} // namespace Quandril
