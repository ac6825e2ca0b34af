// The owner of a connection's other end on Linux: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, one inet_diag lookup of exactly this connection's four-tuple) give
// the peer socket's uid; when they cannot answer, /proc/net/tcp and tcp6 are read. The uid
// must be the one this process runs as.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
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

// The uid of the TCP socket whose local end is `local` and whose remote end is `remote`,
// asked of the kernel by exactly that four-tuple. Nothing when the kernel cannot say, when
// there is no such socket, or when what it found is not that connection (a lookup that
// finds no connection may fall back to a listener).
// `broken` is set when the socket itself failed (no answer in time, answers lost).
std::optional<unsigned long> diagAnswer(int fd, std::uint32_t sequence, TcpEnd local, TcpEnd remote, bool& broken) {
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
        return std::nullopt;
    }

    alignas(nlmsghdr) char answer[8192];
    for (;;) {
        const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
        if (got <= 0) {
            broken = true;
            return std::nullopt;
        }
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        const auto size = static_cast<std::size_t>(got);
        if (size < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size)
            return std::nullopt;
        if (header->nlmsg_seq != sequence) continue;                         // the late answer to an earlier question
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // an error: no such socket
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (found->idiag_state == TCP_LISTEN) return std::nullopt;
        // A dual-stack socket answers with IPv4-mapped IPv6 addresses.
        const int word = found->idiag_family == AF_INET6 ? 3 : 0;
        if (found->id.idiag_sport != htons(local.port) || found->id.idiag_dport != htons(remote.port) ||
            found->id.idiag_src[word] != htonl(local.address) || found->id.idiag_dst[word] != htonl(remote.address))
            return std::nullopt;
        return found->idiag_uid;
    }
}

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same from the kernel's text tables (a linear scan of every TCP socket).
std::optional<unsigned long> procOwner(TcpEnd local, TcpEnd remote) {
    for (bool v6 : {false, true}) {
        const auto rows = procNetTcpRows(readAll(v6 ? "/proc/net/tcp6" : "/proc/net/tcp"), v6);
        if (const TcpRow* row = connectionRow(rows, local, remote)) return row->owner;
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

    std::optional<unsigned long> owner(TcpEnd local, TcpEnd remote) {
        std::lock_guard hold(lock);
        if (socket < 0) socket = openDiagSocket();
        if (socket < 0) return std::nullopt;
        bool broken = false;
        auto found = diagAnswer(socket, ++sequence, local, remote, broken);
        if (broken) {
            ::close(socket);
            socket = -1;
        }
        return found;
    }
};

PeerCheck::PeerCheck() : state_(std::make_unique<State>()) {}

PeerCheck::~PeerCheck() {
    if (state_->socket >= 0) ::close(state_->socket);
}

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
    auto owner = state_->owner(*peer, *own);
    if (!owner) owner = procOwner(*peer, *own);
    return owner && *owner == static_cast<unsigned long>(::geteuid());
}

bool peerIsOwnUser(long long socket) { return PeerCheck().ownUser(socket); }

}  // namespace qelvorastimba::desktop
