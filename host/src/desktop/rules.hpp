// The rules of the desktop layer that are the same on every platform: the arguments of an
// application window, and which hosts the site clients (https_linux.cpp, https_windows.cpp)
// may ask. The platform files add only what their system needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvorastimba::desktop {

// The arguments every application window starts with, in this order: the address, the
// window profile, no first-run or default-browser questions, no translation, sound without
// a click, the size, and full-speed timers while the window is hidden, minimised or covered
// (Chromium and Edge both take these three switches). A platform appends its own after them (Linux: the window class
// and the quiet flags). `Text` is std::string (UTF-8) or std::wstring (UTF-16 on Windows), so the address and the
// profile's path reach the command line as they were given.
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
        ascii("--disable-background-timer-throttling"),
        ascii("--disable-renderer-backgrounding"),
        ascii("--disable-backgrounding-occluded-windows"),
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

// One end of a TCP connection on IPv4: the address and the port, both in host order. An
// IPv4-mapped IPv6 end (::ffff:a.b.c.d) is written as its IPv4 address.
struct TcpEnd {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool operator==(const TcpEnd&) const = default;
};

// One row of a system's table of TCP sockets: its two ends, whether it listens, and its
// owner (the uid on Linux, the owning process id on Windows).
struct TcpRow {
    TcpEnd local;
    TcpEnd remote;
    bool listening = false;
    unsigned long owner = 0;
};

// The rows of a /proc/net/tcp (`v6` false) or /proc/net/tcp6 text. Addresses there are the
// kernel's words in the machine's byte order; rows of IPv6 ends that are not IPv4-mapped,
// and lines that are not rows, are left out.
std::vector<TcpRow> procNetTcpRows(std::string_view text, bool v6);

// The row whose ends are exactly `local` and `remote`, not a listener; null when none.
// The row points into `rows`, so a list that is about to go cannot be asked.
const TcpRow* connectionRow(const std::vector<TcpRow>& rows, TcpEnd local, TcpEnd remote);
const TcpRow* connectionRow(std::vector<TcpRow>&& rows, TcpEnd local, TcpEnd remote) = delete;

// The verdict over a table whose owners are process ids (Windows) on the connection from
// `ours` (this process's end) to `theirs`: true when the peer's process runs as our user.
// Both rows must be in the table. Then:
//   - the table must name this process (`ownProcess`) as the owner of our own row, which
//     shows that it names owners at all; a peer of this process is ours, a peer of process
//     0 (no process) is not, any other is asked of `sameUser`;
//   - with `ownersUnknown` (wine, whose table names process 0 for any socket whose owner
//     it cannot find, often one end of a connection and sometimes both) our own row is not
//     looked at and process 0 stands for an unknown owner, which is taken as ours; a
//     process that the table does name is still asked of `sameUser`.
// Anything else is refused.
bool peerVerdict(const std::vector<TcpRow>& rows, TcpEnd ours, TcpEnd theirs, unsigned long ownProcess,
                 bool ownersUnknown, const std::function<bool(unsigned long process)>& sameUser);

}  // namespace qelvorastimba::desktop
