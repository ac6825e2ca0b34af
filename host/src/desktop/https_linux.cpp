// desktop::httpGet on Linux: Boost.Beast over Asio, with TLS from OpenSSL.
//
// One deadline covers the whole exchange: name resolution (on a thread of its own, since
// getaddrinfo cannot be cancelled), connection, TLS handshake, request and answer. The body
// is read through a fixed buffer and appended up to the caller's cap, so a server that
// declares or sends a huge body never makes us allocate more than the cap.
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "desktop/desktop.hpp"
#include "desktop/rules.hpp"

namespace qelvorastimba::desktop {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Address {
    bool tls = true;
    std::string host;        // without brackets
    std::string port;        // digits
    std::string hostHeader;  // as the Host header carries it
    std::string target;      // path and query
};

// An empty string is not a number here, so a true result means at least one digit.
bool isDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Changes ASCII letters only and ignores the locale, which is what schemes and host names need.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Parses only and asks no name service. An ordinary host name gives nullopt, which callers use to
// tell names from addresses.
std::optional<asio::ip::address> ipLiteral(const std::string& host) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (ec) return std::nullopt;
    return address;
}

// Splits an absolute http(s) address. Refuses white space and control bytes anywhere (they
// could end the request line), user information, and bad ports.
std::optional<Address> parseAddress(const std::string& url, std::string& error) {
    // The bytes are read as unsigned: as signed char, those above 0x7f would be negative and would
    // be refused as control characters.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) {
            error = "address holds white space or a control character";
            return std::nullopt;
        }
    }
    Address a;
    std::string_view rest(url);
    auto scheme = lower(rest.substr(0, rest.find("://")));
    if (rest.find("://") == std::string_view::npos || (scheme != "https" && scheme != "http")) {
        error = "address is not http or https";
        return std::nullopt;
    }
    a.tls = scheme == "https";
    rest.remove_prefix(scheme.size() + 3);

    auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) {
        error = "address carries user information";
        return std::nullopt;
    }

    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "bad IPv6 address";
            return std::nullopt;
        }
        // For "[::1]:8080" close is 4, so the host is the three characters "::1", after is ":8080"
        // and the port is "8080".
        a.host = std::string(authority.substr(1, close - 1));
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                error = "bad host";
                return std::nullopt;
            }
            port = after.substr(1);
        }
        if (!ipLiteral(a.host) || !ipLiteral(a.host)->is_v6()) {
            error = "bad IPv6 address";
            return std::nullopt;
        }
    } else {
        // Without brackets the first colon ends the host. A bare "::1" therefore leaves an empty
        // host and is refused below.
        auto colon = authority.find(':');
        a.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (a.host.empty()) {
        error = "address has no host";
        return std::nullopt;
    }
    if (!port.empty()) {
        // The order matters: std::stoi runs only on one to five digits, so it can neither throw
        // nor overflow. "65536" passes the length test and is refused by the range.
        if (!isDigits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1 ||
            std::stoi(std::string(port)) > 65535) {
            error = "bad port";
            return std::nullopt;
        }
        a.port = std::string(port);
    } else {
        // Also reached for "host:" with nothing after the colon, which takes the scheme's default.
        a.port = a.tls ? "443" : "80";
    }

    auto address = ipLiteral(a.host);
    std::string hostPart = address && address->is_v6() ? "[" + a.host + "]" : a.host;
    bool defaultPort = port.empty() || (a.tls && a.port == "443") || (!a.tls && a.port == "80");
    a.hostHeader = defaultPort ? hostPart : hostPart + ":" + a.port;

    auto fragment = tail.find('#');
    if (fragment != std::string_view::npos) tail = tail.substr(0, fragment);
    a.target = std::string(tail);
    // The fragment stays on the client, and a request target must start with a slash: "?q=1"
    // becomes "/?q=1", and an empty tail becomes "/".
    if (a.target.empty() || a.target.front() != '/') a.target = "/" + a.target;
    return a;
}

// Name resolution on a thread of its own, waited for until the deadline. A lookup that is
// still running then is left to finish on its own; it touches nothing but its shared state.
struct Lookup {
    // Guards the three fields below it. The lookup thread sets done last, under this lock, so a
    // waiter that sees done also sees the result.
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    std::vector<tcp::endpoint> endpoints;
    std::string error;
};

// Fills out only on success and error only on failure. Literals and "localhost" are answered at
// once; the thread is started only for other names that are not reserved.
bool resolve(const Address& a, Clock::time_point deadline, std::vector<tcp::endpoint>& out, std::string& error) {
    auto port = static_cast<unsigned short>(std::stoi(a.port));
    if (auto literal = ipLiteral(a.host)) {
        out.emplace_back(*literal, port);
        return true;
    }
    // "localhost" is this machine by definition; the name service is not asked about it.
    if (lower(a.host) == "localhost") {
        out.emplace_back(asio::ip::address_v4::loopback(), port);
        out.emplace_back(asio::ip::address_v6::loopback(), port);
        return true;
    }
    // Refused before the thread starts, so such a name never reaches the resolver.
    if (reservedName(a.host)) {
        error = "resolve: " + a.host + " is a reserved name";
        return false;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        // The lambda holds its own share of lookup and copies of host and port. After a timeout
        // resolve returns and its caller's Address goes away, while this thread may still be
        // inside getaddrinfo.
        std::thread([lookup, host = a.host, port = a.port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            // One socket type gives one entry per address instead of one for each protocol.
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV;
            addrinfo* found = nullptr;
            int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
            std::vector<tcp::endpoint> endpoints;
            if (rc == 0) {
                for (auto* p = found; p; p = p->ai_next) {
                    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
                    tcp::endpoint endpoint;
                    // The endpoint's storage fits both families that passed the check above.
                    // resize then only checks the length against that storage.
                    std::memcpy(endpoint.data(), p->ai_addr, p->ai_addrlen);
                    endpoint.resize(p->ai_addrlen);
                    endpoints.push_back(endpoint);
                }
                ::freeaddrinfo(found);
            }
            // The lock is taken after the slow lookup and the copying, so the waiter is free to
            // wake at its deadline.
            std::lock_guard guard(lookup->lock);
            lookup->endpoints = std::move(endpoints);
            if (rc != 0) lookup->error = std::string("resolve: ") + ::gai_strerror(rc);
            lookup->done = true;
            lookup->doneSignal.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        error = std::string("resolve: ") + e.what();
        return false;
    }
    std::unique_lock guard(lookup->lock);
    // The predicate covers an answer that came before the wait began and wake-ups without cause.
    // The lock is held again afterwards, so the fields can be read below.
    if (!lookup->doneSignal.wait_until(guard, deadline, [&] { return lookup->done; })) {
        error = "time limit reached while resolving";
        return false;
    }
    if (!lookup->error.empty()) {
        error = lookup->error;
        return false;
    }
    if (lookup->endpoints.empty()) {
        error = "resolve: no address";
        return false;
    }
    out = std::move(lookup->endpoints);
    return true;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

template <class Stream>
asio::awaitable<void> exchange(Stream& stream, const std::vector<tcp::endpoint>& endpoints, const Address& a,
                               const Headers& headers, std::size_t maxBody, HttpResult& out) {
    // The TCP layer under the TLS stream, or the stream itself for plain http. The connect tries
    // the endpoints in turn until one accepts.
    auto& socket = beast::get_lowest_layer(stream);
    co_await socket.async_connect(endpoints, asio::use_awaitable);

    // A plain tcp_stream has no async_handshake, so this branch must vanish at compile time for
    // the template to build.
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
        co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
    }

    http::request<http::empty_body> request{http::verb::get, a.target, 11};
    request.set(http::field::host, a.hostHeader);
    // set replaces a field of the same name: of two equal names the last one stays, and a Host
    // given by the caller displaces the one above.
    for (const auto& [name, value] : headers) request.set(name, value);
    // Done after the caller's headers, so that a Connection header among them cannot ask to keep
    // open a connection that serves one request.
    request.keep_alive(false);
    co_await http::async_write(stream, request, asio::use_awaitable);

    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);  // the cap below is ours
    co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
    // Stored before the body is read, so the status is there even when the body fails or is cut.
    out.status = static_cast<int>(parser.get().result_int());

    std::array<char, 16384> chunk;
    while (!parser.is_done()) {
        // The parser moves this window forward as it writes, so it must be reset on each round.
        // Otherwise the next read would continue past the data already taken.
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        // The error comes back as a value because need_buffer is no failure: it says that chunk is
        // full and wants emptying.
        auto [ec, ignored] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        (void)ignored;
        if (ec && ec != http::error::need_buffer) throw boost::system::system_error(ec);
        // size now holds the unused room: 6000 left of 16384 means 10384 bytes arrived.
        std::size_t got = chunk.size() - parser.get().body().size;
        // With maxBody 20000, 16384 bytes held and 16384 more arriving, 3616 are appended and the
        // result is marked cut. The body never exceeds maxBody, so the subtraction cannot wrap. A
        // body of exactly maxBody is not cut.
        if (out.body.size() + got > maxBody) {
            out.body.append(chunk.data(), maxBody - out.body.size());
            out.cut = true;
            out.error = "body over the limit";
            co_return;
        }
        out.body.append(chunk.data(), got);
    }
    // Reached only when the parser has seen the whole answer; a cut body or an exception leaves
    // before it.
    out.ok = true;
}

// Runs the exchange on `io` until it ends or the deadline passes; at the deadline the
// connection is closed and the exchange is drained.
template <class Stream>
void runExchange(asio::io_context& io, Stream& stream, const std::vector<tcp::endpoint>& endpoints, const Address& a,
                 const Headers& headers, std::size_t maxBody, Clock::time_point deadline, HttpResult& out) {
    // One absolute time for all steps. It is set once here, and a step that makes progress does
    // not extend it.
    beast::get_lowest_layer(stream).expires_at(deadline);
    bool finished = false;
    // The handler and the coroutine hold references to locals and arguments of this function, so
    // it must not return while the exchange is pending.
    asio::co_spawn(io, exchange(stream, endpoints, a, headers, maxBody, out), [&](std::exception_ptr failure) {
        finished = true;
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const boost::system::system_error& e) {
            out.error = e.code() == beast::error::timeout ? "time limit reached" : e.what();
        } catch (const std::exception& e) {
            out.error = e.what();
        }
    });
    // The stream's own timer ends every step at the deadline; this is a backstop.
    io.run_until(deadline + std::chrono::milliseconds(200));
    // Closing the socket makes the pending step fail, and run() then lets the coroutine unwind and
    // the handler fire. That handler may record a cancellation text, which is replaced by the time
    // limit below. A cut body keeps its own error.
    if (!finished) {
        beast::get_lowest_layer(stream).close();
        io.run();
        if (!out.cut) {
            out.ok = false;
            out.error = "time limit reached";
        }
    }
    // Covers a failure whose exception carried an empty text, so a result that is neither ok nor
    // cut has a reason.
    if (!out.ok && !out.cut && out.error.empty()) out.error = "exchange failed";
}

}  // namespace

HttpResult httpGet(const std::string& url, const Headers& headers, std::chrono::milliseconds limit, std::size_t maxBody,
                   const std::string& caFile) {
    HttpResult out;
    // Taken before anything else, so parsing and resolving use up the same limit as the exchange.
    auto deadline = Clock::now() + limit;
    try {
        auto a = parseAddress(url, out.error);
        if (!a) return out;
        // parseAddress strips the brackets from an IPv6 host, so "::1" is put back as "[::1]" for
        // this check. It comes before resolve, so a refused address causes no lookup.
        if (!a->tls && !loopbackHost(a->host.find(':') != std::string::npos ? "[" + a->host + "]" : a->host)) {
            out.error = "plain http is only for loopback addresses";
            return out;
        }

        std::vector<tcp::endpoint> endpoints;
        if (!resolve(*a, deadline, endpoints, out.error)) return out;

        // Declared before the streams so that it is destroyed after them; they refer to it.
        asio::io_context io;
        if (!a->tls) {
            beast::tcp_stream stream(io);
            runExchange(io, stream, endpoints, *a, headers, maxBody, deadline, out);
            return out;
        }

        ssl::context context(ssl::context::tls_client);
        // Leaves TLS 1.2 and later to negotiate.
        context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        // A given file takes the place of the system's certificates and does not add to them. An
        // unreadable one throws and ends in the catch below.
        if (!caFile.empty()) {
            context.load_verify_file(caFile);
        } else {
            context.set_default_verify_paths();
        }
        context.set_verify_mode(ssl::verify_peer);

        beast::ssl_stream<beast::tcp_stream> stream(io, context);
        // The server name extension carries names only, so it is skipped for an IP literal. It
        // must be set before the handshake, which runExchange starts.
        if (!ipLiteral(a->host) && !SSL_set_tlsext_host_name(stream.native_handle(), a->host.c_str())) {
            out.error = "cannot set the server name";
            return out;
        }
        // verify_peer alone checks the certificate chain; this callback also ties the certificate
        // to the requested host.
        stream.set_verify_callback(ssl::host_name_verification(a->host));
        runExchange(io, stream, endpoints, *a, headers, maxBody, deadline, out);
    } catch (const std::exception& e) {
        out.ok = false;
        out.error = e.what();
    }
    return out;
}

}  // namespace qelvorastimba::desktop
