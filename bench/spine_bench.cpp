// Speed of the host spine: page assembly of the editor page and of a game screen that
// carries a 200-card game, and one /api/ping round trip on a kept-alive connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "http/server.hpp"
#include "json.hpp"
#include "lifecycle.hpp"
#include "pages.hpp"
#include "routes.hpp"

using namespace qelvorastimba;

namespace {

// The Host is made on the first call and never deleted, so a server or route that still refers to
// it cannot outlive it. The benchmarks here share it, and BM_pingRoundTrip writes its listenAddr.
Host& sharedHost() {
    static Host* host = [] {
        auto* h = new Host;
        h->profile = builtinProfile();
        h->token = newToken();
        return h;
    }();
    return *host;
}

// A game of 200 cards, each a word with six forbidden words, as the editor sends it.
std::string bigGame() {
    ordered_json game;
    // The angle brackets and the ampersand give writeJSON characters that it has to write as
    // escapes.
    game["title"] = "ערב משחקים גדול <של> החברים & המשפחה";
    game["audience"] = "לכל הגילים";
    game["theme"] = "sunset";
    game["teams"] = {"הכחולים", "האדומים", "הירוקים", "הצהובים"};
    game["seconds"] = 60;
    game["turns"] = 8;
    game["skips"] = 3;
    ordered_json cards = ordered_json::array();
    for (int i = 0; i < 200; ++i) {
        ordered_json card;
        card["w"] = "מילה מספר " + std::to_string(i);
        card["x"] = {"אסור א", "אסור ב", "אסור ג", "אסור ד", "אסור ה", "אסור ו"};
        cards.push_back(card);
    }
    game["cards"] = cards;
    return writeJSON(game);
}

void BM_fillPageEditor(benchmark::State& state) {
    Host& host = sharedHost();
    for (auto _ : state) {
        std::string page = fillPage(host, host.profile.editorHTML, std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_fillPageEditor)->Unit(benchmark::kMicrosecond);

void BM_fillPagePlay200(benchmark::State& state) {
    Host& host = sharedHost();
    // Built before the loop, so the time covers page assembly alone and not the writing of the
    // game.
    const std::string data = bigGame();
    for (auto _ : state) {
        std::string page = fillPage(host, host.profile.playHTML, data, std::nullopt);
        benchmark::DoNotOptimize(page);
    }
    state.counters["data_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_fillPagePlay200)->Unit(benchmark::kMicrosecond);

void BM_pingRoundTrip(benchmark::State& state) {
    Host& host = sharedHost();
    // Port 0 lets the system pick a free one. The address and port are read here because the
    // listener is moved into the server below, and the request's Host header needs the address.
    auto listener = http::Listener::open(0);
    host.listenAddr = listener->address();
    const int port = listener->port();
    http::Server server(serverConfig(host), programRoutes(host, [] {}), std::move(listener));
    server.start();

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Without Nagle's algorithm a small request leaves at once instead of waiting for an earlier
    // acknowledgement.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    // There is no "Connection: close" here, so HTTP/1.1 keeps the connection open for the next
    // iteration. Content-Length is 2 for the body "{}".
    const std::string request = "POST /api/ping HTTP/1.1\r\nHost: " + host.listenAddr + "\r\nX-Token: " + host.token +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    // The answer's header is not parsed: an answer counts as whole once the buffer ends with these
    // 12 bytes.
    const std::string_view end = "{\"ok\":true}\n";
    std::string buffer;
    char chunk[4096];
    for (auto _ : state) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("send failed");
            break;
        }
        // The last answer's ending would otherwise satisfy the loop below at once, and nothing
        // would be read.
        buffer.clear();
        // The size test comes first: with 5 bytes read, 5 - 12 would wrap round to a huge position
        // and compare would throw.
        while (buffer.size() < end.size() || buffer.compare(buffer.size() - end.size(), end.size(), end) != 0) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                state.SkipWithError("connection lost");
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    server.stop();
}
// Wall time is reported because much of a round trip passes outside this thread, which waits in
// recv.
BENCHMARK(BM_pingRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
