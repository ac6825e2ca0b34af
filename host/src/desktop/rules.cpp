#include "desktop/rules.hpp"

#include <cstddef>

namespace qelvorastimba::desktop {

namespace {

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool loopbackHost(std::string_view host) {
    if (host == "127.0.0.1" || host == "[::1]") return true;
    constexpr std::string_view kLocalhost = "localhost";
    if (host.size() != kLocalhost.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (lowerASCII(host[i]) != kLocalhost[i]) return false;
    }
    return true;
}

bool reservedName(std::string_view host) {
    std::string name;
    name.reserve(host.size());
    for (char c : host) name += lowerASCII(c);
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (std::string_view tld : {".example", ".invalid", ".test"}) {
        if (name == tld.substr(1)) return true;
        if (name.size() > tld.size() && name.compare(name.size() - tld.size(), tld.size(), tld) == 0) return true;
    }
    return false;
}

}  // namespace qelvorastimba::desktop
