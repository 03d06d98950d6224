/*
 * Reads, replaces and renames single local files through the engine's file calls, reporting
 * failures as the system's error text. read turns the Qt path and limits into a Platform::readFile
 * call. replace writes the bytes to a hidden temporary file beside the target, flushes it to disk
 * and renames it over the target. keepAside moves a file to the first free name carrying a suffix,
 * never overwriting an existing one.
 */
#include "QuandrilApp/Platform/LocalFile.h"

#include "QuandrilCore/Platform/FileSystem/AtPath.h"
#include "QuandrilCore/Platform/FileSystem/Files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quandril::App::LocalFile {

namespace {

QString errorText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

std::optional<QByteArray> read(const QString& path, qint64 maxBytes, Links links, int* error)
{
    Platform::ReadLimits limits;
    // A negative maxBytes becomes 0 rather than wrapping to a huge unsigned size.
    limits.maxBytes = static_cast<std::size_t>(std::max<qint64>(maxBytes, 0));
    limits.followLink = links == Links::follow;
    const auto content = Platform::readFile(QFile::encodeName(path).toStdString(), error, limits);
    if (!content)
        return std::nullopt;
    return QByteArray(content->data(), static_cast<qsizetype>(content->size()));
}

std::optional<QString> replace(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    // Hidden and beside the path: the rename stays within one file system and one folder.
    QByteArray temporary = QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    // mkostemp fills in the six X's and creates the file exclusively. O_CLOEXEC keeps the
    // descriptor from passing to programs started later.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errorText(errno);
    // Closes only while fd is still open, since it is set to -1 once closed, and always removes
    // the temporary file.
    const auto fail = [&](int number) -> std::optional<QString> {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.constData());
        return errorText(number);
    };

    struct stat old {};
    // An existing regular file's permission bits carry over to its replacement; otherwise the
    // temporary file keeps the mode mkostemp gave it.
    if (::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(errno);
    const std::string_view content(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (const int error = Platform::writeAll(fd, content))
        return fail(error);
    // The data reaches the disk before the name points at it. std::exchange marks fd closed so
    // that fail() doesn't close it twice.
    if (::fsync(fd) != 0 || ::close(std::exchange(fd, -1)) != 0)
        return fail(errno);
    // rename(2) replaces the entry itself: a link at the path is not followed, a pipe not opened.
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(errno);
    return std::nullopt;
}

std::optional<QString> keepAside(const QString& path, QStringView suffix)
{
    // Enough for every entry a person could have left; past that the folder is not ours to fill.
    constexpr int maxNames = 100;
    const std::string from = QFile::encodeName(path).toStdString();
    for (int number = 1; number <= maxNames; ++number) {
        // For path "a.desktop" and suffix ".old", the names tried are a.desktop.old, then
        // a.desktop.old-2, and so on up to a.desktop.old-100.
        QString name = path + suffix.toString();
        if (number > 1)
            name += QStringLiteral("-%1").arg(number);
        const int error = Platform::renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, QFile::encodeName(name).toStdString());
        // ENOENT means there is no file to move, which counts as done.
        if (error == 0 || error == ENOENT)
            return std::nullopt;
        if (error != EEXIST)
            return errorText(error);
    }
    // All 100 names were taken.
    return errorText(EEXIST);
}

} // namespace Quandril::App::LocalFile
