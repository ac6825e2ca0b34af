// The copy probe against port holders that never finish an answer: one that accepts and
// says nothing, and ones that trickle bytes far below the size cap. Only the probe's time
// limit ends these exchanges; the program then falls back to a system-assigned port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <iomanip>
#include <sstream>
#include <thread>

#include "lifecycle.hpp"
#include "support/support.hpp"

using namespace qelvorastimba;
using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// The probe's limit is 3 seconds. A probe that has not ended well within this is waiting on
// the peer without a limit; under load the limit is still met many times over.
constexpr auto kProbeBound = 15s;
// The whole start of the real program behind such a holder: the probe, then the fallback
// port and the first window.
constexpr auto kStartBound = 20s;

// Holds a port and accepts every connection, reading nothing and never finishing an answer.
// `Silent` sends nothing at all; `TrickleHead` sends a status line and then one byte of a
// header line that never ends every 100 ms; `TrickleBody` sends a whole head declaring a
// gigabyte of body, then one byte of it every 100 ms. Its thread looks at the stop flag at
// least every 50 ms, so ending it never waits on a peer.
class StallingPeer {
public:
    enum class Kind { Silent, TrickleHead, TrickleBody };

    StallingPeer(int port, Kind kind) : kind_(kind), fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
            ::close(fd_);
            throw std::runtime_error("the stalling stand-in has no port");
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { serve(); });
    }
    ~StallingPeer() {
        stop_ = true;
        thread_.join();
        for (int c : open_) ::close(c);
        ::close(fd_);
    }
    StallingPeer(const StallingPeer&) = delete;
    StallingPeer& operator=(const StallingPeer&) = delete;

    int accepted() const { return accepted_; }

private:
    void serve() {
        auto nextByte = std::chrono::steady_clock::now();
        while (!stop_) {
            pollfd listener{fd_, POLLIN, 0};
            ::poll(&listener, 1, 50);
            for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                ++accepted_;
                open_.push_back(c);
                if (kind_ == Kind::TrickleHead) sendText(c, "HTTP/1.1 200 OK\r\nX-Filler: ");
                if (kind_ == Kind::TrickleBody)
                    sendText(c, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000000000\r\n\r\n");
            }
            if (kind_ != Kind::Silent && std::chrono::steady_clock::now() >= nextByte) {
                nextByte += 100ms;
                for (int c : open_) sendText(c, "a");
            }
        }
    }

    static void sendText(int c, const std::string& text) {
        [[maybe_unused]] auto sent = ::send(c, text.data(), text.size(), MSG_NOSIGNAL);
    }

    const Kind kind_;
    const int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> open_;  // touched by the serving thread only, until it has ended
    std::thread thread_;
};

struct Holder {
    const char* what;
    StallingPeer::Kind kind;
};

const Holder kHolders[] = {
    {"accepts and says nothing", StallingPeer::Kind::Silent},
    {"trickles a header that never ends", StallingPeer::Kind::TrickleHead},
    {"trickles a body far below the size cap", StallingPeer::Kind::TrickleBody},
};

std::string seconds(std::chrono::steady_clock::duration d) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << std::chrono::duration<double>(d).count() << " s";
    return text.str();
}

}  // namespace

TEST(CopyProbe, EndsOnItsTimeLimitWhenThePortHolderNeverFinishesAnAnswer) {
    for (const Holder& holder : kHolders) {
        SCOPED_TRACE(holder.what);
        const int port = freePort();
        auto peer = std::make_unique<StallingPeer>(port, holder.kind);
        const auto start = std::chrono::steady_clock::now();
        auto probe = std::async(std::launch::async,
                                [port] { return running("127.0.0.1:" + std::to_string(port), "Qelvorastimba"); });
        const bool ended = probe.wait_for(kProbeBound) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - start;
        const int accepted = peer->accepted();
        // Ending the peer closes its connections: a probe still waiting sees the end and returns.
        peer.reset();
        EXPECT_TRUE(ended) << "the probe was still waiting on the peer " << seconds(kProbeBound)
                           << " after it began: its time limit does not hold";
        if (!ended) continue;
        EXPECT_EQ(accepted, 1);
        EXPECT_FALSE(probe.get().isCopy);
        // A slow copy of the program gets the whole 3 seconds to answer.
        EXPECT_GE(took, 3s) << seconds(took);
    }
}

TEST(CopyProbe, BehindAStallingPortHolderTheProgramOpensItsEditorOnASystemPort) {
    for (const Holder& holder : {kHolders[0], kHolders[2]}) {
        SCOPED_TRACE(holder.what);
        TempHome home;
        home.installStandIns();
        const int port = freePort();
        StallingPeer peer(port, holder.kind);
        Program app(home, {{"QELVORASTIMBA_PORT", std::to_string(port)}});

        std::string window;
        const bool opened = eventually(
            [&] {
                for (const auto& start : home.standInStarts())
                    if (start.size() > 1 && start[0] == "chromium" && start[1].rfind("--app=", 0) == 0)
                        window = start[1].substr(6);
                return !window.empty();
            },
            kStartBound);
        EXPECT_TRUE(opened) << "no editor window " << seconds(kStartBound)
                            << " after the start: the program is still waiting on the port holder";
        if (!opened) continue;
        EXPECT_EQ(peer.accepted(), 1);
        ASSERT_EQ(window.rfind("http://127.0.0.1:", 0), 0u) << window;
        const int assigned = std::stoi(window.substr(17));
        EXPECT_NE(assigned, port);
        EXPECT_EQ(window, "http://127.0.0.1:" + std::to_string(assigned) + "/");

        // The editor is served there, and the program answers and ends as usual.
        const std::string token = probePage(request(assigned, "GET", "/").body, "Qelvorastimba").token;
        ASSERT_EQ(token.size(), 48u);
        EXPECT_EQ(request(assigned, "POST", "/api/quit", "{}", {{"X-Token", token}}).body, "{\"ok\":true}\n");
        EXPECT_EQ(app.waitExit(10s), 0);
    }
}
