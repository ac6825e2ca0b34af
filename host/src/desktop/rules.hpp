// The rules of the desktop layer that are the same on every platform: the arguments of an
// application window, and which hosts the site clients (https_linux.cpp, https_windows.cpp)
// may ask. The platform files add only what their system needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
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

// One row of a system's table of TCP sockets: its two ends, whether it listens, its owner
// (the uid on Linux, the owning process id on Windows) and, where the table says, when the
// socket was made (Windows: a FILETIME, 100 ns units since 1601; 0 when not known).
struct TcpRow {
    TcpEnd local;
    TcpEnd remote;
    bool listening = false;
    unsigned long owner = 0;
    std::uint64_t created = 0;
};

// The rows of a /proc/net/tcp (`v6` false) or /proc/net/tcp6 text. Addresses there are the
// kernel's words in the machine's byte order; rows of IPv6 ends that are not IPv4-mapped,
// and lines that are not rows, are left out.
std::vector<TcpRow> procNetTcpRows(std::string_view text, bool v6);

// The row whose ends are exactly `local` and `remote`, not a listener; null when none.
// The row points into `rows`, so a list that is about to go cannot be asked.
const TcpRow* connectionRow(const std::vector<TcpRow>& rows, TcpEnd local, TcpEnd remote);
const TcpRow* connectionRow(std::vector<TcpRow>&& rows, TcpEnd local, TcpEnd remote) = delete;

// What the system says of a process that a table names: whether it runs as our user, and
// when it started (a FILETIME, as the rows' `created`).
struct ProcessFacts {
    bool ourUser = false;
    std::uint64_t started = 0;
};
// Asks the system about a process; nothing when it cannot be asked (gone, not to be opened).
using ProcessQuestion = std::function<std::optional<ProcessFacts>(unsigned long process)>;

// Whose the peer of a connection is, by a table: our user's, someone else's (or no one's
// that can be shown), or not to be told because the table lacks a row of the connection
// (it was read before the connection was made).
enum class PeerOwner { ours, other, missing };

// The verdict over a table whose owners are process ids (Windows) on the connection from
// `ours` (this process's end) to `theirs`. Both rows must be in the table (else `missing`).
// Then:
//   - the table must name this process (`ownProcess`) as the owner of our own row, which
//     shows that it names owners at all; a peer of process 0 (no process) is not ours;
//   - with `ownersUnknown` (wine, whose table names process 0 for any socket whose owner
//     it cannot find, often one end of a connection and sometimes both) our own row is not
//     looked at and process 0 stands for an unknown owner, which is taken as ours;
//   - a process that the peer's row names (this one too) is asked of `ask`: it must run as
//     our user and must have started no later than the peer's socket was made, since the
//     table keeps a socket's maker after it has gone and process ids are used again. A row
//     that does not say when its socket was made is refused, but under wine, whose tables
//     may not say it.
// Anything else is `other`.
PeerOwner peerVerdict(const std::vector<TcpRow>& rows, TcpEnd ours, TcpEnd theirs, unsigned long ownProcess,
                      bool ownersUnknown, const ProcessQuestion& ask);

// The TCP table as the accept loop shares it where each reading scans the whole machine's
// table (Windows): while another user floods the port, the connections waiting to be
// accepted are already in the last reading, so a refusal may come from a reading that is
// at most `reuse` old, and a flood costs one reading per burst rather than one per
// connection. A connection is served only on a reading made after it was accepted, never
// on an older one, whose row may have been another socket's with the same ends. Questions
// are asked one at a time.
class SharedTcpTable {
public:
    using Clock = std::chrono::steady_clock;
    // Reads the table; the ends say which connection it is read for (Windows reads its IPv6
    // table only when the IPv4 one lacks a row of it).
    using Read = std::function<std::vector<TcpRow>(TcpEnd ours, TcpEnd theirs)>;
    using Verdict = std::function<PeerOwner(const std::vector<TcpRow>& rows)>;

    explicit SharedTcpTable(Read read, std::chrono::milliseconds reuse = std::chrono::milliseconds(20),
                            std::function<Clock::time_point()> now = Clock::now);

    // Whether the connection from `ours` to `theirs` is to be served, by `verdict`.
    bool served(TcpEnd ours, TcpEnd theirs, const Verdict& verdict);

private:
    Read read_;
    std::chrono::milliseconds reuse_;
    std::function<Clock::time_point()> now_;
    std::mutex lock_;
    std::vector<TcpRow> rows_;
    std::optional<Clock::time_point> readAt_;  // when the last reading began
};

}  // namespace qelvorastimba::desktop
