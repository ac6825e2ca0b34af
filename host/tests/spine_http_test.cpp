// The loopback server over real HTTP: the host check, the route table, the API envelope,
// the answer forms byte for byte, the body limit and bad input.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <list>
#include <thread>

#include "json.hpp"
#include "support/support.hpp"

using namespace qelvorastimba;
using namespace qvtest;

namespace {

// One string form of the refusal sentence, so that it can be passed to Outcome::error and joined
// into the expected JSON answers below.
const std::string kBad(kBadRequest);

// Test routes: /api/echo answers what the body reader made of the body; /api/fail fails
// with markup in its text; /api/nojson gives a value that could not be written.
void echoRoutes(Routes& routes) {
    // A body that readBody rejects becomes an error outcome, which the client sees as status 400.
    // The value is returned as text in "raw", so a test can compare it byte for byte with what was
    // sent; values of 4096 bytes or more are left out of the answer and only their size is
    // reported.
    routes.api("/api/echo", [](const Request& request) {
        auto body = readBody(request);
        if (!body) return Outcome::error(kBad);
        json answer = {{"method", request.method}, {"size", request.body.size()}};
        if (body->raw.size() < 4096) answer["raw"] = body->raw;
        return Outcome::value(writeJSON(answer));
    });
    // This route does not call readBody, so the body need not be JSON: the limit test can send
    // plain 'a' bytes and still learn how many were kept and whether the body was cut.
    routes.api("/api/size", [](const Request& request) {
        return Outcome::value(writeJSON(json{{"size", request.body.size()}, {"cut", request.bodyTooLarge}}));
    });
    // The markup, the ampersand and the Hebrew letters let one answer show which characters the
    // envelope escapes and which it passes through as UTF-8.
    routes.api("/api/fail", [](const Request&) { return Outcome::error("<b>לא & כן</b>"); });
    routes.api("/api/nojson", [](const Request&) { return Outcome::value(""); });
}

// Each test gets a fresh home and a fresh server. The member order matters: home is built before
// the server and destroyed after it, so the server never outlives the directory it runs in.
struct HttpTest : ::testing::Test {
    TempHome home;
    LiveServer server{{}, {}, 0, echoRoutes};
    std::string hostLine() { return "Host: " + server.address() + "\r\n"; }
    std::string tokenLine() { return "X-Token: " + server.token() + "\r\n"; }
};

}  // namespace

TEST_F(HttpTest, AnswerFormsByteForByte) {
    auto raw = [&](const std::string& head) { return rawExchange(server.port(), head + "Connection: close\r\n\r\n"); };
    EXPECT_EQ(raw("GET /api/ping HTTP/1.1\r\n" + hostLine() + tokenLine()),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
              "Content-Length: 12\r\nConnection: close\r\n\r\n{\"ok\":true}\n");
    EXPECT_EQ(raw("GET /api/ping HTTP/1.1\r\n" + hostLine()),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
              "Content-Length: 10\r\nConnection: close\r\n\r\nforbidden\n");
    EXPECT_EQ(raw("DELETE /api/ping HTTP/1.1\r\n" + hostLine() + tokenLine()),
              "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\nContent-Length: 7\r\nConnection: close\r\n\r\nmethod\n");
    EXPECT_EQ(raw("GET /nothing HTTP/1.1\r\n" + hostLine()),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
              "Content-Length: 19\r\nConnection: close\r\n\r\n404 page not found\n");
    EXPECT_EQ(raw("POST /alive HTTP/1.1\r\n" + hostLine()), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(raw("GET /api/fail HTTP/1.1\r\n" + hostLine() + tokenLine()),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
              "Content-Length: 56\r\nConnection: close\r\n\r\n"
              "{\"error\":\"\\u003cb\\u003eלא \\u0026 כן\\u003c/b\\u003e\"}\n");
    EXPECT_EQ(raw("GET /api/nojson HTTP/1.1\r\n" + hostLine() + tokenLine()),
              "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");

    Reply page = get(server, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headerOrder,
              (std::vector<std::string>{"Content-Type", "Cache-Control", "X-Frame-Options",
                                        "Cross-Origin-Opener-Policy", "Content-Length", "Connection"}));
    EXPECT_EQ(page.header("cross-origin-opener-policy"), "same-origin");
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.header("x-frame-options"), "DENY");
    EXPECT_NE(page.body.find("data-app=\"Qelvorastimba\" data-version=\"1.0.0\""), std::string::npos);
    EXPECT_NE(page.body.find("var TOKEN = \"" + server.token() + "\""), std::string::npos);
    EXPECT_EQ(page.body.find("__"), std::string::npos) << "a placeholder was left unfilled";
}

TEST_F(HttpTest, HostCheckRefusesEveryOtherNameAndDoesNotCountAsLife) {
    const std::string port = std::to_string(server.port());
    // Taken before the first refused request; it is the mark that the two comparisons at the end
    // of the test depend on.
    const auto before = server.host().lastSeen();
    for (const std::string& host : std::vector<std::string>{"localhost:" + port, "127.0.0.1", "127.0.0.1:1",
                                                            "LOCALHOST:" + port, "[::1]:" + port, "-"}) {
        // The token sent is the right one, so the 403 can only come from the host check. That
        // /nothing gives 403 and not 404 shows that the check runs before the route lookup.
        for (const char* path : {"/", "/alive", "/gosite", "/api/ping", "/nothing"}) {
            Reply r = request(server.port(), "GET", path, "", {{"X-Token", server.token()}}, host);
            EXPECT_EQ(r.status, 403) << host << path;
            EXPECT_EQ(r.body, "forbidden\n") << host << path;
        }
    }
    // More than one Host header is refused whatever their order, the right one included.
    const std::string right = server.address(), wrong = "localhost:" + port;
    // The pair of two right values shows that it is the number of Host headers that is refused,
    // not just a wrong value among them.
    for (const auto& [first, second] :
         std::vector<std::pair<std::string, std::string>>{{right, wrong}, {wrong, right}, {right, right}}) {
        for (const char* path : {"/alive", "/api/ping"}) {
            Reply r = request(server.port(), "GET", path, "",
                              {{"Host", first}, {"Host", second}, {"X-Token", server.token()}}, "-");
            EXPECT_EQ(r.status, 403) << first << " then " << second << path;
            EXPECT_EQ(r.body, "forbidden\n") << first << " then " << second << path;
        }
    }
    // This must stay ahead of the /alive request below, which has an accepted host and does move
    // the time forward.
    EXPECT_EQ(server.host().lastSeen(), before);
    EXPECT_EQ(get(server, "/alive").status, 204);
    EXPECT_GT(server.host().lastSeen(), before);
}

TEST_F(HttpTest, TokenMustMatchExactlyAndComesBeforeTheMethod) {
    const std::string t = server.token();
    std::string other = t;
    // Changes one character and keeps the length. The choice between two letters guarantees a
    // difference: an 'a' becomes 'b', anything else becomes 'a'.
    other[5] = other[5] == 'a' ? 'b' : 'a';
    // The token has 48 characters, so the wrong ones are empty, one short at the end, one too
    // long, one character different and one short at the start. A comparison of only a prefix
    // would let some of them through.
    for (const std::string& token : std::vector<std::string>{"", t.substr(0, 47), t + "0", other, t.substr(1)}) {
        // PUT is not allowed on this route, yet with a wrong token it gives 403 and not 405, which
        // fixes the order of the two checks.
        for (const char* method : {"GET", "POST", "PUT"}) {
            Reply r = request(server.port(), method, "/api/ping", "", {{"X-Token", token}});
            EXPECT_EQ(r.status, 403) << method << " [" << token << "]";
        }
    }
    // With the right token the method decides. The lower-case "get" and "post" are refused because
    // method names are compared with their case.
    for (const char* method : {"PUT", "DELETE", "PATCH", "OPTIONS", "BREW", "get", "post"}) {
        Reply r = request(server.port(), method, "/api/ping", "", {{"X-Token", t}});
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.body, "method\n");
    }
    EXPECT_EQ(api(server, "/api/ping", "", "GET").body, "{\"ok\":true}\n");
    // Ping does not look at its body, so text that is not JSON does no harm.
    EXPECT_EQ(api(server, "/api/ping", "not json at all", "POST").body, "{\"ok\":true}\n");
}

TEST_F(HttpTest, RouteTableMatchesPathsExactly) {
    // A trailing slash or a doubled one makes a different path: /api/ping/ is not /api/ping, and
    // // is not the page at /.
    for (const char* path : {"/play/", "/api/", "/api/nothing", "/api/ping/", "/index.html", "//", "/alive/"}) {
        Reply r = api(server, path, "{}", "GET");
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "404 page not found\n") << path;
    }
    // A query does not change the route; any method reaches the pages.
    EXPECT_EQ(api(server, "/api/ping?x=1", "", "GET").status, 200);
    for (const char* method : {"GET", "POST", "PUT", "BREW"}) {
        EXPECT_EQ(request(server.port(), method, "/").status, 200) << method;
        EXPECT_EQ(request(server.port(), method, "/alive").status, 204) << method;
    }
    // HEAD announces the length that GET would have, but sends no body.
    Reply head = request(server.port(), "HEAD", "/");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), std::to_string(get(server, "/").body.size()));
}

TEST_F(HttpTest, GositeOpensTheSiteAndAnswersNoContent) {
    home.installStandIns();
    Reply r = get(server, "/gosite");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.body, "");
    // The opener runs as its own process and may record its start after the answer has arrived, so
    // the test polls. It is an ASSERT because the next line reads element 0.
    ASSERT_TRUE(eventually([&] { return !home.standInStarts().empty(); }));
    EXPECT_EQ(home.standInStarts()[0], (std::vector<std::string>{"xdg-open", server.host().settings.siteURL}));
}

TEST_F(HttpTest, BodyReaderKeepsTheFirstValueAsSentAndFailsWithOneSentence) {
    // The inner space, the 2.50 and the key b ahead of a would not survive parsing and writing
    // again, so an equal "raw" proves that the sent bytes are kept. Only the leading space and the
    // text after the value are dropped.
    Reply ok = api(server, "/api/echo", " {\"b\": [1, 2.50],\"a\":\"<x>\"} and then rubbish", "GET");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(json::parse(ok.body)["raw"], "{\"b\": [1, 2.50],\"a\":\"<x>\"}");
    EXPECT_EQ(json::parse(ok.body)["method"], "GET");
    // Empty, blank, cut short, not JSON, a trailing comma, and a string holding a byte that is not
    // valid UTF-8: all get the same sentence.
    for (const std::string& body : std::vector<std::string>{"", "   ", "{\"a\":", "<html>", "{\"a\":1,}", "\"\xff\""}) {
        Reply r = api(server, "/api/echo", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, "{\"error\":\"" + kBad + "\"}\n") << body;
    }
}

TEST_F(HttpTest, BodyLimitIsFortyMebibytesDeclaredOrChunked) {
    // 40 MiB is 41943040 bytes; a body of exactly this size is still accepted, one byte more is
    // not.
    const size_t limit = 40u * 1024 * 1024;
    // Exactly at the limit: read in full.
    Reply full = api(server, "/api/size", std::string(limit, 'a'));
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.body, "{\"cut\":false,\"size\":" + std::to_string(limit) + "}\n");

    // Declared over the limit: refused without reading, and the answer is not lost.
    std::string over = "POST /api/echo HTTP/1.1\r\n" + hostLine() + tokenLine() +
                       "Content-Length: " + std::to_string(limit + 1) + "\r\n\r\n\"aaaa";
    // Only 5 of the 41943041 declared bytes are sent, so an answer can come only if the server
    // decides from the header alone.
    auto replies = parseReplies(rawExchange(server.port(), over));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 400);
    EXPECT_EQ(replies[0].body, "{\"error\":\"" + kBad + "\"}\n");
    // The request did not ask for a close. The server has to end the connection itself, because
    // the unread body would otherwise be taken for the next request.
    EXPECT_EQ(replies[0].header("connection"), "close");

    // Chunked past the limit: cut at the limit.
    std::string chunked =
        "POST /api/size HTTP/1.1\r\n" + hostLine() + tokenLine() + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string piece(1024 * 1024, 'a');
    char size[32];
    // Chunk sizes are written in hexadecimal: 1048576 becomes 100000.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += "1\r\n\"\r\n";
    // 41 pieces of 1 MiB and the two quote characters make 42991618 bytes, so the limit is passed
    // inside the last pieces. No length is declared, so the server can find this out only by
    // counting as it reads.
    for (int i = 0; i < 41; ++i) chunked += size + piece + "\r\n";
    chunked += "1\r\n\"\r\n0\r\n\r\n";
    replies = parseReplies(rawExchange(server.port(), chunked, std::chrono::seconds(60)));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(json::parse(replies[0].body)["cut"], true);
    EXPECT_EQ(replies[0].header("connection"), "close");

    // A small chunked body is read like any other.
    std::string small = "POST /api/echo HTTP/1.1\r\n" + hostLine() + tokenLine() +
                        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\n[1,\r\n2\r\n2]\r\n0\r\n\r\n";
    // The chunk border falls inside the value: "[1," and "2]" must be joined before parsing.
    replies = parseReplies(rawExchange(server.port(), small));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(json::parse(replies[0].body)["raw"], "[1,2]");
}

TEST_F(HttpTest, UnreadableBodyIsAnsweredAsBadDataAndTheConnectionClosed) {
    // No Connection line is sent, so the close expected in each answer is the server's own choice.
    const std::string head = "POST /api/save HTTP/1.1\r\n" + hostLine() + tokenLine();
    const struct {
        const char* what;
        std::string bytes;
        bool closeSending;
    } cases[] = {
        // A whole JSON value arrives, but the body ends before its declared length.
        {"cut off by a half-close", head + "Content-Length: 100\r\n\r\n{\"id\":\"\"}", true},
        {"malformed chunk size", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\nzz\r\n", false},
        {"no final chunk", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", true},
    };
    // The two cases that merely stop need the half-close, since only the end of the stream tells
    // the server that no more will come. The malformed size leaves the sending side open, so the
    // server must answer on the bad line itself.
    for (const auto& c : cases) {
        // One answer, and the connection ends with it.
        auto replies = parseReplies(rawExchange(server.port(), c.bytes, 10s, c.closeSending));
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(replies[0].status, 400) << c.what;
        EXPECT_EQ(replies[0].body, "{\"error\":\"" + kBad + "\"}\n") << c.what;
        EXPECT_EQ(replies[0].header("connection"), "close") << c.what;
    }
    // A complete value such as {"id":""} did arrive in the first case, so the list of saved items
    // is read to show that the save handler did not act on it.
    EXPECT_EQ(api(server, "/api/saved").status, 200);
    EXPECT_EQ(api(server, "/api/saved").body, "[]\n");  // nothing was stored
}

TEST_F(HttpTest, ExpectContinueIsAnsweredBeforeTheBody) {
    std::string head = "POST /api/echo HTTP/1.1\r\n" + hostLine() + tokenLine() +
                       "Expect: 100-continue\r\nContent-Length: 7\r\nConnection: close\r\n\r\n";
    // A client that sends the header, waits for the interim answer and only then sends the
    // body. The receive limit only ends the wait when no interim answer ever comes.
    const int fd = connectTo(server.port(), 60s);
    ASSERT_GE(fd, 0);
    auto sendAll = [fd](const std::string& bytes) {
        // A partial send counts as a failure. MSG_NOSIGNAL turns a connection closed by the server
        // into an error result instead of a SIGPIPE that would end the test program.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    };
    // Reads until `size` bytes have come or the connection ends.
    auto receive = [fd](std::size_t size) {
        std::string in;
        char buffer[4096];
        while (in.size() < size) {
            // Never asks for more than is still missing, so reading the 25 bytes of the interim
            // answer leaves the bytes after it in the socket for the next call.
            const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - in.size()), 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the connection; a negative result here also covers the receive
            // limit running out. Either way the caller gets what has come so far.
            if (n <= 0) break;
            in.append(buffer, static_cast<std::size_t>(n));
        }
        return in;
    };
    ASSERT_TRUE(sendAll(head));
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    EXPECT_EQ(receive(interim.size()), interim);
    ASSERT_TRUE(sendAll("[1,2,3]"));
    // No total can reach SIZE_MAX, so this reads until the server closes, which the Connection
    // line in the head asks for.
    auto replies = parseReplies(receive(SIZE_MAX));
    ::close(fd);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(json::parse(replies[0].body)["raw"], "[1,2,3]");

    // With the body following at once the interim answer comes first, then the real one.
    std::string out = rawExchange(server.port(), head + "[1,2,3]");
    EXPECT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << out;
}

TEST_F(HttpTest, KeepAliveAndPipelinedRequestsIncludingGetWithBody) {
    // The three requests go out in one piece. The 5 body bytes of the GET must be consumed
    // exactly, or the second request would not start at its request line. The last one asks for
    // the close that ends the exchange.
    std::string three = "GET /api/echo HTTP/1.1\r\n" + hostLine() + tokenLine() +
                        "Content-Length: 5\r\n\r\n[1,2]"
                        "GET /api/ping HTTP/1.1\r\n" +
                        hostLine() + "\r\n" +  // refused, no body: stays open
                        "POST /api/ping HTTP/1.1\r\n" + hostLine() + tokenLine() + "Connection: close\r\n\r\n";
    auto replies = parseReplies(rawExchange(server.port(), three));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(json::parse(replies[0].body)["raw"], "[1,2]");
    EXPECT_EQ(replies[1].status, 403);
    EXPECT_EQ(replies[2].body, "{\"ok\":true}\n");
}

TEST_F(HttpTest, RefusalWithAnUnreadBodyClosesTheConnection) {
    // The first request lacks the token and is refused with its 4 body bytes unread. The second
    // would be accepted on its own, so a single reply proves that nothing after the refusal was
    // handled.
    std::string two = "POST /api/ping HTTP/1.1\r\n" + hostLine() + "Content-Length: 4\r\n\r\n{}{}" +
                      "POST /api/ping HTTP/1.1\r\n" + hostLine() + tokenLine() + "\r\n";
    auto replies = parseReplies(rawExchange(server.port(), two));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 403);
    EXPECT_EQ(replies[0].header("connection"), "close");
}

TEST_F(HttpTest, QuitAnswersFirstAndEndsAfterTheDelay) {
    Reply r = api(server, "/api/quit", "ignored");
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    // The answer arrives before the quit is carried out, so the count is polled. The request after
    // it has no token and must be refused, not counted as another quit.
    EXPECT_TRUE(eventually([&] { return server.quitCalls() == 1; }));
    EXPECT_EQ(request(server.port(), "POST", "/api/quit").status, 403);
}

TEST(HttpTimeout, AnUnfinishedHeaderIsCutAtTheTimeOut) {
    TempHome home;
    LiveServer server([](Settings& s) { s.headerTimeout = std::chrono::milliseconds(300); });
    // The server closes the connection at its time-out; the client's own limit lies far
    // beyond it, so only a connection left open reaches that limit.
    auto start = std::chrono::steady_clock::now();
    // The blank line that ends a header is missing, so the request never becomes complete and the
    // server closes without sending an answer.
    std::string out =
        rawExchange(server.port(), "GET / HTTP/1.1\r\nHost: " + server.address() + "\r\n", std::chrono::seconds(60));
    EXPECT_EQ(out, "");
    // The bound lies far above the 300 ms time-out and well below the client's 60 seconds, so a
    // slow machine passes but a connection left open does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // An idle kept-alive connection is closed the same way after its answer.
    start = std::chrono::steady_clock::now();
    // This request is complete and does not ask for a close, so the answer has no Connection line
    // and the end comes from the idle time-out.
    out = rawExchange(server.port(), "GET /alive HTTP/1.1\r\nHost: " + server.address() + "\r\n\r\n",
                      std::chrono::seconds(60));
    EXPECT_EQ(out, "HTTP/1.1 204 No Content\r\n\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(HttpTest, BadInputNeverStopsTheServer) {
    const std::string big(70 * 1024, 'x');
    // Broken request lines, an oversized header, impossible lengths, a bad chunk size, a body that
    // stops early, binary bytes and broken percent escapes. The binary string needs its explicit
    // length of 7, because it starts with a zero byte and would otherwise be empty.
    const std::string inputs[] = {
        "\r\n\r\n",
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: " + server.address() + "\r\nX-Big: " + big + "\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: " + server.address() + "\r\nContent-Length: -1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: " + server.address() + "\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: " + server.address() + "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "POST /api/echo HTTP/1.1\r\n" + hostLine() + tokenLine() + "Content-Length: 10\r\n\r\n[1",
        std::string("\x00\xff\x16\x03\x01\x02\x00", 7),
        "GET /%00%ff?job=%zz&&=&a HTTP/1.1\r\nHost: " + server.address() + "\r\nConnection: close\r\n\r\n",
    };
    for (const auto& input : inputs) {
        // The short limit ends the exchange for inputs that leave the server waiting for more,
        // such as 2 body bytes out of 10.
        std::string out = rawExchange(server.port(), input, std::chrono::seconds(3));
        // Closing without a word is allowed; anything that is sent must begin as an HTTP answer.
        if (!out.empty()) {
            EXPECT_EQ(out.rfind("HTTP/1.1 ", 0), 0u) << out.substr(0, 80);
        }
        // A new, valid request after every input shows that the server still works, so a failure
        // points to the input just sent.
        EXPECT_EQ(api(server, "/api/ping").body, "{\"ok\":true}\n");
    }
    // Many connections at once.
    std::list<TestThread> clients;
    // Atomic because the 32 client threads raise it at the same time.
    std::atomic<int> good{0};
    for (int i = 0; i < 32; ++i) {
        clients.emplace_back([&] {
            if (api(server, "/api/ping").status == 200) ++good;
        });
    }
    // The threads hold references to local variables of this test, so they must be joined before
    // the count is read and the test returns.
    joinAll(clients, std::chrono::seconds(60), "32 clients of one ping each");
    EXPECT_EQ(good, 32);
}
