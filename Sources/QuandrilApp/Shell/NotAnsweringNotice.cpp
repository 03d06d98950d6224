#include "QuandrilApp/Shell/NotAnsweringNotice.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

Turn::Turn(const QString& socketName, const QByteArray& frozen)
{
    if (frozen.isEmpty() || !QDir::isAbsolutePath(socketName))
        return;
    const QString path = socketName + QStringLiteral(".notice");
    // Never through a link, never held up by a pipe put there, never in anyone else's file.
    Platform::Descriptor record(::open(QFile::encodeName(path).constData(),
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
    struct stat info {};
    if (!record || ::fstat(record.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || info.st_nlink != 1) {
        qWarning("Gorrin: no record of notices at %s; this launch tells all the same", qPrintable(path));
        return;
    }
    if (::flock(record.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another launch is telling about a Gorrin at this place right now.
        ours_ = errno != EWOULDBLOCK;
        return;
    }
    const QByteArray note = frozen + '\n';
    QByteArray last(int(recordCap), Qt::Uninitialized);
    const ssize_t count = ::pread(record.get(), last.data(), recordCap, 0);
    if (count == note.size() && std::memcmp(last.constData(), note.constData(), std::size_t(count)) == 0) {
        ours_ = false;
        return;
    }
    if (::ftruncate(record.get(), 0) != 0
        || ::pwrite(record.get(), note.constData(), std::size_t(note.size()), 0) != note.size())
        qWarning("Gorrin: can't note the notice at %s: %s", qPrintable(path), qPrintable(qt_error_string(errno)));
    held_ = std::move(record);
}

bool windowsAreSeen()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void tell(DesktopNotifier& notifier, bool boxSeen, std::chrono::milliseconds shown)
{
    QEventLoop loop;
    QPointer<QMessageBox> box;
    bool answered = false;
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
            loop.quit();
        }
    });
    // A server that never answers must not hold the launch up.
    QTimer::singleShot(serverPatience, &loop, fallBack);
    loop.exec();
    delete box;
}

} // namespace Quandril::App::NotAnsweringNotice
