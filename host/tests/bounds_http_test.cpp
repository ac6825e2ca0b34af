// What a peer can make the server spend, over real sockets: a body or an answer that never
// completes is cut at its time-out, the connection cap closes the connection that has gone
// longest without a byte (never one whose route runs), and a request that a browser marks
// as coming from another site is refused on every route without counting as a sign of life.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "http/server.hpp"
#include "lifecycle.hpp"
#include "routes.hpp"
#include "support/support.hpp"

using namespace qelvorastimba;
using namespace qvtest;

namespace {

// An in-process server with bounds of the test's choosing and a route "/api/slow" that
// runs until the test lets it end.
struct Bounded {
    TempHome home;
    Host host;
    std::mutex lock;
    std::condition_variable changed;
    bool slowStarted = false, slowMayEnd = false;
    std::atomic<int> counted{0};  // calls of "/api/count"
    std::unique_ptr<http::Server> server;
    int port = 0;

    explicit Bounded(http::ServerLimits limits) {
        home.installStandIns();
        host.profile = builtinProfile();
        host.token = newToken();
        auto listener = http::Listener::open(0);
        host.listenAddr = listener->address();
        port = listener->port();
        Routes routes = programRoutes(host, [] {});
        routes.api("/api/slow", [this](const Request&) {
            std::unique_lock hold(lock);
            slowStarted = true;
            changed.notify_all();
            changed.wait(hold, [this] { return slowMayEnd; });
            return Outcome::nothing();
        });
        routes.api("/api/count", [this](const Request&) {
            ++counted;
            return Outcome::nothing();
        });
        server = std::make_unique<http::Server>(serverConfig(host), std::move(routes), std::move(listener), limits);
        server->start();
    }
    ~Bounded() {
        {
            std::lock_guard hold(lock);
            slowMayEnd = true;
            changed.notify_all();
        }
        server->stop();
    }
};

// The threads of this process.
size_t threadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Reads whatever is left until the end of the connection.
std::string drain(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

std::string head(const Bounded& b, const std::string& method, const std::string& target, const std::string& more = "") {
    return method + " " + target + " HTTP/1.1\r\nHost: " + b.host.listenAddr + "\r\nX-Token: " + b.host.token + "\r\n" +
           more;
}

}  // namespace

TEST(ServerBounds, ABodyThatStallsEndsTheConnectionWithoutAnAnswer) {
    http::ServerLimits limits;
    limits.bodyTimeout = 300ms;
    Bounded b(limits);
    // An API route keeps its body, any other drops it; both wait for it within the limit,
    // whether nothing more arrives or the body keeps trickling in.
    for (const char* target : {"/api/ping", "/alive"}) {
        int fd = connectTo(b.port);
        sendAll(fd, head(b, "POST", target, "Content-Length: 41943040\r\n\r\n") + std::string(100000, 'x'));
        EXPECT_TRUE(closedByServer(fd)) << target;
        EXPECT_EQ(drain(fd), "") << target;
        ::close(fd);

        fd = connectTo(b.port);
        sendAll(fd, head(b, "POST", target, "Content-Length: 1000\r\n\r\n"));
        bool closed = false;
        for (int i = 0; i < 100 && !closed; ++i) {
            sendAll(fd, "x");
            closed = closedByServer(fd, 50ms);
        }
        EXPECT_TRUE(closed) << target << ": a trickling body outlived its time-out";
        ::close(fd);
    }
    // A whole body is read as before, and the connection goes on.
    std::string two = head(b, "POST", "/alive", "Content-Length: 5\r\n\r\nhello") + head(b, "GET", "/api/ping", "\r\n");
    auto replies = parseReplies(rawExchange(b.port, two, 2s));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].status, 204);
    EXPECT_EQ(replies[1].body, "{\"ok\":true}\n");
}

TEST(ServerBounds, AnswersThatNobodyReadsEndTheConnectionAtTheAnswerTimeOut) {
    http::ServerLimits limits;
    limits.answerTimeout = 300ms;
    Bounded b(limits);
    const size_t idle = threadCount();
    // Far more answers than the sockets' buffers hold, and none of them read: the thread
    // serving the connection waits to write, and gives up at the time-out (the closed end
    // itself only shows once the peer reads what the system still holds for it).
    int fd = connectTo(b.port);
    std::string many;
    for (int i = 0; i < 200; ++i) many += head(b, "GET", "/", "\r\n");
    sendAll(fd, many);
    bool started = false, ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        std::this_thread::sleep_for(10ms);
        started = started || threadCount() > idle;
        ended = started && threadCount() == idle;
    }
    EXPECT_TRUE(ended) << "the connection's thread still waits to write";
    ::close(fd);
}

TEST(ServerBounds, AtTheCapTheLongestIdleConnectionMakesRoomButNeverARunningRoute) {
    http::ServerLimits limits;
    limits.connections = 3;
    Bounded b(limits);

    // The oldest connection runs a route; two idle ones come after it.
    int running = connectTo(b.port);
    sendAll(running, head(b, "POST", "/api/slow", "Content-Length: 2\r\n\r\n{}"));
    {
        std::unique_lock hold(b.lock);
        ASSERT_TRUE(b.changed.wait_for(hold, 10s, [&] { return b.slowStarted; }));
    }
    int idleFirst = connectTo(b.port);
    std::this_thread::sleep_for(5ms);  // distinct arrival times
    int idleSecond = connectTo(b.port);
    sendAll(idleSecond, head(b, "GET", "/alive", "\r\n"));  // a byte has arrived since

    // A new request is served at once; the idle connection with the oldest byte went.
    auto replies = parseReplies(rawExchange(b.port, head(b, "GET", "/alive", "Connection: close\r\n\r\n"), 10s));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 204);
    EXPECT_TRUE(closedByServer(idleFirst));
    EXPECT_FALSE(closedByServer(running, 0ms));

    {
        std::lock_guard hold(b.lock);
        b.slowMayEnd = true;
        b.changed.notify_all();
    }
    pollfd p{running, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char buffer[4096];
    ssize_t n = ::recv(running, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buffer, static_cast<size_t>(n)).find("{\"ok\":true}"), std::string::npos);
    for (int fd : {running, idleFirst, idleSecond}) ::close(fd);
}

TEST(CrossSite, RequestsMarkedAsFromAnotherSiteAreRefusedEverywhereAndStartNothing) {
    TempHome home;
    home.installStandIns();
    LiveServer server;
    const std::string own = "http://" + server.address();
    const std::string otherPort = "http://127.0.0.1:" + std::to_string(server.port() + 1);
    const std::vector<Headers> foreign = {
        {{"Sec-Fetch-Site", "cross-site"}},
        {{"Sec-Fetch-Site", "same-site"}},
        {{"Sec-Fetch-Site", "Cross-Site"}},
        {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}},
        {{"Origin", "https://evil.example"}},
        {{"Origin", "null"}},
        {{"Origin", otherPort}},
        {{"Origin", "http://localhost:" + std::to_string(server.port())}},
        {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://evil.example"}},
        {{"Origin", own}, {"Origin", "https://evil.example"}},
    };
    const auto before = server.host().lastSeen();
    for (const Headers& marks : foreign) {
        for (const char* path : {"/gosite", "/alive", "/", "/api/ping", "/api/quit"}) {
            Headers headers = marks;
            headers.emplace_back("X-Token", server.token());
            for (const char* method : {"GET", "POST"}) {
                Reply r = request(server.port(), method, path, "{}", headers);
                EXPECT_EQ(r.status, 403) << path << " " << marks.front().second;
                EXPECT_EQ(r.body, "forbidden\n") << path;
            }
        }
    }
    EXPECT_EQ(server.host().lastSeen(), before);
    EXPECT_TRUE(home.standInStarts().empty());
    EXPECT_EQ(server.quitCalls(), 0);

    // The program's own pages, and requests that carry no such header, go on as before.
    EXPECT_EQ(request(server.port(), "POST", "/api/ping", "{}",
                      {{"X-Token", server.token()}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", own}})
                  .status,
              200);
    EXPECT_EQ(request(server.port(), "GET", "/", "", {{"Sec-Fetch-Site", "none"}}).status, 200);
    EXPECT_EQ(request(server.port(), "GET", "/alive", "", {{"Sec-Fetch-Site", "same-origin"}}).status, 204);
    EXPECT_EQ(get(server, "/alive").status, 204);
    EXPECT_GT(server.host().lastSeen(), before);
}

TEST(ServerBounds, AConnectionClosedToMakeRoomNeverRunsItsRoute) {
    http::ServerLimits limits;
    limits.connections = 1;
    Bounded b(limits);

    // A request whose body stalls after the server has taken its header.
    int stalled = connectTo(b.port);
    sendAll(stalled, head(b, "POST", "/api/count", "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
    char buffer[256];
    ssize_t n = ::recv(stalled, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    ASSERT_EQ(std::string(buffer, static_cast<size_t>(n)).rfind("HTTP/1.1 100", 0), 0u);
    sendAll(stalled, "{}");

    // A new connection takes its place; the stalled request's route never runs, since no
    // answer could reach its peer.
    auto replies = parseReplies(rawExchange(b.port, head(b, "GET", "/alive", "Connection: close\r\n\r\n"), 10s));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 204);
    EXPECT_TRUE(closedByServer(stalled));
    b.server->stop();  // waits for every connection's thread to end
    EXPECT_EQ(b.counted, 0);
    ::close(stalled);
}
