// Who is at the other end of a loopback connection: the rows of the kernel's text tables,
// the verdict over a table whose owners are processes (the Windows rule, with its own-user
// question as a seam), and the real check on real connections, from this user and, when
// the tests run as root, from another user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "desktop/peer.hpp"
#include "desktop/rules.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using desktop::TcpEnd;
using desktop::TcpRow;

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint64_t kMade = 5000;  // when the sockets of the verdict's tables were made

TEST(ProcNetTcp, RowsOfBothTablesWithTheirOwnersAndIPv4MappedEnds) {
    // As a little-endian kernel prints them.
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:BAD6 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0\n"
        "   1: 0100007F:C350 0100007F:BAD6 01 00000000:00000000 00:00000000 00000000 65534        0 2 1 0 20 4\n"
        "   2: 020200C0:B014 507100CB:01BB 06 00000000:00000000 03:00000013 00000000     0        0 0 3 0\n"
        "   3: nonsense\n";
    const std::string v6 =
        "  sl  local_address                         remote_address                        st ...\n"
        "   0: 0000000000000000FFFF00000100007F:C351 0000000000000000FFFF00000100007F:BAD6 01 "
        "00000000:00000000 00:00000000 00000000  1000        0 3 1\n"
        "   1: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000     0        0 4 1\n";
    if (std::endian::native != std::endian::little) GTEST_SKIP() << "the texts above are a little-endian kernel's";

    auto rows = desktop::procNetTcpRows(v4, false);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].listening);
    EXPECT_EQ(rows[0].local, (TcpEnd{kLoopback, 0xBAD6}));
    EXPECT_EQ(rows[0].owner, 1000u);
    EXPECT_FALSE(rows[1].listening);
    EXPECT_EQ(rows[1].local, (TcpEnd{kLoopback, 50000}));
    EXPECT_EQ(rows[1].remote, (TcpEnd{kLoopback, 0xBAD6}));
    EXPECT_EQ(rows[1].owner, 65534u);
    EXPECT_EQ(rows[2].local, (TcpEnd{0xC0000202, 0xB014}));  // 192.0.2.2

    // ::1 is no IPv4 end and is left out; ::ffff:127.0.0.1 is 127.0.0.1.
    auto mapped = desktop::procNetTcpRows(v6, true);
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].local, (TcpEnd{kLoopback, 50001}));
    EXPECT_EQ(mapped[0].owner, 1000u);

    // The connection row is found by both ends exactly, never the listener of the port.
    ASSERT_NE(desktop::connectionRow(rows, {kLoopback, 50000}, {kLoopback, 0xBAD6}), nullptr);
    EXPECT_EQ(desktop::connectionRow(rows, {kLoopback, 50000}, {kLoopback, 0xBAD6})->owner, 65534u);
    EXPECT_EQ(desktop::connectionRow(rows, {kLoopback, 0xBAD6}, {kLoopback, 50000}), nullptr);
    EXPECT_EQ(desktop::connectionRow(rows, {kLoopback, 0xBAD6}, {0, 0}), nullptr);
}

TEST(PeerVerdict, OwnersByProcessAreTrustedOnlyWhenTheTableNamesOurOwnEnd) {
    using desktop::PeerOwner;
    const TcpEnd server{kLoopback, 47846}, client{kLoopback, 50000};
    const unsigned long self = 100, friendly = 200, stranger = 300, reused = 400;
    // Every socket below was made at `kMade`; `reused` is a process of our user that started
    // after that, under the ID of the process that made the socket.
    const std::uint64_t made = kMade;
    auto table = [&](unsigned long ownerOfServerEnd, unsigned long ownerOfClientEnd, std::uint64_t created = kMade) {
        return std::vector<TcpRow>{{server, {0, 0}, true, ownerOfServerEnd, created},
                                   {server, client, false, ownerOfServerEnd, created},
                                   {client, server, false, ownerOfClientEnd, created}};
    };
    std::vector<unsigned long> asked;
    auto ask = [&](unsigned long process) -> std::optional<desktop::ProcessFacts> {
        asked.push_back(process);
        if (process == self || process == friendly) return desktop::ProcessFacts{true, 1000};
        if (process == reused) return desktop::ProcessFacts{true, made + 1};
        if (process == stranger) return desktop::ProcessFacts{false, 1000};
        return std::nullopt;  // gone
    };
    struct Case {
        const char* what;
        std::vector<TcpRow> rows;
        bool ownersUnknown;
        PeerOwner owner;
    };
    const std::vector<Case> cases = {
        {"a process of our user", table(self, friendly), false, PeerOwner::ours},
        {"a process of another user", table(self, stranger), false, PeerOwner::other},
        {"this process itself", table(self, self), false, PeerOwner::ours},
        {"the peer's row names process 0", table(self, 0), false, PeerOwner::other},
        {"the peer's process is gone", table(self, 999), false, PeerOwner::other},
        {"our user's process started after the socket was made", table(self, reused), false, PeerOwner::other},
        {"the same under wine", table(0, reused), true, PeerOwner::other},
        {"this process started after the socket was made", table(self, self, 999), false, PeerOwner::other},
        {"a socket made the moment the process started", table(self, friendly, 1000), false, PeerOwner::ours},
        {"a row that does not say when its socket was made", table(self, friendly, 0), false, PeerOwner::other},
        {"the same under wine", table(0, friendly, 0), true, PeerOwner::ours},
        {"our own end names another process", table(friendly, friendly), false, PeerOwner::other},
        {"our own end names process 0", table(0, friendly), false, PeerOwner::other},
        {"no owner anywhere on Windows", table(0, 0), false, PeerOwner::other},
        {"no owner anywhere under wine", table(0, 0), true, PeerOwner::ours},
        {"wine names our end but not the peer's", table(self, 0), true, PeerOwner::ours},
        {"wine names the peer's end only, this process", table(0, self), true, PeerOwner::ours},
        {"wine names a process of our user", table(0, friendly), true, PeerOwner::ours},
        {"wine names a process of another user", table(0, stranger), true, PeerOwner::other},
        {"the peer's row is missing", {{server, client, false, self, made}}, false, PeerOwner::missing},
        {"the peer's row is missing under wine", {{server, client, false, 0, made}}, true, PeerOwner::missing},
        {"our row is missing", {{client, server, false, friendly, made}}, false, PeerOwner::missing},
        {"only the listener", {{server, {0, 0}, true, self, made}}, true, PeerOwner::missing},
    };
    for (const Case& c : cases) {
        asked.clear();
        EXPECT_EQ(desktop::peerVerdict(c.rows, server, client, self, c.ownersUnknown, ask), c.owner) << c.what;
        for (unsigned long process : asked) EXPECT_NE(process, 0u) << c.what;
    }
    // The process is asked about only the peer's, and only when the table is trusted.
    asked.clear();
    desktop::peerVerdict(table(self, stranger), server, client, self, false, ask);
    EXPECT_EQ(asked, std::vector<unsigned long>{stranger});
    asked.clear();
    desktop::peerVerdict(table(0, stranger), server, client, self, false, ask);
    EXPECT_TRUE(asked.empty());
}

// One reading of the table serves the refusals of the accepts that follow it closely; a
// connection is served only on a reading made for it.
TEST(SharedTcpTable, AFloodCostsOneReadingAndTheOwnerIsServedOnlyOnAFreshOne) {
    using desktop::PeerOwner;
    using Clock = desktop::SharedTcpTable::Clock;
    const TcpEnd server{kLoopback, 47846};
    const unsigned long ownerUid = 1, strangerUid = 2;
    std::vector<TcpRow> system;  // the system's table at this moment
    auto connect = [&](std::uint16_t port, unsigned long uid) {
        const TcpEnd client{kLoopback, port};
        system.push_back({server, client, false, ownerUid});
        system.push_back({client, server, false, uid});
        return client;
    };
    int readings = 0;
    Clock::time_point now{};
    desktop::SharedTcpTable table(
        [&](TcpEnd, TcpEnd) {
            ++readings;
            return system;
        },
        std::chrono::milliseconds(20), [&] { return now; });
    auto served = [&](TcpEnd client) {
        return table.served(server, client, [&](const std::vector<TcpRow>& rows) {
            const TcpRow* peer = desktop::connectionRow(rows, client, server);
            if (!peer || !desktop::connectionRow(rows, server, client)) return PeerOwner::missing;
            return peer->owner == ownerUid ? PeerOwner::ours : PeerOwner::other;
        });
    };

    // A stranger's 500 connections wait to be accepted: one reading refuses them all.
    std::vector<TcpEnd> flood;
    for (std::uint16_t i = 0; i < 500; ++i)
        flood.push_back(connect(static_cast<std::uint16_t>(40000 + i), strangerUid));
    for (const TcpEnd& client : flood) EXPECT_FALSE(served(client));
    EXPECT_EQ(readings, 1);

    // The owner's connection, already in that reading, is served on a reading of its own.
    const TcpEnd owners = connect(50000, ownerUid);
    EXPECT_TRUE(served(owners));
    EXPECT_EQ(readings, 2);
    // A stranger's connection that came after the last reading is read for.
    EXPECT_FALSE(served(connect(41000, strangerUid)));
    EXPECT_EQ(readings, 3);
    // A reading older than the reuse time refuses nothing.
    const TcpEnd late = connect(41001, strangerUid);
    now += std::chrono::milliseconds(21);
    EXPECT_FALSE(served(late));
    EXPECT_EQ(readings, 4);

    // The owner's row in an older reading is no proof: a socket of the stranger's has taken
    // the same ends since, and the fresh reading says so.
    for (TcpRow& row : system)
        if (row.local == owners) row.owner = strangerUid;
    EXPECT_FALSE(served(owners));
    EXPECT_EQ(readings, 5);
}

// A listener on 127.0.0.1 with a port the system assigns.
struct Listening {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    Listening() {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 8);
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    }
    ~Listening() { ::close(fd); }
    int connect() const { return qvtest::connectTo(ntohs(address.sin_port)); }
};

TEST(PeerOwner, BothEndsOfAConnectionOfOurOwnAreOurs) {
    Listening listening;
    int client = listening.connect();
    ASSERT_GE(client, 0);
    // The server asks of the accepted socket; the copy probe of its connected one, before
    // and after the listener has taken the connection.
    EXPECT_TRUE(desktop::peerIsOwnUser(client));
    int accepted = ::accept(listening.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_TRUE(desktop::peerIsOwnUser(accepted));
    EXPECT_TRUE(desktop::peerIsOwnUser(client));

    // The kernel's text table says the same of this connection.
    const std::string text = qvtest::readText("/proc/net/tcp");
    sockaddr_in clientEnd{};
    socklen_t size = sizeof clientEnd;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&clientEnd), &size);
    const std::vector<TcpRow> rows = desktop::procNetTcpRows(text, false);
    const TcpRow* row = desktop::connectionRow(rows, {kLoopback, ntohs(clientEnd.sin_port)},
                                               {kLoopback, ntohs(listening.address.sin_port)});
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->owner, static_cast<unsigned long>(::geteuid()));

    // A socket that is not connected has no peer to ask about.
    ::close(client);
    EXPECT_FALSE(desktop::peerIsOwnUser(::socket(AF_INET, SOCK_STREAM, 0)));
    ::close(accepted);
}

TEST(PeerOwner, AnotherUsersConnectionAndListenerAreNotOurs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    Listening listening;
    // A child process that becomes nobody, connects, and holds the connection until told.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(hold[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int c = listening.connect();
        if (c < 0) ::_exit(3);
        char byte;
        (void)!::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(hold[0]);
    int accepted = ::accept(listening.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_FALSE(desktop::peerIsOwnUser(accepted));
    ::close(accepted);
    ::close(hold[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The other way round: a listener of nobody's, and our connection to it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        Listening theirs;
        (void)!::write(ready[1], &theirs.address.sin_port, sizeof theirs.address.sin_port);
        char byte;
        (void)!::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    in_port_t port = 0;
    ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    sockaddr_in theirs{};
    theirs.sin_family = AF_INET;
    theirs.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    theirs.sin_port = port;
    int ours = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(ours, reinterpret_cast<sockaddr*>(&theirs), sizeof theirs), 0);
    EXPECT_FALSE(desktop::peerIsOwnUser(ours));
    ::close(ours);
    ::close(hold[1]);
    ::close(ready[0]);
    ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace qelvorastimba
