/*
 * Runs one poll loop on a thread of its own, over the listening sockets, the callers still being
 * heard and a wake pipe that the destructor writes to. Connections from the same user are read
 * without blocking. A caller whose whole line is the request gets the answer, and reopened_ is
 * then queued onto owner_. Callers wait in callers_, oldest first, each until its own deadline, so
 * the poll timeout only has to follow the one at the front.
 */
#include "QuandrilApp/Shell/InstanceListener.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QuandrilApp/Shell/InstanceGreeting.h"

namespace Quandril::App {

using namespace InstanceGreeting;
using Platform::Descriptor;

struct InstanceListener::Caller {
    Descriptor socket;
    std::string line;
    QDeadlineTimer deadline;
};

InstanceListener::InstanceListener(std::vector<Descriptor> sockets, QByteArray path, QObject* owner,
                                   std::function<void()> reopened)
    : sockets_(std::move(sockets))
    , path_(std::move(path))
    , owner_(owner)
    , reopened_(std::move(reopened))
{
    // The bound name's device and inode, kept so that the destructor can tell it apart from a file
    // put there later.
    if (!path_.isEmpty())
        ::lstat(path_.constData(), &bound_);
    int ends[2] = { -1, -1 };
    // Without the wake pipe the thread could never be stopped, so no thread is started at all.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_ = Descriptor(ends[0]);
        wakeUp_ = Descriptor(ends[1]);
        thread_ = std::thread([this] { run(); });
    }
}

InstanceListener::~InstanceListener()
{
    if (thread_.joinable()) {
        (void)!::write(wakeUp_.get(), "", 1);
        thread_.join();
    }
    // The name goes with us, unless something else stands there by now.
    struct stat now {};
    if (!path_.isEmpty() && ::lstat(path_.constData(), &now) == 0 && now.st_dev == bound_.st_dev
        && now.st_ino == bound_.st_ino)
        ::unlink(path_.constData());
}

void InstanceListener::run()
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        for (const Descriptor& socket : sockets_)
            fds.push_back({ socket.get(), POLLIN, 0 });
        for (const Caller& caller : callers_)
            fds.push_back({ caller.socket.get(), POLLIN, 0 });
        fds.push_back({ wake_.get(), POLLIN, 0 });
        // Waits forever when no caller is waiting; otherwise until the oldest caller's deadline,
        // clamped so it is never negative.
        const int waitMs = callers_.empty() ? -1 : int(std::max<qint64>(0, callers_.front().deadline.remainingTime()));
        if (::poll(fds.data(), fds.size(), waitMs) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake end is polled last, and any event on it ends the thread.
        if (fds.back().revents != 0)
            return;
        // Callers first, while this round's set still matches them.
        for (std::size_t i = callers_.size(); i-- > 0;) {
            if (fds[sockets_.size() + i].revents != 0 && hear(callers_[i]))
                callers_.erase(callers_.begin() + std::ptrdiff_t(i));
        }
        // A caller still silent at its deadline is dropped, unanswered.
        std::erase_if(callers_, [](const Caller& caller) { return caller.deadline.hasExpired(); });
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            if (fds[i].revents != 0)
                acceptAll(fds[i].fd);
        }
    }
}

void InstanceListener::acceptAll(int listening)
{
    for (;;) {
        // Non-blocking, so the loop ends on EAGAIN once the backlog is drained.
        Descriptor socket(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) {
            // Out of descriptors or memory: don't spin on a listener that stays ready.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
                QThread::msleep(100);
            return;
        }
        // Another user's connection is dropped without a word.
        if (!sameUser(socket.get()))
            continue;
        Caller caller { std::move(socket), {}, QDeadlineTimer(greetingMs) };
        // A caller whose line is already there is dealt with on the spot and never queued; hear()
        // gives true once it is done with a caller, whatever the outcome.
        if (hear(caller))
            continue;
        // A flood is met by letting its oldest callers go: a launch says its line as it connects.
        if (callers_.size() >= maxCallers)
            callers_.erase(callers_.begin());
        callers_.push_back(std::move(caller));
    }
}

bool InstanceListener::hear(Caller& caller)
{
    char buffer[maxLine];
    for (;;) {
        // Reads only what is left of maxLine, so a line never grows past it.
        const ssize_t count = ::read(caller.socket.get(), buffer, maxLine - caller.line.size());
        if (count < 0 && errno == EINTR)
            continue;
        // Nothing more for now: the caller stays, and the loop hears it again when it is ready.
        if (count < 0 && errno == EAGAIN)
            return false;
        // Closed or failed: done with this caller, unanswered.
        if (count <= 0)
            return true;
        caller.line.append(buffer, std::size_t(count));
        if (caller.line.back() == '\n')
            break;
        if (caller.line.size() >= maxLine)
            return true;
    }
    // Only an exact match, newline included, is answered. reopened_ is queued only after the whole
    // answer has gone out within the caller's deadline, and invokeMethod runs it on owner_'s
    // thread.
    if (caller.line == request && sendAll(caller.socket.get(), answer, caller.deadline))
        QMetaObject::invokeMethod(owner_, reopened_, Qt::QueuedConnection);
    return true;
}

} // namespace Quandril::App
