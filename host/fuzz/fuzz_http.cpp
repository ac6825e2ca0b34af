// Whole requests as a connection brings them: the request line and header, the host check,
// the token check, bodies of a declared length and chunked ones, Expect: 100-continue,
// keep-alive and pipelining. Each input goes over loopback to one in-process server (the
// real listener, connection loop and handler, as the program runs them); then the sending
// side is shut and everything the server answers is read until it closes the connection,
// which it must do (a connection left open ends the run as a time-out).
//
// The server's pages are empty templates and its token is drawn at random, so no input
// can reach an API route, nor write a file or start a program (PATH is an empty folder).
// Checks: what comes back begins with a status line, and nothing comes from an API route.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "check.hpp"
#include "host.hpp"
#include "http/server.hpp"
#include "routes.hpp"

using namespace qelvorastimba;

namespace {

// The address the seeds name in their Host header.
constexpr const char* kListenAddr = "127.0.0.1:47846";

int serverPort = 0;
char emptyFolder[] = "/tmp/qv-fuzz-http-XXXXXX";

// Sends `bytes` while reading whatever comes back (a long pipelined input may be answered
// before it is all sent), shuts the sending side after the last byte, and reads on until
// the server closes the connection.
std::string exchange(std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(serverPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) FUZZ_CHECK(errno == EINPROGRESS);

    std::string answers;
    std::size_t sent = 0;
    bool sending = true;
    char buffer[65536];
    for (;;) {
        if (sending && sent == bytes.size()) {
            ::shutdown(fd, SHUT_WR);
            sending = false;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, -1) < 0) {
            FUZZ_CHECK(errno == EINTR);
            continue;
        }
        if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (errno != EAGAIN && errno != EINTR) {
                sending = false;  // the server has closed: what it said is still to be read
            }
        }
        if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                answers.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                break;
            }
        }
    }
    ::close(fd);
    return answers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A home and a PATH of nothing, so the routes find no program to start.
    FUZZ_CHECK(::mkdtemp(emptyFolder) != nullptr);
    std::atexit([] { ::rmdir(emptyFolder); });
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"})
        ::setenv(name, emptyFolder, 1);
    // As the program does: a peer that went away must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto* host = new Host;
    std::random_device random;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 48; ++i) host->token += digits[random() % 16];
    host->listenAddr = kListenAddr;
    auto listener = http::Listener::open(0);
    FUZZ_CHECK(listener != nullptr);
    serverPort = listener->port();
    // Lives for the whole run, serving on its own thread.
    http::ServerConfig config{host->listenAddr, host->token, host->settings.headerTimeout, [host] { host->seen(); }};
    auto* server = new http::Server(std::move(config), programRoutes(*host, [] {}), std::move(listener));
    server->start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answers = exchange(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answers.empty()) FUZZ_CHECK(answers.rfind("HTTP/1.", 0) == 0);
    // Only the API envelope answers in JSON, and no request holds the token.
    FUZZ_CHECK(answers.find("\r\nContent-Type: application/json") == std::string::npos);
    return 0;
}
