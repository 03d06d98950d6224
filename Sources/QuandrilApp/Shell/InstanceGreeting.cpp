/*
 * Blocking-style helpers over a non-blocking socket, each bounded by a QDeadlineTimer: ready()
 * polls for one set of events and retries on EINTR, and readLine() and sendAll() fall back on it
 * whenever the socket has nothing to give or cannot take more. sameUser() is asked of a connection
 * before anything of it is heard.
 */
#include "QuandrilApp/Shell/InstanceGreeting.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Quandril::App::InstanceGreeting {

bool sameUser(int socket)
{
    struct ucred peer {};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the uid of the process that connected; a getsockopt that fails counts as
    // another user.
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

bool ready(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd one { fd, events, 0 };
        // remainingTime() is -1 for a deadline that never expires, which poll takes as waiting
        // forever, and 0 once it has passed, which makes this one quick look.
        const int count = ::poll(&one, 1, static_cast<int>(deadline.remainingTime()));
        if (count < 0 && errno == EINTR)
            continue;
        return count > 0 && one.revents != 0;
    }
}

std::optional<std::string> readLine(int fd, const QDeadlineTimer& deadline)
{
    std::string line;
    char buffer[maxLine];
    // Never more than maxLine bytes in all; a line that reaches that size without its newline, a
    // closed peer or an error gives nullopt.
    while (line.size() < maxLine && ready(fd, POLLIN, deadline)) {
        const ssize_t count = ::read(fd, buffer, maxLine - line.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(count));
        if (line.back() == '\n')
            return line;
    }
    return std::nullopt;
}

bool sendAll(int fd, std::string_view text, const QDeadlineTimer& deadline)
{
    while (!text.empty()) {
        // MSG_NOSIGNAL: a peer that has gone gives EPIPE here rather than SIGPIPE for the whole
        // process.
        const ssize_t count = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (count > 0)
            text.remove_prefix(static_cast<std::size_t>(count));
        else if ((errno != EINTR && errno != EAGAIN) || !ready(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

} // namespace Quandril::App::InstanceGreeting
