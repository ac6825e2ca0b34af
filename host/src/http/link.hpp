// Blocking reads and writes under a deadline: the one way in which the server's
// connections and the loopback client use a socket. The socket is switched to non-blocking
// mode and the waiting is done here (poll; select on Windows) on the caller's own thread,
// so that the deadline holds whatever the peer does. It is looked at before every read and
// write as well as while waiting: a peer that keeps data coming without a pause never gives
// a wait the chance to time out, and would otherwise stretch an exchange without end.
//
// A Link is a SyncReadStream and SyncWriteStream, so Beast's blocking algorithms run on it:
//   net::io_context ioc;            // declared first: no socket may outlive its io_context
//   Link link(ioc);
//   link.limit(3s);                 // for the whole exchange from here on
//   link.connect(endpoint, ec);
//   http::write(link, request, ec);
//
// The sockets need an io_context but nothing runs it: every accepted socket shares the
// listener's, so a connection costs one descriptor. Only server.cpp and client.cpp include
// this header (Beast is slow to compile).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

namespace qelvorastimba::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

class Link {
public:
    using clock = std::chrono::steady_clock;

    // A connected socket (an accepted one), or a socket on `ioc` for `connect` to open.
    explicit Link(tcp::socket socket) : socket_(std::move(socket)) {
        error_code ec;
        socket_.non_blocking(true, ec);
    }
    explicit Link(net::io_context& ioc) : socket_(ioc) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    tcp::socket& socket() { return socket_; }

    // Every read, write and connect from now on fails with beast::error::timeout once
    // `limit` has passed; the limit covers all of them together.
    void limit(clock::duration limit) { deadline_ = clock::now() + limit; }
    void noLimit() { deadline_.reset(); }

    // From now on every read that brings bytes stores the time in `at` (steady clock ticks),
    // so that the server can see how long a connection has gone without receiving a byte.
    void noteArrivals(std::atomic<clock::rep>* at) { arrivals_ = at; }

    // Opens the socket and connects it (a plain connect would wait without any limit).
    void connect(const tcp::endpoint& endpoint, error_code& ec) {
        socket_.open(endpoint.protocol(), ec);
        if (!ec) socket_.non_blocking(true, ec);
        if (ec || expired(ec)) return;
        if (::connect(socket_.native_handle(), endpoint.data(), static_cast<int>(endpoint.size())) != 0) {
#ifdef _WIN32
            const int failure = ::WSAGetLastError();
            if (failure != WSAEWOULDBLOCK) {
#else
            const int failure = errno;
            if (failure != EINPROGRESS && failure != EINTR) {
#endif
                ec.assign(failure, net::error::get_system_category());
                return;
            }
            if (!await(true, ec)) return;
            socket_.remote_endpoint(ec);  // fails when the connection was not made
        }
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
        const std::size_t n = transfer(
            false, [&](error_code& e) { return socket_.read_some(buffers, e); }, ec);
        if (n > 0 && arrivals_) arrivals_->store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        return n;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, error_code& ec) {
        return transfer(
            true, [&](error_code& e) { return socket_.write_some(buffers, e); }, ec);
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    bool expired(error_code& ec) const {
        if (!deadline_ || clock::now() < *deadline_) return false;
        ec = beast::error::timeout;
        return true;
    }

    template <class Once>
    std::size_t transfer(bool writing, Once once, error_code& ec) {
        for (;;) {
            if (expired(ec)) return 0;
            std::size_t n = once(ec);
            if (ec != net::error::would_block && ec != net::error::try_again) return n;
            if (!await(writing, ec)) return 0;
        }
    }

    // Waits until the socket can be read (or written), the deadline passes or the wait
    // fails. A failed connection or a closed peer counts as ready: the next call says what.
    bool await(bool writing, error_code& ec) {
        for (;;) {
            int ms = -1;
            if (deadline_) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - clock::now()).count();
                if (left <= 0) {
                    ec = beast::error::timeout;
                    return false;
                }
                ms = static_cast<int>(std::min<long long>(left, INT_MAX));
            }
#ifdef _WIN32
            const SOCKET s = socket_.native_handle();
            fd_set ready, failed;
            FD_ZERO(&ready);
            FD_ZERO(&failed);
            FD_SET(s, &ready);
            FD_SET(s, &failed);
            timeval wait{ms / 1000, (ms % 1000) * 1000};
            const int n =
                ::select(0, writing ? nullptr : &ready, writing ? &ready : nullptr, &failed, ms < 0 ? nullptr : &wait);
            if (n == SOCKET_ERROR) {
                ec.assign(::WSAGetLastError(), net::error::get_system_category());
                return false;
            }
#else
            pollfd p{socket_.native_handle(), static_cast<short>(writing ? POLLOUT : POLLIN), 0};
            const int n = ::poll(&p, 1, ms);
            if (n < 0 && errno != EINTR) {
                ec.assign(errno, net::error::get_system_category());
                return false;
            }
#endif
            if (n > 0) return true;
        }
    }

    tcp::socket socket_;
    std::optional<clock::time_point> deadline_;
    std::atomic<clock::rep>* arrivals_ = nullptr;
};

}  // namespace qelvorastimba::http
