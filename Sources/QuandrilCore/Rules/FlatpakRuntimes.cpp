#include "QuandrilCore/Rules/FlatpakRuntimes.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "QuandrilCore/Platform/Basics/Saturating.h"
#include "QuandrilCore/Platform/FileSystem/DesktopEntry.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"

namespace Quandril {

namespace {

// More deployments than any desktop has; past it the installation isn't one to reason about.
constexpr std::size_t mostDeployments = 4096;

// A runtime as its users name it. The architecture is left out throughout: a runtime of another
// one (an app's i386 compatibility runtime) is kept as if it were the same, which keeps more.
struct Named {
    std::string id;
    std::string branch;

    friend auto operator<=>(const Named&, const Named&) = default;
};

// A place where a deployment takes extensions: those named `name` or `name.…`, of its own branch
// or of one the point lists.
struct ExtensionPoint {
    std::string name;
    std::set<std::string> branches;
};

struct Deployment {
    bool app = false;
    Named named;
    std::string folder;                 // runtime/ID/ARCH/BRANCH
    std::vector<Named> needs;           // runtime= and sdk=
    std::vector<ExtensionPoint> points; // [Extension …]
    std::optional<Named> extends;       // [ExtensionOf] ref=
};

struct Pin {
    std::string id;     // a name pattern; "*" when the pin leaves it out
    std::string branch; // likewise
};

struct Installation {
    std::vector<Deployment> deployments;
    std::vector<Pin> pins;
};

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// "ID/ARCH/BRANCH", or with `kind` "runtime/ID/ARCH/BRANCH" or "app/…".
std::optional<Named> parseRef(std::string_view text, bool kind)
{
    std::vector<std::string> parts = split(text, '/');
    if (kind) {
        if (parts.size() != 4 || (parts[0] != "runtime" && parts[0] != "app"))
            return std::nullopt;
        parts.erase(parts.begin());
    }
    if (parts.size() != 3 || std::any_of(parts.begin(), parts.end(), [](const auto& p) { return p.empty(); }))
        return std::nullopt;
    return Named { parts[0], parts[2] };
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names in a folder; nothing for one that isn't there, absent for one that can't be read.
std::optional<std::vector<std::string>> namesIn(const std::string& folder)
{
    int error = 0;
    auto names = Platform::readEntryNames(folder, &error);
    if (!names && error == ENOENT)
        return std::vector<std::string> {};
    return names;
}

// What a deployment's metadata says it needs; false when it doesn't read as a deployment's.
bool readMetadata(const std::string& file, Deployment& deployment)
{
    const auto text = Platform::readFile(file, nullptr, Platform::ReadLimits { Platform::keyFileMaxBytes, false });
    const auto groups = text ? Platform::keyFileGroups(*text) : std::nullopt;
    if (!groups)
        return false;
    const auto main = groups->find(deployment.app ? "Application" : "Runtime");
    if (main == groups->end())
        return false;
    for (const char* key : { "runtime", "sdk" }) {
        const auto value = main->second.find(key);
        if (value == main->second.end())
            continue;
        auto named = parseRef(value->second, false);
        if (!named)
            return false;
        deployment.needs.push_back(std::move(*named));
    }
    // An app names the runtime it runs on; one that doesn't can't be told apart from one that does.
    if (deployment.app && deployment.needs.empty())
        return false;
    for (const auto& [group, keys] : *groups) {
        if (group == "ExtensionOf") {
            const auto ref = keys.find("ref");
            deployment.extends = ref == keys.end() ? std::nullopt : parseRef(ref->second, true);
            // Extending something it doesn't name: what it belongs to can't be told.
            if (!deployment.extends)
                return false;
        }
        if (!group.starts_with("Extension ") || group.size() == 10)
            continue;
        ExtensionPoint point { group.substr(10), { deployment.named.branch } };
        for (const char* key : { "version", "versions" })
            if (const auto value = keys.find(key); value != keys.end())
                for (auto& branch : split(value->second, ';'))
                    point.branches.insert(std::move(branch));
        deployment.points.push_back(std::move(point));
    }
    return true;
}

// The deployment in the branch folder: its "active" link names the checkout in use.
std::optional<Deployment> readDeployment(bool app, const std::string& id, const std::string& branchFolder)
{
    Deployment deployment { app, Named { id, branchFolder.substr(branchFolder.rfind('/') + 1) }, branchFolder, {}, {},
                            {} };
    std::string checkout = branchFolder + "/active";
    if (!isFolder(checkout)) {
        const auto target = Platform::linkText(checkout);
        if (!target || target->empty() || target->find('/') != std::string::npos || *target == "." || *target == "..")
            return std::nullopt;
        checkout = branchFolder + "/" + *target;
    }
    if (!readMetadata(checkout + "/metadata", deployment))
        return std::nullopt;
    return deployment;
}

// Every deployment below app/ or runtime/ of the installation: KIND/ID/ARCH/BRANCH. False when a
// folder on the way can't be read, a branch has no deployment that reads, or there are too many.
bool readDeployments(const std::string& root, bool app, std::vector<Deployment>& out)
{
    const std::string top = root + (app ? "/app" : "/runtime");
    const auto ids = namesIn(top);
    if (!ids)
        return false;
    for (const auto& id : *ids) {
        // Flatpak's own work folders start with a dot; an app's "current" link is no architecture.
        if (id.starts_with('.') || !isFolder(top + "/" + id))
            continue;
        const auto arches = namesIn(top + "/" + id);
        if (!arches)
            return false;
        for (const auto& arch : *arches) {
            const std::string archFolder = top + "/" + id + "/" + arch;
            if (arch.starts_with('.') || !isFolder(archFolder))
                continue;
            const auto branches = namesIn(archFolder);
            if (!branches)
                return false;
            for (const auto& branch : *branches) {
                if (branch.starts_with('.') || !isFolder(archFolder + "/" + branch))
                    continue;
                auto deployment = readDeployment(app, id, archFolder + "/" + branch);
                if (!deployment || out.size() == mostDeployments)
                    return false;
                out.push_back(std::move(*deployment));
            }
        }
    }
    return true;
}

// The repository's pins ("xa.pinned" in its config): partial refs, "*" matching within a part.
bool readPins(const std::string& root, std::vector<Pin>& pins)
{
    int error = 0;
    const auto text = Platform::readFile(root + "/repo/config", &error,
                                         Platform::ReadLimits { Platform::keyFileMaxBytes, false });
    if (!text)
        return error == ENOENT;
    const auto core = Platform::keyFileGroup(*text, "core");
    if (!core)
        return false;
    const auto pinned = core->find("xa.pinned");
    if (pinned == core->end())
        return true;
    for (const auto& pattern : split(pinned->second, ';')) {
        if (pattern.empty())
            continue;
        std::vector<std::string> parts = split(pattern, '/');
        if (parts.front() == "app")
            continue; // apps are never unused
        if (parts.front() == "runtime")
            parts.erase(parts.begin());
        if (parts.empty() || parts.size() > 3)
            return false;
        parts.resize(3);
        pins.push_back(Pin { parts[0].empty() ? "*" : parts[0], parts[2].empty() ? "*" : parts[2] });
    }
    return true;
}

std::optional<Installation> readInstallation(const std::string& root)
{
    Installation installation;
    if (!readDeployments(root, true, installation.deployments)
        || !readDeployments(root, false, installation.deployments) || !readPins(root, installation.pins))
        return std::nullopt;
    return installation;
}

bool takes(const ExtensionPoint& point, const Named& runtime)
{
    return (runtime.id == point.name || runtime.id.starts_with(point.name + "."))
        && point.branches.contains(runtime.branch);
}

// Whether the runtime belongs to a deployment in use: named by it, one of its extensions, its
// locale or debug files however declared, or what the runtime itself says it extends.
bool belongs(const Deployment& runtime, const Deployment& user)
{
    const Named& named = runtime.named;
    return std::find(user.needs.begin(), user.needs.end(), named) != user.needs.end()
        || std::any_of(user.points.begin(), user.points.end(), [&](const auto& p) { return takes(p, named); })
        || (named.id.starts_with(user.named.id + ".") && named.branch == user.named.branch)
        || runtime.extends == user.named;
}

bool pinned(const Deployment& runtime, const std::vector<const Pin*>& pins)
{
    return std::any_of(pins.begin(), pins.end(), [&](const Pin* pin) {
        return ::fnmatch(pin->id.c_str(), runtime.named.id.c_str(), 0) == 0
            && ::fnmatch(pin->branch.c_str(), runtime.named.branch.c_str(), 0) == 0;
    });
}

// The runtimes of `mine` that nothing deployed in `all` needs and no pin of theirs keeps. Apps and
// pinned runtimes are in use, and so is whatever something in use needs.
std::set<std::string> unusedIn(const std::vector<const Deployment*>& mine, const std::vector<const Installation*>& all)
{
    std::vector<const Deployment*> everything;
    std::vector<const Pin*> pins;
    for (const Installation* installation : all) {
        for (const auto& deployment : installation->deployments)
            everything.push_back(&deployment);
        for (const auto& pin : installation->pins)
            pins.push_back(&pin);
    }
    std::set<Named> used;
    std::vector<const Deployment*> users;
    std::set<const Deployment*> counted;
    for (const Deployment* deployment : everything) {
        if (!deployment->app && !pinned(*deployment, pins))
            continue;
        users.push_back(deployment);
        counted.insert(deployment);
        if (!deployment->app)
            used.insert(deployment->named);
    }
    // Each round asks the users the last one added what they need; it ends when it adds nobody.
    for (std::size_t from = 0; from < users.size();) {
        const auto fresh = users.begin() + static_cast<std::ptrdiff_t>(from);
        const auto end = users.end();
        std::vector<const Deployment*> found;
        for (const Deployment* candidate : everything)
            if (!candidate->app && !used.contains(candidate->named)
                && std::any_of(fresh, end, [&](const Deployment* user) { return belongs(*candidate, *user); }))
                found.push_back(candidate);
        from = users.size();
        for (const Deployment* runtime : found)
            used.insert(runtime->named);
        // A runtime deployed in two installations is in use in both, and needs in both what it needs.
        for (const Deployment* candidate : everything)
            if (!candidate->app && used.contains(candidate->named) && counted.insert(candidate).second)
                users.push_back(candidate);
    }
    std::set<std::string> unused;
    for (const Deployment* runtime : mine)
        if (!runtime->app && !used.contains(runtime->named))
            unused.insert(runtime->folder);
    return unused;
}

} // namespace

std::vector<std::string> unusedFlatpakRuntimes(const std::string& installation, const std::vector<std::string>& others)
{
    const auto own = readInstallation(installation);
    if (!own)
        return {};
    const std::string ownPlace = Platform::realPlaceOf(installation);
    std::vector<Installation> read;
    read.reserve(others.size());
    for (const auto& other : others) {
        if (Platform::realPlaceOf(other) == ownPlace)
            continue;
        auto another = readInstallation(other);
        if (!another)
            return {};
        read.push_back(std::move(*another));
    }
    std::vector<const Deployment*> mine;
    for (const auto& deployment : own->deployments)
        mine.push_back(&deployment);
    std::vector<const Installation*> all { &*own };
    for (const auto& another : read)
        all.push_back(&another);
    const std::set<std::string> alone = unusedIn(mine, { &*own });
    const std::set<std::string> together = unusedIn(mine, all);
    if (alone != together)
        return {};
    return { together.begin(), together.end() };
}

namespace {

using Inode = std::pair<dev_t, ino_t>;

struct InodeHash {
    std::size_t operator()(const Inode& inode) const noexcept
    {
        return std::hash<ino_t>()(inode.second) ^ (std::hash<dev_t>()(inode.first) << 1);
    }
};
using Inodes = std::unordered_set<Inode, InodeHash>;

struct Linked {
    nlink_t links = 0;
    nlink_t seen = 0;
    std::int64_t bytes = 0;
};

// The inodes of the repository's file objects (objects/XX/CHECKSUM.file), from the listings alone.
Inodes objectInodes(const std::string& repository)
{
    Inodes inodes;
    const std::string objects = repository + "/objects";
    struct stat top {};
    if (::lstat(objects.c_str(), &top) != 0 || !S_ISDIR(top.st_mode))
        return inodes;
    for (const auto& prefix : Platform::readEntryNames(objects).value_or(std::vector<std::string> {})) {
        const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir((objects + "/" + prefix).c_str()), ::closedir);
        if (!folder)
            continue;
        while (const dirent* entry = ::readdir(folder.get()))
            if (std::string_view(entry->d_name).ends_with(".file"))
                inodes.emplace(top.st_dev, entry->d_ino);
    }
    return inodes;
}

} // namespace

std::int64_t bytesFreedByRemoving(const std::vector<std::string>& folders, const std::string& repository)
{
    std::int64_t total = 0;
    std::unordered_map<Inode, Linked, InodeHash> linked;
    for (const auto& folder : folders) {
        Platform::TreeWalk walk(folder, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV);
        while (FTSENT* entry = walk ? walk.next() : nullptr) {
            const struct stat& info = *entry->fts_statp;
            const std::int64_t bytes = Saturating::multiply(static_cast<std::int64_t>(info.st_blocks), 512);
            if (entry->fts_info == FTS_D) {
                total = Saturating::add(total, bytes);
            } else if (entry->fts_info == FTS_F || entry->fts_info == FTS_SL || entry->fts_info == FTS_SLNONE
                       || entry->fts_info == FTS_DEFAULT) {
                Linked& inode = linked[{ info.st_dev, info.st_ino }];
                inode.links = info.st_nlink;
                inode.bytes = bytes;
                ++inode.seen;
            }
        }
    }
    std::optional<Inodes> objects; // read only when an inode has one link left to place
    for (const auto& [inode, count] : linked) {
        if (count.seen < count.links) {
            if (count.links - count.seen > 1)
                continue;
            if (!objects)
                objects = objectInodes(repository);
            if (!objects->contains(inode))
                continue;
        }
        total = Saturating::add(total, count.bytes);
    }
    return total;
}

} // namespace Quandril
