#pragma once

// Whose listener holds a name in the abstract socket namespace, asked of the kernel (sock_diag)
// rather than of the listener itself: one whose queue of callers is full lets nobody connect, so
// no caller can read its credentials.

#include <QByteArray>

#include <optional>

#include <sys/types.h>

namespace Quandril::App::SocketOwner {

// The socket listening at an abstract name: its user, and its inode, which no other socket has
// while it lives.
struct Listener {
    uid_t owner = 0;
    ino_t inode = 0;
};

// The socket listening at the abstract name `name` (without its leading zero byte); none when
// nothing listens there or the kernel doesn't say within a moment.
std::optional<Listener> abstractListener(const QByteArray& name);

} // namespace Quandril::App::SocketOwner
