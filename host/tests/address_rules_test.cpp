// Which hosts plain http may reach: the one rule both site clients apply, and what the
// client of this platform makes of it against a real loopback server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/address_rules.hpp"
#include "desktop/desktop.hpp"

namespace qelvorastimba {
namespace {

using namespace std::chrono_literals;

// Pins the accepted set from both sides: letter case is ignored for the name, but other spellings
// of the same address are refused, even where a system resolver might take them to loopback.
TEST(LoopbackHost, AcceptsExactlyTheLoopbackNames) {
    for (const char* host : {"127.0.0.1", "localhost", "LocalHost", "LOCALHOST", "[::1]"})
        EXPECT_TRUE(desktop::loopbackHost(host)) << host;

    for (const char* host : {
             "127.evil.com",        // begins like a loopback address, is a name
             "127.0.0.1.evil.com",  //
             "127.0.0.1.",          //
             "localhost.evil.com",  //
             "localhost.",          //
             "evil-localhost",      //
             "localhos",            //
             "127.0.0.2",           // other spellings and addresses are not in the set
             "127.1",               //
             "0177.0.0.1",          //
             "2130706433",          //
             "::1",                 // an IPv6 literal is written in brackets
             "[::ffff:127.0.0.1]",  //
             "[0:0:0:0:0:0:0:1]",   //
             "[::1]:80",            // the port is not part of the host
             "0.0.0.0",             //
             "10.0.0.1",            //
             "",                    //
             " 127.0.0.1",          //
         })
        EXPECT_FALSE(desktop::loopbackHost(host)) << host;
    // The explicit length of 10 takes in the NUL after the nine visible characters. Passed as a
    // plain C string, the host would end before it and be accepted, and the case would test
    // nothing.
    EXPECT_FALSE(desktop::loopbackHost(std::string_view("127.0.0.1\0", 10)));
    EXPECT_FALSE(desktop::loopbackHost(std::string_view("localhost\0", 10)));
}

// A plain HTTP server on a loopback address that answers every request with "ok".
class LoopbackServer {
public:
    // Failure is not reported by an exception: port_ stays 0 and no thread starts, so a test must
    // look at port() before using the server. The port field of the zeroed address is 0, which
    // makes the system choose a free port and lets tests run side by side.
    explicit LoopbackServer(bool v6) {
        listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (v6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        sockaddr_storage self{};
        socklen_t size = sizeof self;
        // The order counts: the chosen port can be read back only after bind, and listening before
        // the thread starts means that clients can connect as soon as the constructor returns.
        if (bound_ && ::listen(listener_, 8) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&self), &size) == 0) {
            port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&self)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&self)->sin_port);
            // Started last, when the listener is ready and port_ is set; serve reads listener_
            // from the new thread.
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~LoopbackServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The thread exists only if the setup succeeded. Joining comes after the shutdown, because
        // serve leaves its loop only when accept fails; joining first would wait forever.
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

private:
    // Handles one connection at a time on the single server thread, so a client that stays
    // connected without finishing its header holds up the next one.
    void serve() {
        for (;;) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::string request;
            char buffer[1024];
            // The whole text gathered so far is searched after each read, so a blank line split
            // between two reads is still found. A peer that closes early also ends the loop.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            static constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            // One less than the array size leaves out the terminating NUL, so the body is exactly
            // the two bytes that Content-Length announces.
            ssize_t written = ::write(connection, kAnswer, sizeof kAnswer - 1);
            (void)written;
            ::close(connection);
        }
    }

    int listener_ = -1;
    bool bound_ = false;
    int port_ = 0;
    std::thread thread_;
};

TEST(LoopbackHost, PlainHttpReachesEveryLoopbackNameAndNoOtherName) {
    LoopbackServer v4(false);
    LoopbackServer v6(true);
    // IPv4 loopback is required, while the IPv6 address joins the list only if its server came up,
    // so the test also passes on a machine without IPv6.
    ASSERT_NE(v4.port(), 0);
    const std::string p4 = std::to_string(v4.port());
    std::vector<std::string> reached = {"http://127.0.0.1:" + p4 + "/x", "http://localhost:" + p4 + "/x",
                                        "http://LOCALHOST:" + p4 + "/x"};
    if (v6.port() != 0) reached.push_back("http://[::1]:" + std::to_string(v6.port()) + "/x");
    for (const std::string& url : reached) {
        auto result = desktop::httpGet(url, {}, 5000ms, 1024, "");
        EXPECT_TRUE(result.ok) << url << ": " << result.error;
        // The body shows that the answer came from this server, not merely that some request
        // succeeded.
        EXPECT_EQ(result.body, "ok") << url;
    }

    // Refused before any lookup or connection: at once, nowhere near the time limit.
    for (const char* url : {"http://127.evil.com/x", "http://127.0.0.1.evil.com:1/x", "http://localhost.evil.com/x",
                            "http://127.0.0.2:1/x"}) {
        // A steady clock is used so that a change of the system time cannot distort the measured
        // span. The 20-second bound leaves room for a slow machine yet stays well under the 60
        // seconds given to the call.
        auto start = std::chrono::steady_clock::now();
        auto result = desktop::httpGet(url, {}, 60000ms, 1024, "");
        EXPECT_FALSE(result.ok) << url;
        // The wording separates a refusal by the rule from an ordinary network error. Without it,
        // the addresses on port 1 could pass just because nothing answers there.
        EXPECT_NE(result.error.find("plain http"), std::string::npos) << url << ": " << result.error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << url;
    }
}

}  // namespace
}  // namespace qelvorastimba
