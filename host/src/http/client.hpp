// A small HTTP client for loopback addresses only: the copy probe and the quit request
// between copies of the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qelvorastimba::http {

struct ClientAnswer {
    bool answered = false;  // a status line and header arrived
    int status = 0;
    std::string body;  // what was read of the body, at most the cap
};

// One request to "127.0.0.1:<port>" (any 127.0.0.0/8 address; nothing else is contacted),
// only when the listener on that port belongs to this process's user (desktop/peer.hpp):
// another user's program gets no request and the call gives no answer.
// `limit` covers the whole exchange; at most `maxBody` bytes of the body are kept, and a
// read error keeps what was read.
ClientAnswer loopbackRequest(const std::string& address, const std::string& method, const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body,
                             std::chrono::milliseconds limit, std::size_t maxBody);

}  // namespace qelvorastimba::http
