// The owner of a connection's other end on Linux: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, one inet_diag lookup of exactly this connection's four-tuple) give
// the peer socket's uid; only when they cannot look at all, /proc/net/tcp and tcp6 are
// read, for a bounded time. The uid must be the one this process runs as.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "desktop/peer.hpp"
#include "desktop/rules.hpp"

namespace qelvorastimba::desktop {

namespace {

// An IPv4 end (or an IPv4-mapped IPv6 one) of a socket address.
std::optional<TcpEnd> endOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return TcpEnd{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return std::nullopt;
        std::uint32_t v4;
        std::memcpy(&v4, in6.sin6_addr.s6_addr + 12, 4);
        return TcpEnd{ntohl(v4), ntohs(in6.sin6_port)};
    }
    return std::nullopt;
}

int openDiagSocket() {
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    // The kernel answers at once; the limit only guards against a kernel that never does.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// What the kernel's socket diagnostics say of one socket.
struct Diag {
    enum Kind {
        owner,    // the socket, with its uid in `uid`
        none,     // the kernel looked and found no such socket
        unknown,  // the kernel could not look (or what it found has no owner to give)
    } kind = unknown;
    unsigned long uid = 0;
};

// The uid of the TCP socket whose local end is `local` and whose remote end is `remote`,
// asked of the kernel by exactly that four-tuple. "No such socket" (the kernel's ENOENT)
// is `none`, and so is what the lookup found when it is not that connection (a lookup that
// finds no connection may fall back to a listener of the port). A socket that is still
// being set up (a connection not yet accepted may be answered before its handshake ends)
// has no owner in the answer: `unknown`. The kernel gives ENOENT too when it has no TCP
// diagnostics at all; the caller tells the two apart.
// `broken` is set when the socket itself failed (no answer in time, answers lost).
Diag diagAnswer(int fd, std::uint32_t sequence, TcpEnd local, TcpEnd remote, bool& broken) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(local.port);
    message.request.id.idiag_dport = htons(remote.port);
    message.request.id.idiag_src[0] = htonl(local.address);
    message.request.id.idiag_dst[0] = htonl(remote.address);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        broken = true;
        return {};
    }

    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
        if (got <= 0) {
            broken = true;
            return {};
        }
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        const auto size = static_cast<std::size_t>(got);
        if (size < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size) return {};
        if (header->nlmsg_seq != sequence) continue;  // the late answer to an earlier question
        if (header->nlmsg_type == NLMSG_ERROR) {
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            return {error->error == -ENOENT ? Diag::none : Diag::unknown};
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return {};
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (found->idiag_state == TCP_LISTEN) return {Diag::none};
        // A dual-stack socket answers with IPv4-mapped IPv6 addresses.
        const int word = found->idiag_family == AF_INET6 ? 3 : 0;
        if (found->id.idiag_sport != htons(local.port) || found->id.idiag_dport != htons(remote.port) ||
            found->id.idiag_src[word] != htonl(local.address) || found->id.idiag_dst[word] != htonl(remote.address))
            return {Diag::none};
        // The kernel gives no uid for a connection that is still being set up.
        if (found->idiag_state == TCP_SYN_RECV) return {};
        return {Diag::owner, found->idiag_uid};
    }
}

// The longest the kernel's text tables are read for one connection. They list every TCP
// socket of the machine, so another user can make them long; past this the connection is
// refused rather than hold up the connections behind it (the kernel writes them at about
// 10 us a socket: this is some 25,000 sockets).
constexpr std::chrono::milliseconds kTableTime{250};

// The same from the kernel's text tables, a linear scan of every TCP socket, read a piece
// at a time and given up on at `deadline`.
std::optional<unsigned long> procOwner(TcpEnd local, TcpEnd remote, std::chrono::steady_clock::time_point deadline) {
    for (bool v6 : {false, true}) {
        const int fd = ::open(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string pending;
        std::optional<unsigned long> owner;
        char piece[65536];
        for (;;) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::close(fd);
                return std::nullopt;
            }
            const ssize_t got = ::read(fd, piece, sizeof piece);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) pending.append(piece, static_cast<std::size_t>(got));
            // Whole lines only, but the last one at the end of the table.
            const std::size_t end = got > 0 ? pending.rfind('\n') : pending.size();
            if (end == std::string::npos) continue;
            const auto rows = procNetTcpRows(std::string_view(pending).substr(0, end), v6);
            if (const TcpRow* row = connectionRow(rows, local, remote)) owner = row->owner;
            pending.erase(0, end == pending.size() ? end : end + 1);
            if (owner || got <= 0) break;
        }
        ::close(fd);
        if (owner) return owner;
    }
    return std::nullopt;
}

}  // namespace

// The diagnostics socket, opened at the first question and kept; -1 until then or after it
// failed, when the next question opens a new one.
struct PeerCheck::State {
    std::mutex lock;
    int socket = -1;
    std::uint32_t sequence = 0;
    // The kernel has found a socket once: its diagnostics work, so "no such socket" means
    // just that.
    bool answers = false;

    Diag ask(TcpEnd local, TcpEnd remote) {
        if (socket < 0) socket = openDiagSocket();
        if (socket < 0) return {};
        bool broken = false;
        Diag found = diagAnswer(socket, ++sequence, local, remote, broken);
        if (broken) {
            ::close(socket);
            socket = -1;
        }
        if (found.kind == Diag::owner) answers = true;
        return found;
    }

    // The owner of the socket `peer` -> `own`, whose other end `own` -> `peer` is ours.
    Diag owner(TcpEnd peer, TcpEnd own) {
        std::lock_guard hold(lock);
        Diag found = ask(peer, own);
        // No such socket: the kernel may have no TCP diagnostics at all, which our own end
        // of the connection, which certainly exists, shows.
        if (found.kind == Diag::none && !answers && ask(own, peer).kind != Diag::owner) return {};
        return found;
    }
};

PeerCheck::PeerCheck() : state_(std::make_unique<State>()) {}

PeerCheck::~PeerCheck() {
    if (state_->socket >= 0) ::close(state_->socket);
}

// A socket the kernel says does not exist is no connection of ours, whatever made it so
// (a socket bound to the loopback device is looked up in vain, and another user can open
// thousands of them): refused, at the cost of one question. The text tables are read only
// when the kernel could not look, and for a bounded time.
bool PeerCheck::ownUser(long long socket) {
    const int fd = static_cast<int>(socket);
    sockaddr_storage ours{}, theirs{};
    socklen_t size = sizeof ours;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &size) != 0) return false;
    size = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &size) != 0) return false;
    const auto own = endOf(ours);
    const auto peer = endOf(theirs);
    if (!own || !peer) return false;
    // The peer's socket has the two ends the other way round.
    const Diag found = state_->owner(*peer, *own);
    std::optional<unsigned long> owner;
    if (found.kind == Diag::owner) owner = found.uid;
    if (found.kind == Diag::unknown) owner = procOwner(*peer, *own, std::chrono::steady_clock::now() + kTableTime);
    return owner && *owner == static_cast<unsigned long>(::geteuid());
}

bool peerIsOwnUser(long long socket) { return PeerCheck().ownUser(socket); }

}  // namespace qelvorastimba::desktop
