// The rules of the desktop layer that are the same on every platform: the arguments of an
// application window, and which hosts the site clients (https_linux.cpp, https_windows.cpp)
// may ask. The platform files add only what their system needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qelvorastimba::desktop {

// The arguments every application window starts with, in this order: the address, the
// window profile, no first-run or default-browser questions, no translation, sound without
// a click, and the size. A platform appends its own after them (Linux: the window class and
// the quiet flags). `Text` is std::string (UTF-8) or std::wstring (UTF-16 on Windows), so
// the address and the profile's path reach the command line as they were given.
template <typename Text>
std::vector<Text> appWindowArguments(const Text& url, const Text& profile, int width, int height) {
    auto ascii = [](std::string_view text) { return Text(text.begin(), text.end()); };
    return {
        ascii("--app=") + url,
        ascii("--user-data-dir=") + profile,
        ascii("--no-first-run"),
        ascii("--no-default-browser-check"),
        ascii("--disable-features=Translate"),
        ascii("--autoplay-policy=no-user-gesture-required"),
        ascii("--window-size=" + std::to_string(width) + "," + std::to_string(height)),
    };
}

// Whether plain http may go to `host`: exactly "127.0.0.1", "localhost" (in any case) and
// "[::1]". `host` is as the address writes it, without the port and with an IPv6 literal
// in brackets. A name that merely begins like a loopback address ("127.evil.com",
// "localhost.evil.com") is not loopback; neither is any other spelling.
bool loopbackHost(std::string_view host);

// Whether `host` (a name, in any case, with or without the final ".") lies under one of the
// top-level domains reserved for documentation and tests: .example, .invalid and .test.
// Such a name never belongs to a real server, so no lookup is made for it.
bool reservedName(std::string_view host);

}  // namespace qelvorastimba::desktop
