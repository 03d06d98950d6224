#include "QuandrilApp/Shell/NotAnsweringNotice.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "QuandrilApp/Platform/Notifier.h"

namespace Quandril::App::NotAnsweringNotice {

namespace {

// The most of the record read: one note, a path and two numbers long.
constexpr std::size_t recordCap = 4096;

// A message box as wide as its title needs where a window manager draws it in a bold face beside
// its icon and buttons: a box sized to its short text alone gets its title cut.
void widenForTitle(QMessageBox& box)
{
    QFont bold = box.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int wanted = metrics.horizontalAdvance(title) + 8 * metrics.height();
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

} // namespace

std::chrono::milliseconds now()
{
    timespec at {};
    ::clock_gettime(CLOCK_BOOTTIME, &at);
    return std::chrono::seconds(at.tv_sec)
        + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(at.tv_nsec));
}

namespace {

// The record beside the socket: never through a link, never held up by a pipe put there, never
// anyone else's file. Closed when it is none of those.
Platform::Descriptor openRecord(const QString& path)
{
    Platform::Descriptor record(::open(QFile::encodeName(path).constData(),
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    struct stat info {};
    if (!record || ::fstat(record.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || info.st_nlink != 1)
        return {};
    return record;
}

// Whether the record notes a notice about `frozen` that ended (or ends) after `launchedAt`.
bool toldSince(int record, const QByteArray& frozen, std::chrono::milliseconds launchedAt)
{
    QByteArray text(int(recordCap), Qt::Uninitialized);
    const ssize_t count = ::pread(record, text.data(), recordCap, 0);
    const QList<QByteArray> lines = text.left(int(std::max<ssize_t>(count, 0))).split('\n');
    bool number = false;
    const qint64 until = lines.size() == 3 && lines[2].isEmpty() ? lines[1].toLongLong(&number) : 0;
    return number && lines[0] == frozen && launchedAt.count() <= until;
}

} // namespace

Turn::Turn(const QString& socketName, const QByteArray& frozen, std::chrono::milliseconds launchedAt)
    : frozen_(frozen)
{
    if (frozen.isEmpty() || !QDir::isAbsolutePath(socketName))
        return;
    path_ = socketName + QStringLiteral(".notice");
    Platform::Descriptor record = openRecord(path_);
    if (!record) {
        qWarning("Gorrin: no record of notices at %s; this launch tells all the same", qPrintable(path_));
        return;
    }
    if (::flock(record.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another launch is telling about a Gorrin at this place right now.
        ours_ = errno != EWOULDBLOCK;
        return;
    }
    if (toldSince(record.get(), frozen, launchedAt)) {
        ours_ = false;
        return;
    }
    held_ = std::move(record);
    // Should this launch end before its notice does, the next one tells.
    note(now());
}

void Turn::over(std::chrono::milliseconds until)
{
    note(until);
}

void Turn::note(std::chrono::milliseconds until)
{
    if (!held_)
        return;
    const QByteArray text = frozen_ + '\n' + QByteArray::number(qint64(until.count())) + '\n';
    if (::ftruncate(held_.get(), 0) != 0
        || ::pwrite(held_.get(), text.constData(), std::size_t(text.size()), 0) != text.size())
        qWarning("Gorrin: can't note the notice at %s: %s", qPrintable(path_), qPrintable(qt_error_string(errno)));
}

void answered(const QString& socketName)
{
    if (!QDir::isAbsolutePath(socketName))
        return;
    const QString path = socketName + QStringLiteral(".notice");
    // Only a record there already; one being told with is left to its teller.
    if (!QFileInfo::exists(path))
        return;
    const Platform::Descriptor record = openRecord(path);
    if (record && ::flock(record.get(), LOCK_EX | LOCK_NB) == 0 && ::ftruncate(record.get(), 0) != 0)
        qWarning("Gorrin: can't clear the notices at %s: %s", qPrintable(path), qPrintable(qt_error_string(errno)));
}

bool windowsAreSeen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

std::chrono::milliseconds tell(DesktopNotifier& notifier, bool boxSeen, std::chrono::milliseconds shown)
{
    QEventLoop loop;
    QPointer<QMessageBox> box;
    bool answered = false;
    bool posted = false;
    const auto fallBack = [&] {
        if (answered)
            return;
        answered = true;
        if (!boxSeen) {
            loop.quit();
            return;
        }
        box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok);
        box->setInformativeText(body);
        box->setTextFormat(Qt::PlainText);
        widenForTitle(*box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(shown, box, &QMessageBox::close);
        box->show();
        box->raise();
        box->activateWindow();
    };
    notifier.post(title, body, &loop, [&](bool taken) {
        if (!taken) {
            fallBack();
        } else if (!answered) {
            answered = true;
            posted = true;
            loop.quit();
        }
    });
    // A server that never answers must not hold the launch up.
    QTimer::singleShot(serverPatience, &loop, fallBack);
    loop.exec();
    delete box;
    return posted ? shown : std::chrono::milliseconds(0);
}

} // namespace Quandril::App::NotAnsweringNotice
