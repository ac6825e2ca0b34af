// The real program, started in a temporary home with recording stand-ins for the browser
// and the opener: its first window, the hand-off between copies, the fallback port and
// the ways it ends.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "lifecycle.hpp"
#include "support/support.hpp"

using namespace qelvorastimba;
using namespace qvtest;
using namespace std::chrono_literals;

namespace {

struct ProcessTest : ::testing::Test {
    TempHome home;
    int port = freePort();

    void SetUp() override { home.installStandIns(); }

    std::map<std::string, std::string> env() { return {{"QELVORASTIMBA_PORT", std::to_string(port)}}; }

    // The --app= addresses of the app windows opened so far.
    std::vector<std::string> windows() {
        std::vector<std::string> out;
        for (const auto& start : home.standInStarts()) {
            if (start.size() > 1 && start[0] == "chromium" && start[1].rfind("--app=", 0) == 0)
                out.push_back(start[1].substr(6));
        }
        return out;
    }

    // The token of the program serving `port`, read from its editor page.
    std::string tokenAt(int servingPort) {
        Reply page = request(servingPort, "GET", "/");
        return probePage(page.body, "Qelvorastimba").token;
    }
};

std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// A stand-in on a port that answers a request with an endless chunked body of one-byte
// chunks, sent as fast as the socket takes them until the client goes away: data that
// never pauses and costs the client far more to read than the stand-in to send.
class StreamingPeer {
public:
    explicit StreamingPeer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("the streaming stand-in has no port");
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamingPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

private:
    void serve() {
        std::string piece;
        for (int i = 0; i < 100000; ++i) piece += "1\r\nx\r\n";
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            char request[4096];
            ::recv(c, request, sizeof request, 0);
            const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
            ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
            while (::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
            }
            ::close(c);
        }
    }

    int fd_;
    std::thread thread_;
};

}  // namespace

TEST(CopyProbe, ThreeSecondsHoldForTheWholeExchangeWhenThePeerNeverPauses) {
    const int port = freePort();
    StreamingPeer peer(port);
    const auto start = std::chrono::steady_clock::now();
    CopyInfo info = running("127.0.0.1:" + std::to_string(port), "Qelvorastimba");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(info.isCopy);
    // 3 seconds and the last read, with room for a loaded machine; without the limit on the
    // whole exchange the probe would read for ever.
    EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(ProcessTest, FirstWindowGetsTheExactArgumentsAndQuitEndsWithZero) {
    Program app(home, env());
    ASSERT_TRUE(eventually([&] { return !windows().empty(); }));
    const auto starts = home.standInStarts();
    ASSERT_EQ(starts.size(), 1u);
    std::vector<std::string> expected = {
        "chromium",
        "--app=" + url(port),
        "--user-data-dir=" + (home.cache / "Qelvorastimba" / "window").string(),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-features=Translate",
        "--autoplay-policy=no-user-gesture-required",
        "--window-size=1400,900",
        "--disable-background-timer-throttling",
        "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows",
        "--class=Qelvorastimba",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
    };
    if (::geteuid() == 0) {
        expected.push_back("--no-sandbox");
        expected.push_back("--test-type");
    }
    EXPECT_EQ(starts[0], expected);
    EXPECT_EQ(readText(home.cache / "Qelvorastimba" / "window" / "Default" / "Preferences"),
              R"({"translate":{"enabled":false}})");

    const std::string token = tokenAt(port);
    ASSERT_EQ(token.size(), 48u);
    Reply quit = request(port, "POST", "/api/quit", "{}", {{"X-Token", token}});
    EXPECT_EQ(quit.body, "{\"ok\":true}\n");
    EXPECT_EQ(app.waitExit(10s), 0);
    EXPECT_EQ(app.standardError(), "");
}

TEST_F(ProcessTest, SecondStartOfTheSameVersionOpensAWindowOnTheRunningCopyAndEnds) {
    Program first(home, env());
    ASSERT_TRUE(eventually([&] { return windows().size() == 1; }));
    const std::string token = tokenAt(port);

    Program second(home, env());
    EXPECT_EQ(second.waitExit(10s), 0);
    EXPECT_TRUE(eventually([&] { return windows().size() == 2; }));
    EXPECT_EQ(windows(), (std::vector<std::string>{url(port), url(port)}));
    EXPECT_TRUE(first.running());
    EXPECT_EQ(tokenAt(port), token);  // the first copy still serves
    request(port, "POST", "/api/quit", "{}", {{"X-Token", token}});
    EXPECT_EQ(first.waitExit(10s), 0);
}

TEST_F(ProcessTest, OlderVersionIsAskedToQuitAndThePortTakenOver) {
    auto older = std::make_unique<LiveServer>([](Settings&) {}, [](AppProfile& p) { p.appVersion = "0.9.1"; }, port);
    const std::string oldToken = older->token();

    Program app(home, env());
    // The older copy gets an authorised quit; it lets the port go as a real copy would.
    ASSERT_TRUE(eventually([&] { return older->quitCalls() == 1; }));
    older.reset();
    ASSERT_TRUE(eventually([&] { return windows().size() == 1; }, 15s));
    EXPECT_EQ(windows()[0], url(port));

    const std::string token = tokenAt(port);
    EXPECT_EQ(token.size(), 48u);
    EXPECT_NE(token, oldToken);
    // A window of the older copy is refused by the new one.
    EXPECT_EQ(request(port, "POST", "/api/ping", "{}", {{"X-Token", oldToken}}).status, 403);
    request(port, "POST", "/api/quit", "{}", {{"X-Token", token}});
    EXPECT_EQ(app.waitExit(10s), 0);
}

TEST_F(ProcessTest, FallsBackToASystemPortWhenThePortHolderIsNoCopyToReplace) {
    struct Holder {
        const char* what;
        std::function<void(AppProfile&)> profile;
    } holders[] = {
        {"another program", [](AppProfile& p) { p.appID = "Othername"; }},
        {"a copy without a token line",
         [](AppProfile& p) {
             p.appVersion = "0.5";
             p.baseJS = "const Base = {};";
         }},
    };
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.what);
        fs::remove(home.standInLog());
        LiveServer other({}, holder.profile, port);
        Program app(home, env());
        ASSERT_TRUE(eventually([&] { return windows().size() == 1; }, 15s));
        const std::string address = windows()[0];
        ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u);
        const int assigned = std::stoi(address.substr(17));
        EXPECT_NE(assigned, port);
        EXPECT_EQ(other.quitCalls(), 0);
        const std::string token = tokenAt(assigned);
        EXPECT_EQ(request(assigned, "POST", "/api/ping", "", {{"X-Token", token}}).body, "{\"ok\":true}\n");
        // The host check holds the assigned port, not the preferred one.
        EXPECT_EQ(request(assigned, "GET", "/alive", "", {}, "127.0.0.1:" + std::to_string(port)).status, 403);
        request(assigned, "POST", "/api/quit", "{}", {{"X-Token", token}});
        EXPECT_EQ(app.waitExit(10s), 0);
    }
}

TEST_F(ProcessTest, WithNothingToOpenAWindowTheAddressGoesToStandardErrorAndTheUserIsTold) {
    auto environment = env();
    environment["PATH"] = home.root.string() + "/empty";  // no browser, no opener, no message box
    Program app(home, environment);
    // The message box, with no program to show it, goes to standard error too.
    const std::string told = url(port) + "\n" + "קומברית: התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב.\n";
    ASSERT_TRUE(eventually([&] { return app.standardError() == told; }));
    EXPECT_TRUE(app.running());
    const std::string token = tokenAt(port);
    request(port, "POST", "/api/quit", "{}", {{"X-Token", token}});
    EXPECT_EQ(app.waitExit(10s), 0);
}

TEST_F(ProcessTest, WithoutABrowserTheEditorOpensInTheDefaultBrowser) {
    const fs::path onlyOpener = home.root / "opener";
    fs::create_directories(onlyOpener);
    fs::copy_file(home.bin / "xdg-open", onlyOpener / "xdg-open");
    auto environment = env();
    environment["PATH"] = onlyOpener.string();
    Program app(home, environment);
    ASSERT_TRUE(eventually([&] { return !home.standInStarts().empty(); }));
    EXPECT_EQ(home.standInStarts()[0], (std::vector<std::string>{"xdg-open", url(port)}));
    request(port, "POST", "/api/quit", "{}", {{"X-Token", tokenAt(port)}});
    EXPECT_EQ(app.waitExit(10s), 0);
    EXPECT_EQ(app.standardError(), "");
}

TEST_F(ProcessTest, AnOlderCopyThatStaysIsLeftAloneAfterFortyAttempts) {
    // The older copy is asked to quit but keeps the port (its quit never ends it here).
    LiveServer older(
        {}, [](AppProfile& p) { p.appVersion = "0.9.1"; }, port);
    Program app(home, env());
    ASSERT_TRUE(eventually([&] { return windows().size() == 1; }, 30s));
    EXPECT_EQ(older.quitCalls(), 1);
    const std::string address = windows()[0];
    const int assigned = std::stoi(address.substr(17));
    EXPECT_NE(assigned, port);
    EXPECT_EQ(request(port, "GET", "/alive", "", {}, older.address()).status, 204);  // the older copy still serves
    request(assigned, "POST", "/api/quit", "{}", {{"X-Token", tokenAt(assigned)}});
    EXPECT_EQ(app.waitExit(10s), 0);
}
