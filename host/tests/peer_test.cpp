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
#include <iterator>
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
    const TcpEnd server{kLoopback, 47846}, client{kLoopback, 50000};
    const unsigned long self = 100, friendly = 200, stranger = 300;
    auto table = [&](unsigned long ownerOfServerEnd, unsigned long ownerOfClientEnd) {
        return std::vector<TcpRow>{{server, {0, 0}, true, ownerOfServerEnd},
                                   {server, client, false, ownerOfServerEnd},
                                   {client, server, false, ownerOfClientEnd}};
    };
    std::vector<unsigned long> asked;
    auto sameUser = [&](unsigned long process) {
        asked.push_back(process);
        return process == friendly;
    };
    struct Case {
        const char* what;
        std::vector<TcpRow> rows;
        bool ownersUnknown;
        bool served;
    };
    const std::vector<Case> cases = {
        {"a process of our user", table(self, friendly), false, true},
        {"a process of another user", table(self, stranger), false, false},
        {"this process itself", table(self, self), false, true},
        {"the peer's row names process 0", table(self, 0), false, false},
        {"our own end names another process", table(friendly, friendly), false, false},
        {"our own end names process 0", table(0, friendly), false, false},
        {"no owner anywhere on Windows", table(0, 0), false, false},
        {"no owner anywhere under wine", table(0, 0), true, true},
        {"wine names our end but not the peer's", table(self, 0), true, true},
        {"wine names the peer's end only, this process", table(0, self), true, true},
        {"wine names a process of our user", table(0, friendly), true, true},
        {"wine names a process of another user", table(0, stranger), true, false},
        {"the peer's row is missing", {{server, client, false, self}}, false, false},
        {"the peer's row is missing under wine", {{server, client, false, 0}}, true, false},
        {"our row is missing", {{client, server, false, friendly}}, false, false},
        {"only the listener", {{server, {0, 0}, true, self}}, true, false},
    };
    for (const Case& c : cases) {
        asked.clear();
        EXPECT_EQ(desktop::peerVerdict(c.rows, server, client, self, c.ownersUnknown, sameUser), c.served) << c.what;
        for (unsigned long process : asked) EXPECT_NE(process, 0u) << c.what;
    }
    // The user's question is asked of the peer's process, and only when the table is trusted.
    asked.clear();
    desktop::peerVerdict(table(self, stranger), server, client, self, false, sameUser);
    EXPECT_EQ(asked, std::vector<unsigned long>{stranger});
    asked.clear();
    desktop::peerVerdict(table(0, stranger), server, client, self, false, sameUser);
    EXPECT_TRUE(asked.empty());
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
