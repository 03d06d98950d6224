#pragma once

// Why a launch leaves beside a Gorrin that runs but doesn't answer, told to the person who launched
// it, who may have no terminal to read: a desktop notification, or, where no notification server
// takes it, a small message box that closes itself.

#include <QByteArray>
#include <QString>

#include <chrono>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"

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

// The time by a clock all processes share, that runs on through suspend and never steps back.
std::chrono::milliseconds now();

// Launches beside one Gorrin that doesn't answer tell about it once a storm: the launches made
// while one of them waited for it and told. A launch takes its turn on the record kept beside the
// instance's socket at `socketName` + ".notice": it locks it without waiting and finds no note that
// `frozen` (which Gorrin that is) was told about by a notice that ended after this launch began
// (`launchedAt`); it then notes it and holds the lock while it tells, and notes when its notice
// ends (`over`). A launch that finds the record locked (another one is telling) or such a note
// keeps quiet; one made after the notice ended tells again, however long that Gorrin stays frozen
// or however often it freezes. The lock goes with the process, however it ends. Without a record to
// keep (no socket's name, no name for that Gorrin, or something there that is no plain file of
// ours), each launch tells.
class Turn {
public:
    Turn(const QString& socketName, const QByteArray& frozen, std::chrono::milliseconds launchedAt);

    // Whether this launch is the one to tell.
    bool ours() const { return ours_; }

    // Notes that this launch's notice stays shown until `until` (by now()).
    void over(std::chrono::milliseconds until);

private:
    void note(std::chrono::milliseconds until);

    Platform::Descriptor held_;
    QByteArray frozen_;
    QString path_;
    bool ours_ = true;
};

// A launch that the Gorrin at `socketName` answered ends any storm of launches it didn't answer:
// should it stop answering again, the next launch tells.
void answered(const QString& socketName);

// Posts the notice through `notifier`; when no server takes it in time and `boxSeen`, shows the
// message box for `shown` at most. Returns once the notice has been posted or the box has closed,
// with how long the notice may stay on screen after that: a notification's time, the box's none.
std::chrono::milliseconds tell(DesktopNotifier& notifier, bool boxSeen, std::chrono::milliseconds shown = boxShown);

} // namespace NotAnsweringNotice

} // namespace Quandril::App
