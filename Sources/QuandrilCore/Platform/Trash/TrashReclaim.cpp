#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/Moves/PartialCopy.h"
#include "QuandrilCore/Platform/Trash/Trash.h"
#include "QuandrilCore/Platform/Trash/TrashReservation.h"

namespace Quandril::Platform {

namespace {

// Anything at the name, or what can't be examined; a name too long for a file name has nothing.
bool present(int folder, const std::string& name)
{
    return statAt(folder, name) || (errno != ENOENT && errno != ENAMETOOLONG);
}

} // namespace

void reclaimTrashPartials(std::string_view trash)
{
    Descriptor files, info;
    std::vector<std::string> names;
    try {
        const Descriptor top = openFolder(trash);
        files = Descriptor(::openat(top.get(), "files", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        info = Descriptor(::openat(top.get(), "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!files || !info)
            return;
        names = namesIn(files.get(), "the Trash");
    } catch (const std::system_error&) {
        return;
    }
    for (const auto& lockName : names) {
        const auto name = partialOfLock(lockName);
        // A trashed item that only looks like a partial copy, or its lock, has a record of its own.
        if (!name || present(info.get(), *name + ".trashinfo") || present(info.get(), lockName + ".trashinfo"))
            continue;
        reclaimStalePartial(files.get(), *name);
    }
    // The record such a move wrote is told from another client's by what its move's lock holds.
    reclaimTrashReservations(files.get(), info.get());
}

} // namespace Quandril::Platform
