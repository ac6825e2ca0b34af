// The cost of a new connection per request: one "/api/ping" on a connection of its own,
// closed after the answer, with the server's check of who is at the other end
// (desktop/peer.hpp) and without it, in one run. The check must keep such a request within
// 1.2 times its cost without the check; kept-alive requests never pay it (BM_pingRoundTrip).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "desktop/peer.hpp"
#include "http/server.hpp"
#include "lifecycle.hpp"
#include "routes.hpp"
#include "support/loopback.hpp"

using namespace qelvorastimba;

namespace {

using qvtest::connectTo;

void BM_newConnectionPing(benchmark::State& state) {
    Host host;
    host.profile = builtinProfile();
    host.token = newToken();
    auto listener = http::Listener::open(0);
    host.listenAddr = listener->address();
    const int port = listener->port();
    http::ServerLimits limits;
    limits.ownUserOnly = state.range(0) != 0;
    http::Server server(serverConfig(host), programRoutes(host, [] {}), std::move(listener), limits);
    server.start();

    const std::string request =
        "POST /api/ping HTTP/1.1\r\nHost: " + host.listenAddr + "\r\nX-Token: " + host.token +
        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    char chunk[4096];
    for (auto _ : state) {
        int fd = connectTo(port);
        if (fd < 0) {
            state.SkipWithError("no connection");
            break;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            state.SkipWithError("send failed");
            ::close(fd);
            break;
        }
        std::string answer;
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
        ::close(fd);
        if (answer.find("{\"ok\":true}") == std::string::npos) {
            state.SkipWithError("no answer");
            break;
        }
    }
    server.stop();
}
BENCHMARK(BM_newConnectionPing)->ArgName("peerCheck")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The check alone, on an accepted connection of this process's user.
void BM_peerCheck(benchmark::State& state) {
    int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listening, 1);
    socklen_t size = sizeof addr;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&addr), &size);
    int client = connectTo(ntohs(addr.sin_port));
    int accepted = ::accept(listening, nullptr, nullptr);
    for (auto _ : state) {
        if (!desktop::peerIsOwnUser(accepted)) {
            state.SkipWithError("our own connection was refused");
            break;
        }
    }
    for (int fd : {accepted, client, listening}) ::close(fd);
}
BENCHMARK(BM_peerCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
