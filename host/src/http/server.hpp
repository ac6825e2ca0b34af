// The loopback HTTP server: a listener on 127.0.0.1, one thread per connection, in front
// of `Handler`. Every connection's socket lives on the listener's io_context and is read and
// written with blocking calls on the connection's own thread (link.hpp), so an open
// connection costs its socket's descriptor and its thread, nothing more.
//
// What a peer can make the server spend is bounded:
//   - only connections from this process's own user are served (desktop/peer.hpp); any
//     other is closed at once, without an answer and before it costs a thread;
//   - a request's header must arrive within the header time-out (10 s), its whole body
//     within `bodyTimeout`, and its answer must be taken within `answerTimeout`; past any
//     of them the connection is closed;
//   - a body kept for an API route grows with the bytes that arrived, never with the length
//     it declares, up to 40 MiB; the body of any other route is dropped as it arrives;
//   - at most `connections` connections are open: a new one closes the one that has gone
//     longest without receiving a byte (an idle keep-alive, a stalled header or body, an
//     answer nobody reads). Connections whose route is running are never closed for room,
//     and one that was closed for room never starts its route;
//   - a window's connection (a WebSocket on a window route, Routes::window) stays open
//     without any time limit for as long as its peer keeps it, and is never closed for
//     room; at most `windows` are held at once (a page beyond them is refused with 503 and
//     lives on its keep-alive calls), so they never take the room of other requests.
//     Whatever a window's peer sends is read and dropped.
//
// In-process use (tests, benchmarks):
//   Host host; host.profile = builtinProfile(); host.token = newToken();
//   auto listener = Listener::open(0);                 // any free port
//   host.listenAddr = listener->address();
//   Server server(serverConfig(host), programRoutes(host, [] {}), std::move(listener));
//   server.start();                                    // serves on a background thread
//   ... server.port() ...
//   server.stop();                                     // also done by the destructor
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/peer.hpp"
#include "http/handler.hpp"

namespace qelvorastimba::http {

class Listener {
public:
    // Listens on 127.0.0.1:port (0: a port the system assigns); nothing on failure.
    static std::unique_ptr<Listener> open(int port);
    ~Listener();
    int port() const;
    std::string address() const;  // "127.0.0.1:<port>"

private:
    friend class Server;  // the one user of the acceptor and its io_context
    struct State;
    Listener();
    std::unique_ptr<State> state_;
};

// The bounds of the server; the defaults are the program's.
struct ServerLimits {
    std::chrono::milliseconds bodyTimeout{30000};
    std::chrono::milliseconds answerTimeout{30000};
    std::size_t connections = 64;
    std::size_t windows = 16;
    // Serve only connections whose other end belongs to this process's user.
    bool ownUserOnly = true;
};

class Server {
public:
    Server(ServerConfig config, Routes routes, std::unique_ptr<Listener> listener, ServerLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    // Serves on this thread; returns when the listener can accept no more or `stop` is
    // called. A connection that cannot be set up (no descriptor, no thread) is dropped and
    // serving goes on after a short pause.
    void serve();
    // Serves on a background thread.
    void start();
    // Stops accepting, cuts every open connection and waits for their threads to end.
    void stop();

private:
    struct Connection;
    using Open = std::list<Connection>;
    void connection(Open::iterator at);
    void exchanges(Connection& c);
    void makeRoom();  // under mutex_
    void holdWindow(Connection& c, const WindowCount& count, std::string_view key);

    std::chrono::milliseconds headerTimeout_;
    Handler handler_;
    ServerLimits limits_;
    desktop::PeerCheck peers_;  // asked of every accepted connection, from the accept loop
    std::unique_ptr<Listener> listener_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    Open open_;             // the live connections; each is removed by its own thread as it ends
    std::size_t held_ = 0;  // window connections, under mutex_
    // A mark of this server's run, sent to every window when its connection opens, so that a
    // page can tell the program it reached again from another that took the port over.
    const std::string runMark_;
};

}  // namespace qelvorastimba::http
