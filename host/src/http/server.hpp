// The loopback HTTP server: a listener on 127.0.0.1, one thread per connection, the
// 10-second header time-out and the 40 MiB body limit, in front of `Handler`. Every
// connection's socket lives on the listener's io_context and is read and written with
// blocking calls on the connection's own thread (link.hpp), so an open connection costs its
// socket's descriptor and its thread, nothing more.
//
// In-process use (tests, benchmarks):
//   Host host; host.profile = builtinProfile(); host.token = newToken();
//   auto listener = Listener::open(0);                 // any free port
//   host.listenAddr = listener->address();
//   Server server(host, programRoutes(host, [] {}), std::move(listener));
//   server.start();                                    // serves on a background thread
//   ... server.port() ...
//   server.stop();                                     // also done by the destructor
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host.hpp"
#include "http/handler.hpp"

namespace qelvorastimba::http {

class Listener {
public:
    // Listens on 127.0.0.1:port (0: a port the system assigns); nothing on failure.
    static std::unique_ptr<Listener> open(int port);
    ~Listener();
    int port() const;
    std::string address() const;  // "127.0.0.1:<port>"

    struct State;
    std::unique_ptr<State> state;

private:
    Listener();
};

class Server {
public:
    Server(Host& host, Routes routes, std::unique_ptr<Listener> listener);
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

    Host& host_;
    Handler handler_;
    std::unique_ptr<Listener> listener_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    Open open_;  // the live connections; each is removed by its own thread as it ends
};

}  // namespace qelvorastimba::http
