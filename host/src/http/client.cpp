/*
 * Sends one HTTP request to a loopback address and collects the answer under a single deadline.
 * The address is checked first, then the owner of the connection's other end, and only then is the
 * request written. A failure before the response header leaves `answered` false; a later one keeps
 * the status and the body read so far.
 */
#include "http/client.hpp"

#include <array>

#include <boost/beast/http.hpp>

#include "desktop/peer.hpp"
#include "http/link.hpp"

namespace qelvorastimba::http {

namespace bhttp = boost::beast::http;

ClientAnswer loopbackRequest(const std::string& address, const std::string& method, const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                             std::chrono::milliseconds limit, std::size_t maxBody) {
    ClientAnswer answer;
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return answer;
    error_code ec;
    auto ip = net::ip::make_address_v4(address.substr(0, colon), ec);
    if (ec || !ip.is_loopback()) return answer;
    int port = 0;
    try {
        port = std::stoi(address.substr(colon + 1));
    } catch (...) {
        return answer;
    }
    // Checked before the narrowing below, where 65537 would turn into port 1.
    if (port <= 0 || port > 65535) return answer;

    try {
        net::io_context ioc;
        Link link(ioc);
        link.limit(limit);
        link.connect(tcp::endpoint(ip, static_cast<unsigned short>(port)), ec);
        if (ec) return answer;
        // The other end of this very connection is the listener's: another user's program
        // holding the port is never asked anything.
        if (!desktop::peerIsOwnUser(static_cast<long long>(link.socket().native_handle()))) return answer;

        bhttp::request<bhttp::string_body> req;
        req.method_string(method);
        req.target(target);
        req.version(11);
        req.set(bhttp::field::host, address);
        for (const auto& [name, value] : headers) req.set(name, value);
        req.body() = body;
        // Derives Content-Length from the body, so it has to follow the body's assignment.
        req.prepare_payload();
        req.keep_alive(false);
        bhttp::write(link, req, ec);
        if (ec) return answer;

        beast::flat_buffer buffer;
        bhttp::response_parser<bhttp::buffer_body> parser;
        // The loop below does the capping; a parser limit would turn a long body into an error.
        parser.body_limit(boost::none);
        bhttp::read_header(link, buffer, parser, ec);
        if (ec) return answer;
        answer.answered = true;
        answer.status = static_cast<int>(parser.get().result_int());

        std::array<char, 65536> chunk;
        while (!parser.is_done() && answer.body.size() < maxBody) {
            auto& b = parser.get().body();
            b.data = chunk.data();
            b.size = chunk.size();
            bhttp::read(link, buffer, parser, ec);
            // b.size is now the space left unused: 65536 - 65000 adds 536 bytes.
            answer.body.append(chunk.data(), chunk.size() - b.size);
            // need_buffer only says that the chunk is full, so reading goes on.
            if (ec && ec != bhttp::error::need_buffer) break;
        }
        // Whole chunks can overshoot: with maxBody 100000, two full ones make 131072.
        if (answer.body.size() > maxBody) answer.body.resize(maxBody);
    } catch (...) {
    }
    return answer;
}

}  // namespace qelvorastimba::http
