/*
 * Asks the kernel, over a netlink sock_diag socket, for every listening unix socket with its name
 * and user, and picks out the one at a given abstract name. abstractListener sends one dump
 * request, then reads batches until the kernel ends its answer, handing each batch and the result
 * so far to read. A timeout, a failed send or a failed receive gives none.
 */
#include "QuandrilApp/Shell/SocketOwner.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>

#include "QuandrilCore/Platform/FileSystem/AtPath.h"

namespace Quandril::App::SocketOwner {

namespace {

// The kernel's state number for a listening socket (TCP_LISTEN), which unix sockets share.
constexpr unsigned listening = 10;
// How long the kernel is given to list the listeners.
constexpr int answerMs = 1000;

// Carried from batch to batch: `done` turns true once a DONE or ERROR message arrives.
struct Found {
    bool done = false;
    std::optional<Listener> listener;
};

// Reads one batch of the kernel's answer: the listener at `wanted` when it is in it, and whether
// the answer has ended (or failed).
Found read(const char* batch, int size, std::string_view wanted, Found found)
{
    for (auto* header = reinterpret_cast<const nlmsghdr*>(batch); NLMSG_OK(header, size);
         header = NLMSG_NEXT(header, size)) {
        // An ERROR message drops any match from earlier batches, so a failed answer never names a
        // listener.
        if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
            return { true, header->nlmsg_type == NLMSG_DONE ? found.listener : std::nullopt };
        const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
        // The attribute bytes that follow the fixed part of this message, counted down as RTA_NEXT
        // steps through them.
        int left = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *message));
        std::optional<std::string_view> name;
        std::optional<uid_t> user;
        for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, left);
             attribute = RTA_NEXT(attribute, left)) {
            const auto* data = static_cast<const char*>(RTA_DATA(attribute));
            if (attribute->rta_type == UNIX_DIAG_NAME) {
                name.emplace(data, RTA_PAYLOAD(attribute));
            } else if (attribute->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
                std::uint32_t value = 0;
                std::memcpy(&value, data, sizeof value);
                user = value;
            }
        }
        // A socket is taken only when both its name and its user were listed; the name is compared
        // byte for byte, leading zero included.
        if (name == wanted && user)
            found.listener = Listener { *user, static_cast<ino_t>(message->udiag_ino) };
    }
    return found;
}

} // namespace

std::optional<Listener> abstractListener(const QByteArray& name)
{
    const Platform::Descriptor link(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!link)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    // Only sockets in state 10 are asked for: the mask is 1 << 10, that is 1024.
    ask.request.udiag_states = 1u << listening;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    if (::send(link.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask))
        return std::nullopt;
    // An abstract name is listed with its leading zero byte.
    const std::string wanted = std::string(1, '\0') + name.toStdString();
    // Aligned so that the netlink headers read from it sit where nlmsghdr needs them.
    alignas(nlmsghdr) char batch[32768];
    const QDeadlineTimer deadline(answerMs);
    Found found;
    while (!found.done) {
        pollfd waiting { link.get(), POLLIN, 0 };
        // The time left shrinks across turns, so interruptions and many batches still end within
        // answerMs in all; once it runs out, poll returns 0 and the answer is none.
        const int ready = ::poll(&waiting, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        const ssize_t count = ::recv(link.get(), batch, sizeof batch, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return std::nullopt;
        // The result so far goes in and comes back, so a match from an earlier batch survives
        // later ones.
        found = read(batch, static_cast<int>(count), wanted, found);
    }
    return found.listener;
}

} // namespace Quandril::App::SocketOwner
