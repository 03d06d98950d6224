#pragma once

// Why a launch leaves beside a Gorrin that runs but doesn't answer, told to the person who launched
// it, who may have no terminal to read: a desktop notification, or, where no notification server
// takes it, a small message box that closes itself.

#include <QString>

#include <chrono>

namespace Quandril::App {

class DesktopNotifier;

namespace NotAnsweringNotice {

inline const QString title = QStringLiteral("Gorrin is already running");
inline const QString body = QStringLiteral(
    "It isn't answering, so this launch leaves it be rather than starting a second one. If it stays "
    "that way, end it and open Gorrin again.");

// How long the message box stays unless closed first, and how long a notification server is given.
inline constexpr std::chrono::milliseconds boxShown { 15000 };
inline constexpr std::chrono::milliseconds serverPatience { 5000 };

// Whether windows of this app show on a screen someone looks at (not the offscreen or minimal
// platform, where a message box would only hold the launch up).
bool windowsAreSeen();

// Posts the notice through `notifier`; when no server takes it in time and `boxSeen`, shows the
// message box for `shown` at most. Returns once the notice has been posted or the box has closed.
void tell(DesktopNotifier& notifier, bool boxSeen, std::chrono::milliseconds shown = boxShown);

} // namespace NotAnsweringNotice

} // namespace Quandril::App
