// The server's top-level handler, free of any network code: the host check in front of
// every route, the route table, the API envelope and the answer forms. The connection
// loop (server.cpp) asks `screen` once the header is in, before any body is read, and
// `respond` once the body is read.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/routes.hpp"

namespace qelvorastimba::http {

inline constexpr std::size_t kBodyLimit = 40ull * 1024 * 1024;

// What the server is told of the program it serves; fixed before it starts.
struct ServerConfig {
    // "127.0.0.1:<port>": the one Host header that is served.
    std::string listenAddr;
    // The X-Token that every API request must carry.
    std::string token;
    // How long a request's header may take to arrive.
    std::chrono::milliseconds headerTimeout{10000};
    // Called for every request that passes the host and site checks (a sign of life); may
    // be left empty.
    std::function<void()> seen;
};

// A complete answer; `headers` in the order they are written. Content-Length is added by
// the writer (never for 204).
struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// What the server knows of a request once its header is read.
struct Head {
    std::string method;
    std::string target;
    std::vector<std::string> hosts;       // every Host header, port included, in order
    std::string token;                    // the X-Token header
    std::vector<std::string> fetchSites;  // every Sec-Fetch-Site header, in order
    std::vector<std::string> origins;     // every Origin header, in order
    std::vector<std::string> fetchModes;  // every Sec-Fetch-Mode header, in order
    std::vector<std::string> fetchDests;  // every Sec-Fetch-Dest header, in order
};

// Whether the browser marks a request as made by a page rather than as a window's own
// navigation: fetch metadata present, and not exactly one Sec-Fetch-Mode "navigate" with
// one Sec-Fetch-Dest "document". Only such a navigation, or a request with no fetch
// metadata at all (the copy probe of any version, an older browser), is given the token.
bool fromPage(const Head& head);

Answer plainText(int status, std::string_view text);
Answer pageAnswer(std::string page);
Answer apiAnswer(const Outcome& outcome);

class Handler {
public:
    // Serves the routes of `routes`, which the start sequence built.
    Handler(ServerConfig config, Routes routes);

    // The host check, the refusal of requests that a browser marks as coming from another
    // site and, for API routes, the token and the method. Gives the refusal to send (its
    // body is then never read), or nothing when the request goes on. Only a request that
    // passes the first two counts as a sign of life.
    std::optional<Answer> screen(const Head& head) const;

    // Whether the route of a request reads its body (the API routes); any other route's
    // body is dropped as it arrives.
    bool keepsBody(const Head& head) const;

    // Runs the route for a request whose body has been read (or cut at the limit).
    Answer respond(const Head& head, Request request) const;

    // The window route of a request's path, or nothing.
    const WindowCount* windowRoute(const Head& head) const;

    // Path and query of a request target; the query's values are percent-decoded.
    static void splitTarget(const std::string& target, Request& request);

private:
    ServerConfig config_;
    Routes routes_;
};

}  // namespace qelvorastimba::http
