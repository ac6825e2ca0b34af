#include "http/server.hpp"

#include <array>
#include <chrono>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace qelvorastimba::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

struct Listener::State {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
};

Listener::Listener() = default;
Listener::~Listener() = default;

std::unique_ptr<Listener> Listener::open(int port) {
    if (port < 0 || port > 65535) return nullptr;
    std::unique_ptr<Listener> listener(new Listener);
    listener->state = std::make_unique<State>();
    auto& acceptor = listener->state->acceptor;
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
    auto endpoint = state->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

std::string Listener::address() const { return "127.0.0.1:" + std::to_string(port()); }

namespace {

// One connection: its own io_context and the socket on it. The socket is declared after
// the context so that it is destroyed first.
struct Connection {
    net::io_context ioc;
    beast::tcp_stream stream{ioc};
    beast::flat_buffer buffer;
};

void cutSocket(long long handle) {
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(handle), SD_BOTH);
#else
    ::shutdown(static_cast<int>(handle), SHUT_RDWR);
#endif
}

template <class Start>
error_code runOne(Connection& c, Start start) {
    error_code result = net::error::would_block;
    start([&result](error_code ec, std::size_t) { result = ec; });
    c.ioc.restart();
    c.ioc.run();
    return result;
}

void writeAnswer(Connection& c, const Answer& answer, unsigned version, bool keepAlive, bool head) {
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
    bhttp::write(c.stream, res, ec);
}

// Ends a connection whose request body may still be arriving: the answer is already out,
// so stop sending, read and drop what comes for a moment, then close. Closing with unread
// data would reset the connection and could destroy the answer on its way.
void closeGently(Connection& c) {
    error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 65536> sink;
    c.stream.expires_after(std::chrono::seconds(1));
    std::function<void(error_code, std::size_t)> more = [&](error_code e, std::size_t) {
        if (!e) c.stream.async_read_some(net::buffer(sink), more);
    };
    c.stream.async_read_some(net::buffer(sink), more);
    c.ioc.restart();
    c.ioc.run();
    c.stream.socket().close(ec);
}

bool transientAcceptError(const error_code& ec) {
    return ec == net::error::connection_aborted || ec == net::error::no_descriptors ||
           ec == net::error::no_buffer_space || ec == net::error::no_memory || ec == net::error::interrupted ||
           ec == net::error::try_again;
}

}  // namespace

Server::Server(Host& host, std::function<void()> quit, std::unique_ptr<Listener> listener,
               const std::function<void(Routes&)>& extraRoutes)
    : host_(host), handler_(host, std::move(quit), extraRoutes), listener_(std::move(listener)) {}

Server::~Server() { stop(); }

int Server::port() const { return listener_ ? listener_->port() : 0; }

void Server::start() {
    thread_ = std::thread([this] { serve(); });
}

void Server::stop() {
    if (stopping_.exchange(true)) return;
    if (listener_) cutSocket(static_cast<long long>(listener_->state->acceptor.native_handle()));
    if (thread_.joinable()) thread_.join();
    std::unique_lock lock(mutex_);
    for (long long handle : open_) cutSocket(handle);
    idle_.wait(lock, [this] { return live_ == 0; });
}

void Server::serve() {
    if (!listener_) return;
    auto& acceptor = listener_->state->acceptor;
    while (!stopping_) {
        auto c = std::make_shared<Connection>();
        error_code ec;
        acceptor.accept(c->stream.socket(), ec);
        if (ec) {
            if (stopping_) return;
            if (transientAcceptError(ec)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            ++live_;
            open_.insert(static_cast<long long>(c->stream.socket().native_handle()));
        }
        std::thread([this, c] { connection(c); }).detach();
    }
}

void Server::connection(std::shared_ptr<void> holder) {
    auto& c = *static_cast<Connection*>(holder.get());
    const long long handle = static_cast<long long>(c.stream.socket().native_handle());
    try {
        c.buffer.reserve(64 * 1024);
        for (;;) {
            bhttp::request_parser<bhttp::string_body> parser;
            parser.body_limit(boost::none);
            parser.header_limit(64 * 1024);
            c.stream.expires_after(host_.settings.headerTimeout);
            error_code ec =
                runOne(c, [&](auto handler) { bhttp::async_read_header(c.stream, c.buffer, parser, handler); });
            c.stream.expires_never();
            if (ec) {
                if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
                    ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
                    writeAnswer(c, plainText(400, "bad request"), 11, false, false);
                    closeGently(c);
                }
                break;
            }
            auto& req = parser.get();
            Head head{std::string(req.method_string()), std::string(req.target()), {}, std::string(req["X-Token"])};
            for (auto [field, end] = req.equal_range(bhttp::field::host); field != end; ++field)
                head.hosts.emplace_back(field->value());
            const unsigned version = req.version();
            const bool isHead = head.method == "HEAD";
            bool keepAlive = req.keep_alive();

            if (auto refusal = handler_.screen(head)) {
                if (parser.is_done()) {
                    writeAnswer(c, *refusal, version, keepAlive, isHead);
                    if (keepAlive) continue;
                } else {
                    writeAnswer(c, *refusal, version, false, isHead);
                }
                closeGently(c);
                break;
            }

            Request request;
            bool bodyLeft = false;
            if (!parser.is_done()) {
                auto declared = parser.content_length();
                if (declared && *declared > kBodyLimit) {
                    request.bodyTooLarge = true;
                    bodyLeft = true;
                } else {
                    if (version >= 11 && beast::iequals(req[bhttp::field::expect], "100-continue")) {
                        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                        net::write(c.stream.socket(), net::buffer(kContinue.data(), kContinue.size()), ec);
                        if (ec) break;
                    }
                    parser.body_limit(kBodyLimit);
                    bhttp::read(c.stream, c.buffer, parser, ec);
                    if (ec == bhttp::error::body_limit) {
                        request.bodyTooLarge = true;
                        bodyLeft = true;
                    } else if (ec) {
                        break;
                    }
                }
            }
            if (!request.bodyTooLarge) request.body = std::move(req.body());
            if (bodyLeft) keepAlive = false;

            Answer answer = handler_.respond(head, std::move(request));
            writeAnswer(c, answer, version, keepAlive, isHead);
            if (!keepAlive) {
                closeGently(c);
                break;
            }
        }
    } catch (...) {
        // A connection that fails in any way is simply dropped.
    }
    std::lock_guard lock(mutex_);
    open_.erase(handle);
    error_code ec;
    c.stream.socket().close(ec);
    --live_;
    idle_.notify_all();
}

}  // namespace qelvorastimba::http
