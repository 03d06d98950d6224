#pragma once

// The few words two launches of Gorrin say over the instance's socket: a later launch's line, the
// running one's answer, and the waits on either side.

#include <QDeadlineTimer>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Quandril::App::InstanceGreeting {

inline constexpr std::string_view request = "gorrin 1: open again\n";
inline constexpr std::string_view answer = "gorrin 1: opening\n";
inline constexpr std::size_t maxLine = 64;
// How long the running one waits for a caller's line; well within a later launch's patience, so a
// silent caller can't make a real one give up.
inline constexpr int greetingMs = 500;

// Whether the peer of the connected `socket` is this user.
bool sameUser(int socket);

// Whether `fd` is ready for `events` before the deadline.
bool ready(int fd, short events, const QDeadlineTimer& deadline);

// One line of a few bytes, whole, before the deadline.
std::optional<std::string> readLine(int fd, const QDeadlineTimer& deadline);

bool sendAll(int fd, std::string_view text, const QDeadlineTimer& deadline);

} // namespace Quandril::App::InstanceGreeting
