// The program's life with its windows, over real sockets: a window's WebSocket keeps the
// program up for as long as it is open, whatever the page's timers do, and is never closed
// for room; a watcher that wakes late gives the windows a grace; and the editor page gives
// its token only to a window's own navigation.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "http/handler.hpp"
#include "http/server.hpp"
#include "lifecycle.hpp"
#include "routes.hpp"
#include "support/support.hpp"

using namespace qelvorastimba;
using namespace qvtest;

namespace {

// An in-process server with the program's routes and the given bounds.
struct Served {
    TempHome home;
    Host host;
    std::unique_ptr<http::Server> server;
    int port = 0;

    explicit Served(http::ServerLimits limits = {}) {
        home.installStandIns();
        host.profile = builtinProfile();
        host.token = newToken();
        auto listener = http::Listener::open(0);
        host.listenAddr = listener->address();
        port = listener->port();
        server =
            std::make_unique<http::Server>(serverConfig(host), programRoutes(host, [] {}), std::move(listener), limits);
        server->start();
    }
    ~Served() { server->stop(); }
};

// What has arrived on `fd` within `limit`, up to the first `want` bytes.
std::string receive(int fd, size_t want, std::chrono::milliseconds limit = 5s) {
    std::string out;
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// The handshake a browser sends for a window's socket (the key and answer of RFC 6455's
// own example).
std::string upgrade(const Served& s, const std::string& more = "") {
    return "GET /window HTTP/1.1\r\nHost: " + s.host.listenAddr +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
           s.host.listenAddr + "\r\n" + more + "\r\n";
}

// Opens a window's socket; gives the descriptor once the handshake and the run's mark have
// come, with the answer's text in `answer`.
int openWindow(const Served& s, std::string* answer = nullptr) {
    int fd = connectTo(s.port);
    sendAll(fd, upgrade(s));
    std::string got = receive(fd, 1);
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos && got.size() < end + 4 + 2 + 16) got += receive(fd, end + 4 + 2 + 16 - got.size());
    if (answer) *answer = got;
    return fd;
}

}  // namespace

TEST(WindowSocket, CountsAsAWindowWhileOpenAndItsCloseStartsTheIdleTime) {
    Served s;
    std::string answer;
    int fd = openWindow(s, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << answer;
    // Then one unmasked text frame with the run's mark: 16 hex digits.
    const std::string frame = answer.substr(answer.find("\r\n\r\n") + 4);
    ASSERT_EQ(frame.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0x81);
    EXPECT_EQ(frame[1], 16);
    ASSERT_TRUE(eventually([&] { return s.host.windows() == 1; }));

    // A window that says nothing for ever (a frozen page) keeps the program up.
    s.host.settings.idleLimit = 45000ms;
    EXPECT_FALSE(idleOver(s.host, std::chrono::steady_clock::now() + 3600s));

    const auto beforeClose = std::chrono::steady_clock::now();
    ::close(fd);
    ASSERT_TRUE(eventually([&] { return s.host.windows() == 0; }));
    EXPECT_GE(s.host.lastSeen(), beforeClose);
    EXPECT_FALSE(idleOver(s.host, beforeClose + 45000ms));
    EXPECT_TRUE(idleOver(s.host, std::chrono::steady_clock::now() + 45001ms));
}

TEST(WindowSocket, ACloseFrameIsAnsweredAndEndsTheWindow) {
    Served s;
    int fd = openWindow(s);
    ASSERT_TRUE(eventually([&] { return s.host.windows() == 1; }));
    // A masked close frame with no payload, as a browser sends when the page goes.
    sendAll(fd, std::string("\x88\x80\x01\x02\x03\x04", 6));
    const std::string reply = receive(fd, 2);
    EXPECT_EQ(reply, std::string("\x88\x00", 2));
    EXPECT_TRUE(closedByServer(fd));
    EXPECT_TRUE(eventually([&] { return s.host.windows() == 0; }));
    ::close(fd);
}

// Window sockets are never closed to make room, and at most `windows` are held: a page
// beyond them is refused and lives on its keep-alive calls, and the room of the other
// requests stays.
TEST(WindowSocket, AreNeverClosedForRoomAndTheirNumberIsBounded) {
    http::ServerLimits limits;
    limits.connections = 8;
    limits.windows = 3;
    Served s(limits);
    std::vector<int> windows;
    for (int i = 0; i < 3; ++i) windows.push_back(openWindow(s));
    ASSERT_TRUE(eventually([&] { return s.host.windows() == 3; }));

    std::string refused;
    int fourth = openWindow(s, &refused);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    EXPECT_TRUE(closedByServer(fourth));
    ::close(fourth);

    // Many idle connections come and go; the windows stay open and the requests are served.
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(connectTo(s.port));
    Reply ping = request(s.port, "GET", "/api/ping", "", {{"X-Token", s.host.token}}, s.host.listenAddr);
    EXPECT_EQ(ping.status, 200);
    for (int fd : windows) EXPECT_FALSE(closedByServer(fd, 50ms));
    EXPECT_EQ(s.host.windows(), 3);
    for (int fd : idle) ::close(fd);
    for (int fd : windows) ::close(fd);
    EXPECT_TRUE(eventually([&] { return s.host.windows() == 0; }));
}

// The checks in front of every route hold for the window's socket too: another site's page
// and a wrong Host header are refused and never count as a window.
TEST(WindowSocket, IsRefusedToOtherSitesAndOtherHosts) {
    Served s;
    for (const std::string& bad : {std::string("GET /window HTTP/1.1\r\nHost: localhost:") + std::to_string(s.port) +
                                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                       "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                                   upgrade(s, "Sec-Fetch-Site: cross-site\r\n"),
                                   "GET /window HTTP/1.1\r\nHost: " + s.host.listenAddr +
                                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                       "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: "
                                       "http://evil.example\r\n\r\n"}) {
        std::string got = rawExchange(s.port, bad, 1s);
        EXPECT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << got;
    }
    EXPECT_EQ(s.host.windows(), 0);
}

TEST(Watcher, AWakeMuchLaterThanAskedIsLateOnEitherClock) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        milliseconds steady, system;
        bool late;
    };
    for (const Case& c : {Case{5000ms, 5000ms, false}, Case{9000ms, 9100ms, false},
                          Case{60000ms, 60000ms, true},                    // stopped, or a Windows sleep
                          Case{5000ms, 3600000ms, true},                   // a Linux sleep: the steady clock stood
                          Case{5000ms, milliseconds(-3600000), false}}) {  // the clock was set back
        EXPECT_EQ(lateWake(5000ms, c.steady, c.system), c.late) << c.steady.count() << " " << c.system.count();
    }
}

// The token reaches only a window that navigates to the editor, or a request with no fetch
// metadata (the copy probe of any version, an older browser).
TEST(EditorPage, GivesTheTokenOnlyToAWindowsNavigation) {
    Served s;
    const std::string withToken = "var TOKEN = \"" + s.host.token + "\";";
    struct Case {
        Headers headers;
        bool token;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "none"}}, true},
        {{{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Site", "same-origin"}}, false},
        {{{"Sec-Fetch-Mode", "same-origin"}, {"Sec-Fetch-Dest", "empty"}}, false},
        {{{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}}, false},
        {{{"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "script"}}, false},
        {{{"Sec-Fetch-Dest", "document"}}, false},
        {{{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Reply page = request(s.port, "GET", "/", "", cases[i].headers, s.host.listenAddr);
        ASSERT_EQ(page.status, 200) << i;
        EXPECT_EQ(page.body.find(s.host.token) != std::string::npos, cases[i].token) << i;
        if (cases[i].token) {
            EXPECT_NE(page.body.find(withToken), std::string::npos) << i;
        } else {
            EXPECT_NE(page.body.find("var TOKEN = \"\";"), std::string::npos) << i;
            // The copy probe reads such a page as a copy without a token.
            CopyInfo info = probePage(page.body, s.host.profile.appID);
            EXPECT_TRUE(info.isCopy);
            EXPECT_EQ(info.token, "");
        }
    }
    // The probe itself still finds the token.
    CopyInfo probed = running(s.host.listenAddr, s.host.profile.appID);
    EXPECT_TRUE(probed.isCopy);
    EXPECT_EQ(probed.token, s.host.token);
}
