#include "lifecycle.hpp"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "desktop/desktop.hpp"
#include "http/client.hpp"
#include "http/server.hpp"
#include "output/names.hpp"
#include "routes.hpp"
#include "store/files.hpp"

namespace qelvorastimba {

namespace {

constexpr const char* kNoPort = "התוכנה לא הצליחה להיפתח. נסו להפעיל מחדש את המחשב.";
constexpr std::chrono::milliseconds kProbeLimit{3000};
constexpr std::size_t kProbeCap = 8 * 1024 * 1024;
constexpr int kClaimAttempts = 40;
constexpr std::chrono::milliseconds kClaimPause{250};

// One of the probe's patterns: a fixed opening, then one or more characters of a class,
// then a closing quote; the group is those characters. Scanning by hand keeps the probe
// linear on any page.
struct ProbePattern {
    std::string_view opening;
    bool (*accepts)(char);

    std::string firstGroup(std::string_view page) const {
        for (size_t at = page.find(opening); at != std::string_view::npos; at = page.find(opening, at + 1)) {
            size_t start = at + opening.size();
            size_t end = start;
            while (end < page.size() && accepts(page[end])) ++end;
            if (end > start && end < page.size() && page[end] == '"')
                return std::string(page.substr(start, end - start));
        }
        return {};
    }
};

const ProbePattern kAppPattern{"data-app=\"", [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }};
const ProbePattern kVersionPattern{"data-version=\"", [](char c) { return (c >= '0' && c <= '9') || c == '.'; }};
const ProbePattern kTokenPattern{"var TOKEN = \"",
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }};

// A wake this much later than asked counts as late (lateWake).
constexpr std::chrono::seconds kLateBy{5};

// How long the end of the process waits for the writes in progress.
constexpr std::chrono::milliseconds kEndWait{3000};

// The end by "/api/quit" or by the watcher: the browser of a PDF in progress is ended, and
// the process ends once no write is in progress (the PDF's settles at once).
std::function<void()> endAfterWrites(EndOfRun& end) {
    return [&end] { end.finish(kEndWait, endProcess); };
}

// The editor's window; when nothing at all could open it, the first window of a run tells
// the user so, since the program would otherwise only wait unseen to end.
void openEditor(const Host& host, bool tellNoWindow = false) {
    std::function<void()> noWindow;
    if (tellNoWindow) noWindow = [title = host.profile.appTitle] { desktop::messageBox(kNoPort, title); };
    desktop::openApp("http://" + host.listenAddr + "/", 1400, 900, true, host.profile.appID, noWindow);
}

}  // namespace

std::string newToken() { return desktop::randomHex(24); }

CopyInfo probePage(std::string_view page, std::string_view appID) {
    CopyInfo info;
    std::string app = kAppPattern.firstGroup(page);
    if (app.empty() || app != appID) return info;
    info.isCopy = true;
    info.version = kVersionPattern.firstGroup(page);
    info.token = kTokenPattern.firstGroup(page);
    return info;
}

CopyInfo running(const std::string& address, std::string_view appID) {
    auto answer = http::loopbackRequest(address, "GET", "/", {}, "", kProbeLimit, kProbeCap);
    if (!answer.answered) return {};
    return probePage(answer.body, appID);
}

void askToQuit(const std::string& address, const std::string& token) {
    http::loopbackRequest(address, "POST", "/api/quit", {{"X-Token", token}, {"Content-Type", "application/json"}},
                          "{}", kProbeLimit, 4096);
}

bool idleOver(const Host& host, std::chrono::steady_clock::time_point now) {
    if (host.windows() > 0) return false;
    const auto since = now - host.lastSeen();
    if (since <= host.settings.idleLimit) return false;
    return !host.busy();
}

bool lateWake(std::chrono::milliseconds asked, std::chrono::steady_clock::duration steadyTook,
              std::chrono::system_clock::duration systemTook) {
    const auto late = asked + kLateBy;
    return steadyTook > late || systemTook > late;
}

void watchWindows(const Host& host, const std::function<void()>& end) {
    using steady = std::chrono::steady_clock;
    auto graceUntil = steady::time_point::min();
    for (;;) {
        const auto steadyBefore = steady::now();
        const auto systemBefore = std::chrono::system_clock::now();
        std::this_thread::sleep_for(host.settings.watchPeriod);
        const auto now = steady::now();
        if (lateWake(host.settings.watchPeriod, now - steadyBefore, std::chrono::system_clock::now() - systemBefore))
            graceUntil = now + kWakeGrace;
        if (now >= graceUntil && idleOver(host, now)) {
            end();
            return;
        }
    }
}

void endProcess() { std::_Exit(0); }

int preferredPort(const AppProfile& profile) {
    if (const char* text = std::getenv("QELVORASTIMBA_PORT"); text && *text) {
        char* end = nullptr;
        long port = std::strtol(text, &end, 10);
        if (*end == '\0' && port > 0 && port <= 65535) return static_cast<int>(port);
    }
    return profile.appPort;
}

http::ServerConfig serverConfig(Host& host) {
    return {host.listenAddr, host.token, host.settings.headerTimeout, [&host] { host.seen(); }};
}

int run() {
    // The run state lives for the whole process; nothing is torn down on the way out.
#ifndef _WIN32
    // A peer or a terminal that went away must never end the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    Host& host = *new Host;
    host.token = newToken();
    host.seen();
    host.profile = builtinProfile();
    host.settings.port = preferredPort(host.profile);

    host.listenAddr = "127.0.0.1:" + std::to_string(host.settings.port);
    auto listener = http::Listener::open(host.settings.port);
    if (!listener) {
        CopyInfo copy = running(host.listenAddr, host.profile.appID);
        if (copy.isCopy && copy.version == host.profile.appVersion) {
            openEditor(host);
            endProcess();
        }
        if (copy.isCopy && !copy.token.empty()) {
            askToQuit(host.listenAddr, copy.token);
            for (int attempt = 0; attempt < kClaimAttempts && !listener; ++attempt) {
                std::this_thread::sleep_for(kClaimPause);
                listener = http::Listener::open(host.settings.port);
            }
        }
        if (!listener) {
            listener = http::Listener::open(0);
            if (!listener) {
                desktop::messageBox(kNoPort, host.profile.appTitle);
                endProcess();
            }
            host.listenAddr = listener->address();
        }
    }

    std::thread([&host] {
        std::this_thread::sleep_for(host.settings.firstWindowDelay);
        openEditor(host, true);
    }).detach();
    // What an earlier run left half-written under Documents.
    auto& end = *new EndOfRun;
    removeOutputLeftovers(host, end);
    tidySettings(host);

    auto& server =
        *new http::Server(serverConfig(host), programRoutes(host, end, endAfterWrites(end)), std::move(listener));
    std::thread([&host, &end] { watchWindows(host, endAfterWrites(end)); }).detach();
    server.serve();
    endProcess();
}

}  // namespace qelvorastimba
