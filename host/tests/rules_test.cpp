// The desktop layer's rules that hold on every platform: the arguments every application
// window starts with, which names are reserved, and which hosts plain http may reach (with
// what the client of this platform makes of that against a real loopback server).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/desktop.hpp"
#include "desktop/rules.hpp"

namespace qelvorastimba {
namespace {

using namespace std::chrono_literals;

TEST(AppWindowArguments, AreTheTenArgumentsInTheirOrderInBothForms) {
    EXPECT_EQ(
        desktop::appWindowArguments<std::string>("http://127.0.0.1:47846/", "/home/dana/.cache/Q/window", 1400, 900),
        (std::vector<std::string>{
            "--app=http://127.0.0.1:47846/",
            "--user-data-dir=/home/dana/.cache/Q/window",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-features=Translate",
            "--autoplay-policy=no-user-gesture-required",
            "--window-size=1400,900",
            "--disable-background-timer-throttling",
            "--disable-renderer-backgrounding",
            "--disable-backgrounding-occluded-windows",
        }));
    // The Windows form keeps a Hebrew profile path as it is.
    EXPECT_EQ(desktop::appWindowArguments<std::wstring>(L"http://127.0.0.1:47846/play?job=ab",
                                                        L"C:\\Users\\דנה כהן\\AppData\\Local\\Q\\window", 1000, 800),
              (std::vector<std::wstring>{
                  L"--app=http://127.0.0.1:47846/play?job=ab",
                  L"--user-data-dir=C:\\Users\\דנה כהן\\AppData\\Local\\Q\\window",
                  L"--no-first-run",
                  L"--no-default-browser-check",
                  L"--disable-features=Translate",
                  L"--autoplay-policy=no-user-gesture-required",
                  L"--window-size=1000,800",
                  L"--disable-background-timer-throttling",
                  L"--disable-renderer-backgrounding",
                  L"--disable-backgrounding-occluded-windows",
              }));
}

// The last label decides, in any case, and one dot at the end is allowed: "A.B.TEST." is reserved,
// "x.test.." is not. "mytest" only ends in the same letters, and in "example.com" the reserved
// word is not the last label.
TEST(ReservedName, IsExactlyTheNamesUnderTheReservedDomains) {
    for (const char* host : {"example", "x.example", "qelvorastimba.example", "A.B.TEST.", "invalid", "x.Invalid"})
        EXPECT_TRUE(desktop::reservedName(host)) << host;
    for (const char* host : {"example.com", "test.org", "mytest", "x.testing", "x.test..", "", ".", "127.0.0.1"})
        EXPECT_FALSE(desktop::reservedName(host)) << host;
}

// The host is compared whole, not by its beginning or its numeric value. Only the letters of
// "localhost" may vary in case.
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
    // The length 10 takes in the NUL behind the nine characters. Without it the view would end
    // before the NUL and hold the plain name, which is accepted.
    EXPECT_FALSE(desktop::loopbackHost(std::string_view("127.0.0.1\0", 10)));
    EXPECT_FALSE(desktop::loopbackHost(std::string_view("localhost\0", 10)));
}

// A plain HTTP server on a loopback address that answers every request with "ok".
class LoopbackServer {
public:
    // The port in the zeroed address is 0, so the system assigns one and getsockname reads it
    // back. If any step fails, port_ stays 0 and no thread starts, which callers can tell from
    // port().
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
        // Large enough for an address of either family; v6 then decides how it is read.
        sockaddr_storage self{};
        socklen_t size = sizeof self;
        if (bound_ && ::listen(listener_, 8) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&self), &size) == 0) {
            port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&self)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&self)->sin_port);
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~LoopbackServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The shutdown before this wakes the thread out of accept, which fails and ends serve. On
        // Linux, closing the descriptor alone would leave accept blocked and this join waiting.
        // Without a successful setup there is no thread to join.
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

private:
    // Takes one connection at a time and ends at the first accept that fails, which is how the
    // destructor stops it.
    void serve() {
        for (;;) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::string request;
            char buffer[1024];
            // The request head may arrive in several pieces, so reading goes on until its blank
            // line. If the client closes early or the read fails, the answer is sent all the same.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            static constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            // The size less 1 leaves out the terminating NUL, so the body is exactly the two bytes
            // that Content-Length declares.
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
    ASSERT_NE(v4.port(), 0);
    const std::string p4 = std::to_string(v4.port());
    std::vector<std::string> reached = {"http://127.0.0.1:" + p4 + "/x", "http://localhost:" + p4 + "/x",
                                        "http://LOCALHOST:" + p4 + "/x"};
    // A machine may have no IPv6 loopback. The server's port is then 0 and this address is left
    // out, while IPv4 is required above.
    if (v6.port() != 0) reached.push_back("http://[::1]:" + std::to_string(v6.port()) + "/x");
    for (const std::string& url : reached) {
        auto result = desktop::httpGet(url, {}, 5000ms, 1024, "");
        EXPECT_TRUE(result.ok) << url << ": " << result.error;
        EXPECT_EQ(result.body, "ok") << url;
    }

    // Refused before any lookup or connection: at once, nowhere near the time limit.
    for (const char* url : {"http://127.evil.com/x", "http://127.0.0.1.evil.com:1/x", "http://localhost.evil.com/x",
                            "http://127.0.0.2:1/x"}) {
        // The request may take 60 seconds and the check below allows 20, so a refusal that came
        // only from the time limit would fail.
        auto start = std::chrono::steady_clock::now();
        auto result = desktop::httpGet(url, {}, 60000ms, 1024, "");
        EXPECT_FALSE(result.ok) << url;
        EXPECT_NE(result.error.find("plain http"), std::string::npos) << url << ": " << result.error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << url;
    }
}

}  // namespace
}  // namespace qelvorastimba
