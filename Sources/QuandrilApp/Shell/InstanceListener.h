#pragma once

// The running Gorrin's ear: accepts later launches on a thread of its own and, for each that greets
// it as a launch of Gorrin does, calls back on the owner's thread. Callers are heard side by side,
// each for a moment at most, so none, however many stay silent, holds up a launch behind it.

#include <QByteArray>
#include <QObject>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"

namespace Quandril::App {

class InstanceListener {
public:
    // `sockets` listen already; `path` is where the first is bound in the file system (empty when
    // none is), removed when this goes unless something else stands there by then. `reopened` runs
    // on `owner`'s thread, and not once `owner` is gone.
    InstanceListener(std::vector<Platform::Descriptor> sockets, QByteArray path, QObject* owner,
                     std::function<void()> reopened);
    ~InstanceListener();

    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // How many callers are heard at once; well within the descriptors a process may hold.
    static constexpr std::size_t maxCallers = 256;

private:
    struct Caller;

    void run();
    void acceptAll(int listening);
    bool hear(Caller& caller);

    std::vector<Platform::Descriptor> sockets_;
    std::vector<Caller> callers_; // oldest first, so the first deadline is the first's
    QByteArray path_;
    struct stat bound_ {};
    QObject* owner_;
    std::function<void()> reopened_;
    Platform::Descriptor wake_, wakeUp_;
    std::thread thread_;
};

} // namespace Quandril::App
