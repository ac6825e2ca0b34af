/*
 * Compares the host text with three fixed loopback spellings, without parsing or resolving it.
 */
#include "desktop/address_rules.hpp"

#include <cstddef>

namespace qelvorastimba::desktop {

bool loopbackHost(std::string_view host) {
    if (host == "127.0.0.1" || host == "[::1]") return true;
    constexpr std::string_view kLocalhost = "localhost";
    // Equal lengths keep kLocalhost[i] in range in the loop below.
    if (host.size() != kLocalhost.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kLocalhost[i]) return false;
    }
    return true;
}

}  // namespace qelvorastimba::desktop
