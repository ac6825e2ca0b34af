#include "http/server.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "desktop/desktop.hpp"

#include "http/link.hpp"

namespace qelvorastimba::http {

namespace bhttp = boost::beast::http;

// The listener and the io_context that every accepted socket shares; the io_context is
// declared first so that it is destroyed last.
struct Listener::State {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
};

Listener::Listener() = default;
Listener::~Listener() = default;

std::unique_ptr<Listener> Listener::open(int port) {
    if (port < 0 || port > 65535) return nullptr;
    std::unique_ptr<Listener> listener(new Listener);
    listener->state_ = std::make_unique<State>();
    auto& acceptor = listener->state_->acceptor;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return nullptr;
#ifndef _WIN32
    // Lets a new copy take the port while the old copy's closed connections linger;
    // on Linux it never lets two listeners share a port.
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
#endif
    acceptor.bind(endpoint, ec);
    if (ec) return nullptr;
    acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return nullptr;
    return listener;
}

int Listener::port() const {
    error_code ec;
    auto endpoint = state_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

std::string Listener::address() const { return "127.0.0.1:" + std::to_string(port()); }

// One accepted connection: its socket on the shared io_context and its read buffer.
// `handle` is kept apart so that `stop` and `makeRoom` can cut the connection without
// touching the socket object, which belongs to the connection's thread; the socket is
// closed only when the connection leaves the list, under the list's lock.
struct Server::Connection {
    explicit Connection(tcp::socket socket)
        : handle(static_cast<long long>(socket.native_handle())), link(std::move(socket)) {
        link.noteArrivals(&lastArrival);
    }

    const long long handle;
    Link link;
    beast::flat_buffer buffer;
    // When a byte last arrived (at first: when the connection was accepted).
    std::atomic<Link::clock::rep> lastArrival{Link::clock::now().time_since_epoch().count()};
    // Both under the server's lock, so that `makeRoom` never cuts a connection between
    // seeing it idle and its route starting.
    bool working = false;  // its route is running
    bool cut = false;      // closed to make room
    bool held = false;     // a window's connection
};

namespace {

constexpr std::chrono::milliseconds kAcceptPause{50};
constexpr std::chrono::seconds kDrainLimit{1};
constexpr std::size_t kHeaderLimit = 64 * 1024;
// Beast's small default reads made a 40 MiB body take seconds under wine.
constexpr std::size_t kReadBuffer = 64 * 1024;

void cutSocket(long long handle) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(handle), SD_BOTH);
#else
    ::shutdown(static_cast<int>(handle), SHUT_RDWR);
#endif
}

// A request body kept as it arrives. Beast's string body reserves the length that the
// header declares before a byte of it has come; this one grows with what arrived.
struct ArrivedBody {
    using value_type = std::string;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
        template <class ConstBuffers>
        std::size_t put(const ConstBuffers& buffers, error_code& ec) {
            std::size_t n = 0;
            for (const auto piece : beast::buffers_range_ref(buffers)) {
                body_.append(static_cast<const char*>(piece.data()), piece.size());
                n += piece.size();
            }
            ec = {};
            return n;
        }
        void finish(error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// A request body that no route reads: every byte is dropped as it arrives.
struct DroppedBody {
    struct value_type {};

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(bhttp::header<isRequest, Fields>&, value_type&) {}
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
        template <class ConstBuffers>
        std::size_t put(const ConstBuffers& buffers, error_code& ec) {
            ec = {};
            return beast::buffer_bytes(buffers);
        }
        void finish(error_code& ec) { ec = {}; }
    };
};

// Reads the rest of a request whose header `head` has read, into a body of type `Body`,
// under the body's limits. Gives the error of the read.
template <class Body>
error_code readRest(Link& link, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::empty_body>& head,
                    typename Body::value_type& body) {
    bhttp::request_parser<Body> parser(std::move(head));
    parser.body_limit(kBodyLimit);
    error_code ec;
    bhttp::read(link, buffer, parser, ec);
    body = std::move(parser.get().body());
    return ec;
}

error_code writeAnswer(Link& link, const Answer& answer, unsigned version, bool keepAlive, bool head,
                       std::chrono::milliseconds limit) {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(answer.status), version};
    for (const auto& [name, value] : answer.headers) res.set(name, value);
    if (answer.status != 204 && answer.status != 304 && answer.status >= 200) {
        if (head) {
            res.content_length(answer.body.size());
        } else {
            res.body() = answer.body;
            res.prepare_payload();
        }
    }
    res.keep_alive(keepAlive);
    error_code ec;
    link.limit(limit);
    bhttp::write(link, res, ec);
    link.noLimit();
    return ec;
}

// Ends a connection whose request body may still be arriving: the answer is already out,
// so stop sending, read and drop what comes for a moment, then close. Closing with unread
// data would reset the connection and could destroy the answer on its way.
void closeGently(Link& link) {
    error_code ec;
    link.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 65536> sink;
    link.limit(kDrainLimit);
    while (!ec) link.read_some(net::buffer(sink), ec);
}

// Every accept failure leaves the listener usable (no descriptor or memory for now, a
// connection gone or failed before it was taken) except these, which mean it was closed.
bool listenerGone(const error_code& ec) {
    return ec == net::error::bad_descriptor || ec == net::error::invalid_argument || ec == net::error::not_socket;
}

}  // namespace

Server::Server(ServerConfig config, Routes routes, std::unique_ptr<Listener> listener, ServerLimits limits)
    : headerTimeout_(config.headerTimeout),
      handler_(std::move(config), std::move(routes)),
      limits_(limits),
      listener_(std::move(listener)),
      runMark_(desktop::randomHex(8)) {}

Server::~Server() { stop(); }

int Server::port() const { return listener_ ? listener_->port() : 0; }

void Server::start() {
    thread_ = std::thread([this] { serve(); });
}

void Server::stop() {
    if (stopping_.exchange(true)) return;
    if (!listener_) return;
    cutSocket(static_cast<long long>(listener_->state_->acceptor.native_handle()));
    if (thread_.joinable()) thread_.join();
    std::unique_lock lock(mutex_);
    for (const Connection& c : open_) cutSocket(c.handle);
    idle_.wait(lock, [this] { return open_.empty(); });
}

void Server::serve() {
    if (!listener_) return;
    auto& state = *listener_->state_;
    while (!stopping_) {
        Open::iterator at;
        try {
            tcp::socket peer(state.ioc);
            error_code ec;
            state.acceptor.accept(peer, ec);
            if (ec) {
                if (stopping_ || listenerGone(ec)) return;
                std::this_thread::sleep_for(kAcceptPause);
                continue;
            }
            // Another user's connection is closed before it costs a thread or a place.
            if (limits_.ownUserOnly && !peers_.ownUser(static_cast<long long>(peer.native_handle()))) {
                peer.close(ec);
                continue;
            }
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            makeRoom();
            at = open_.emplace(open_.end(), std::move(peer));
        } catch (...) {
            // No memory for the connection: it is dropped.
            std::this_thread::sleep_for(kAcceptPause);
            continue;
        }
        try {
            std::thread([this, at] { connection(at); }).detach();
        } catch (...) {
            // No thread for the connection: it is dropped, and the others go on.
            {
                std::lock_guard lock(mutex_);
                open_.erase(at);
                idle_.notify_all();
            }
            std::this_thread::sleep_for(kAcceptPause);
        }
    }
}

void Server::makeRoom() {
    std::size_t open = 0;
    Connection* longestIdle = nullptr;
    for (Connection& c : open_) {
        if (c.cut) continue;
        ++open;
        if (c.working || c.held) continue;
        if (!longestIdle || c.lastArrival.load() < longestIdle->lastArrival.load()) longestIdle = &c;
    }
    if (open < limits_.connections || !longestIdle) return;
    longestIdle->cut = true;
    cutSocket(longestIdle->handle);
}

void Server::connection(Open::iterator at) {
    try {
        exchanges(*at);
    } catch (...) {
        // A connection that fails in any way is simply dropped.
    }
    std::lock_guard lock(mutex_);
    open_.erase(at);
    idle_.notify_all();
}

// A window's connection: the WebSocket handshake, one text frame with the run's mark, then
// nothing but waiting for the peer to close (a close frame is answered). It counts as an
// open window from the handshake until it closes.
void Server::holdWindow(Connection& c, const WindowCount& count, std::string_view key) {
    Link& link = c.link;
    bool room = false;
    {
        std::lock_guard lock(mutex_);
        if (c.cut) return;
        if (held_ < limits_.windows) {
            room = true;
            ++held_;
            c.held = true;
        }
    }
    if (!room) {
        writeAnswer(link, plainText(503, "busy"), 11, false, false, limits_.answerTimeout);
        closeGently(link);
        return;
    }
    struct Release {
        Server& server;
        Connection& c;
        const WindowCount& count;
        bool counted = false;
        ~Release() {
            {
                std::lock_guard lock(server.mutex_);
                --server.held_;
                c.held = false;
            }
            if (counted && count) count(-1);
        }
    } release{*this, c, count};

    beast::websocket::detail::sec_ws_accept_type accept;
    beast::websocket::detail::make_sec_ws_accept(accept, key);
    std::string hello =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: ";
    hello.append(accept.data(), accept.size());
    hello += "\r\n\r\n";
    hello += static_cast<char>(0x81);  // one text frame, unmasked, short length
    hello += static_cast<char>(runMark_.size());
    hello += runMark_;
    error_code ec;
    link.limit(limits_.answerTimeout);
    net::write(link, net::buffer(hello), ec);
    link.noLimit();
    if (ec) return;
    if (count) count(+1);
    release.counted = true;

    std::array<char, 4096> sink;
    for (;;) {
        const std::size_t n = link.read_some(net::buffer(sink), ec);
        if (ec) return;
        // The page never sends; a frame whose first byte is a close frame's is answered with
        // a close frame and ends the connection.
        if (n > 0 && (static_cast<unsigned char>(sink[0]) & 0x0f) == 0x08) {
            static constexpr char kClose[] = {static_cast<char>(0x88), 0x00};
            link.limit(kDrainLimit);
            net::write(link, net::buffer(kClose, sizeof kClose), ec);
            link.noLimit();
            return;
        }
    }
}

// The requests of one connection, one after the other, until it closes or must be closed.
void Server::exchanges(Connection& c) {
    Link& link = c.link;
    c.buffer.reserve(kReadBuffer);
    for (;;) {
        bhttp::request_parser<bhttp::empty_body> parser;
        parser.body_limit(boost::none);  // the declared length is judged after the checks
        parser.header_limit(kHeaderLimit);
        error_code ec;
        link.limit(headerTimeout_);
        bhttp::read_header(link, c.buffer, parser, ec);
        link.noLimit();
        if (ec) {
            if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                writeAnswer(link, plainText(400, "bad request"), 11, false, false, limits_.answerTimeout);
                closeGently(link);
            }
            return;
        }
        auto& req = parser.get();
        Head head{std::string(req.method_string()),
                  std::string(req.target()),
                  {},
                  std::string(req["X-Token"]),
                  {},
                  {},
                  {},
                  {}};
        for (auto [field, end] = req.equal_range(bhttp::field::host); field != end; ++field)
            head.hosts.emplace_back(field->value());
        for (auto [field, end] = req.equal_range("Sec-Fetch-Site"); field != end; ++field)
            head.fetchSites.emplace_back(field->value());
        for (auto [field, end] = req.equal_range(bhttp::field::origin); field != end; ++field)
            head.origins.emplace_back(field->value());
        for (auto [field, end] = req.equal_range("Sec-Fetch-Mode"); field != end; ++field)
            head.fetchModes.emplace_back(field->value());
        for (auto [field, end] = req.equal_range("Sec-Fetch-Dest"); field != end; ++field)
            head.fetchDests.emplace_back(field->value());
        const unsigned version = req.version();
        const bool isHead = head.method == "HEAD";
        bool keepAlive = req.keep_alive();
        const bool expectsContinue = version >= 11 && beast::iequals(req[bhttp::field::expect], "100-continue");

        if (auto refusal = handler_.screen(head)) {
            if (parser.is_done()) {
                if (writeAnswer(link, *refusal, version, keepAlive, isHead, limits_.answerTimeout)) return;
                if (keepAlive) continue;
            } else {
                writeAnswer(link, *refusal, version, false, isHead, limits_.answerTimeout);
            }
            closeGently(link);
            return;
        }

        if (const WindowCount* count = handler_.windowRoute(head);
            count && parser.is_done() && beast::websocket::is_upgrade(req) &&
            req[bhttp::field::sec_websocket_version] == "13" && !req[bhttp::field::sec_websocket_key].empty()) {
            holdWindow(c, *count, req[bhttp::field::sec_websocket_key]);
            return;
        }

        // The body, read whole before the route runs, within the body time-out: kept for an
        // API route, dropped as it arrives for any other. One that is over the limit, cut off
        // or malformed ends the connection after the answer; it reaches the route as too
        // large or as empty, which every body reader refuses. One that does not arrive in
        // time ends the connection with no answer.
        Request request;
        bool bodyWhole = true;
        if (!parser.is_done()) {
            auto declared = parser.content_length();
            if (declared && *declared > kBodyLimit) {
                request.bodyTooLarge = true;
                bodyWhole = false;
            } else {
                link.limit(limits_.bodyTimeout);
                if (expectsContinue) {
                    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    net::write(link, net::buffer(kContinue.data(), kContinue.size()), ec);
                    if (ec) return;
                }
                if (handler_.keepsBody(head)) {
                    ec = readRest<ArrivedBody>(link, c.buffer, parser, request.body);
                } else {
                    DroppedBody::value_type dropped;
                    ec = readRest<DroppedBody>(link, c.buffer, parser, dropped);
                }
                link.noLimit();
                if (ec == beast::error::timeout) return;
                if (ec == bhttp::error::body_limit) request.bodyTooLarge = true;
                bodyWhole = !ec;
            }
        }
        if (!bodyWhole) {
            request.body.clear();
            keepAlive = false;
        }

        {
            std::lock_guard lock(mutex_);
            // Closed to make room before its route could start: no answer can reach the
            // peer any more, so the route does not run.
            if (c.cut) return;
            c.working = true;
        }
        Answer answer = handler_.respond(head, std::move(request));
        {
            std::lock_guard lock(mutex_);
            c.working = false;
        }
        if (writeAnswer(link, answer, version, keepAlive, isHead, limits_.answerTimeout)) return;
        if (!keepAlive) {
            closeGently(link);
            return;
        }
    }
}

}  // namespace qelvorastimba::http
