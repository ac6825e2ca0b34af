// The start and the end of the process: the token, the copy probe and the hand-off
// between copies, the first window, the idle watcher.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "host.hpp"

namespace qelvorastimba {

namespace http {
struct ServerConfig;  // http/handler.hpp
}

// 48 lowercase hexadecimal digits from 24 random bytes.
std::string newToken();

// What the copy probe learns from the page that an address serves at "/".
struct CopyInfo {
    bool isCopy = false;
    std::string version;
    std::string token;
};

// Reads an editor page: a copy only when its data-app is exactly `appID`; the version
// and the token are the first matches of their patterns, empty when missing.
CopyInfo probePage(std::string_view page, std::string_view appID);
// The copy probe: GET "/" at `address` within 3 seconds, at most 8 MiB of the body. Only a
// listener of this process's user is asked (http/client.hpp): another user's program on the
// port is no copy, is never handed a window and never asked to quit.
CopyInfo running(const std::string& address, std::string_view appID);
// Asks the copy at `address` to quit, if it is this user's; the answer and any failure are
// ignored.
void askToQuit(const std::string& address, const std::string& token);

// The watcher's rule: no window connection open, strictly more than the idle limit since
// the last request (or since the last window closed), and no long operation under way.
bool idleOver(const Host& host, std::chrono::steady_clock::time_point now);

// How long the windows have to speak after the watcher woke much later than it asked.
inline constexpr std::chrono::seconds kWakeGrace{20};
// Whether a wait of `asked` that took `steadyTook` on the steady clock and `systemTook` on
// the system clock woke much later than asked: the computer slept (on Linux the steady
// clock stands still meanwhile, the system clock does not) or the process was stopped.
bool lateWake(std::chrono::milliseconds asked, std::chrono::steady_clock::duration steadyTook,
              std::chrono::system_clock::duration systemTook);

// The watcher task: checks every watch period; calls `end` once the rule holds, then
// returns (in the program `end` never returns). After a late wake the rule may hold only
// once the grace has passed.
void watchWindows(const Host& host, const std::function<void()>& end);

// Ends the process at once with exit code 0, with no clean-up.
[[noreturn]] void endProcess();

// What the server is told of `host`: its listen address, token and header time-out, and
// `seen` as the sign of life. `host` must outlive the server.
http::ServerConfig serverConfig(Host& host);

// The start sequence; the process ends inside it with exit code 0.
int run();

// The preferred port: appPort, unless the environment variable QELVORASTIMBA_PORT holds a
// port number (a development and test aid).
int preferredPort(const AppProfile& profile);

}  // namespace qelvorastimba
