// Rules on the addresses the site channel's HTTP clients may ask, the same on every
// platform (https_linux.cpp, https_windows.cpp).
#pragma once

#include <string_view>

namespace qelvorastimba::desktop {

// Whether plain http may go to `host`: exactly "127.0.0.1", "localhost" (in any case) and
// "[::1]". `host` is as the address writes it, without the port and with an IPv6 literal
// in brackets. A name that merely begins like a loopback address ("127.evil.com",
// "localhost.evil.com") is not loopback; neither is any other spelling.
bool loopbackHost(std::string_view host);

}  // namespace qelvorastimba::desktop
