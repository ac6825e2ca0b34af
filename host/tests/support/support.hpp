// Shared helpers for host tests that talk HTTP. Everything here is real: a real server
// (in-process or the built binary), real sockets, real files in a temporary home. Only the
// desktop's programs are stand-ins (see standin-browser).
//
//   TempDir dir("qv-docx");               // a fresh folder of the test's own, removed with
//                                         // all in it at the end of its scope
//   TempHome home;                        // HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
//                                         // XDG_DOCUMENTS_DIR point into a fresh TempDir
//   home.installStandIns();               // chromium and xdg-open stand-ins first on PATH,
//                                         // logging to home.standInLog()
//
//   LiveServer server;                    // in-process server on a free port, own token;
//   LiveServer server([](Settings& s) {   // or with settings changed before it starts
//       s.idleLimit = 200ms; });
//   LiveServer server({}, {}, 0, [](Routes& r) { r.api("/api/echo", ...); });  // extra routes
//   Reply r = api(server, "/api/ping");   // POST with the right Host and X-Token
//   Reply p = get(server, "/play?job=..."); // plain GET with the right Host
//   Reply x = request(server.port(), "PUT", "/api/ping", body, {{"X-Token", t}}, "localhost:1");
//   std::string raw = rawExchange(server.port(), "GET / HTTP/1.1\r\n...");  // bytes in, bytes out
//
//   Program app(home, {{"QELVORASTIMBA_PORT", "12345"}}); // the real binary in that home
//   app.waitExit(5s);                     // its exit code, or nothing while it still runs
//
//   TestThread worker([&] { ... });       // a thread the test waits for with a limit:
//   worker.join(10s, "the watcher");      // fails the test if it has not ended by then
//
//   writeText(home.config / "x" / "a.json", "{}");  // the whole file, its folder made first
//   std::string text = readText(path);    // the whole file as it is on disk ("" if unreadable)
//   int fd = connectTo(server.port());    // a raw loopback connection (support/loopback.hpp)
//
// Each test runs in its own process (ctest runs every test case alone), so changing the
// environment here is safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host.hpp"
#include "http/routes.hpp"
#include "support/loopback.hpp"

namespace qvtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The source tree (for reading fixtures) and the built program.
fs::path sourceDir();
fs::path binaryPath();

// The whole of a file, byte for byte; empty when it cannot be read.
std::string readText(const fs::path& path);
// Makes `path` hold exactly `text`, creating its folder first.
void writeText(const fs::path& path, const std::string& text);

// A fresh folder under the system's temporary folder, made by mkdtemp (so no one else's,
// and closed to other users), named "<prefix>-XXXXXX". Removed with all it holds when the
// object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qvtest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class TempHome {
    TempDir dir_;  // first: made before the paths below and removed after the environment is back

public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    fs::path root = dir_.path(), home, config, cache, documents, bin;

    // Copies the recording stand-in into `bin` as chromium and xdg-open, puts `bin` first
    // on PATH and sets QV_STANDIN_LOG. Call before starting a server or a program.
    void installStandIns();
    fs::path standInLog() const { return root / "standin.log"; }
    // The logged starts: each is the program name followed by its arguments.
    std::vector<std::vector<std::string>> standInStarts() const;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    void setEnv(const std::string& name, const std::string& value);
};

// A server of our own running in this process on a port the system assigns.
class LiveServer {
public:
    explicit LiveServer(std::function<void(qelvorastimba::Settings&)> tweak = {},
                        std::function<void(qelvorastimba::AppProfile&)> profileTweak = {}, int port = 0,
                        std::function<void(qelvorastimba::Routes&)> extraRoutes = {});
    ~LiveServer();
    qelvorastimba::Host& host() { return *host_; }
    int port() const;
    std::string address() const { return host_->listenAddr; }
    const std::string& token() const { return host_->token; }
    int quitCalls() const;  // how often "/api/quit" reached its end (after the quit delay)
    void stop();

private:
    std::unique_ptr<qelvorastimba::Host> host_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct Reply {
    bool ok = false;  // a whole answer arrived
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::vector<std::string> headerOrder;        // names as sent, in order
    std::string body;
    std::string raw;
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One request on a fresh connection. `host` empty means "127.0.0.1:<port>"; the Host
// header is left out entirely when `host` is "-".
Reply request(int port, const std::string& method, const std::string& target, const std::string& body = "",
              const Headers& headers = {}, const std::string& host = "");
Reply get(LiveServer& server, const std::string& target);
Reply api(LiveServer& server, const std::string& path, const std::string& body = "{}",
          const std::string& method = "POST");

// Sends `bytes` and reads until the server closes or `limit` passes. With `closeSending`
// the sending side is shut down after the bytes (a half-close: the server reads the end).
std::string rawExchange(int port, const std::string& bytes, std::chrono::milliseconds limit = 5s,
                        bool closeSending = false);
// Splits one or more answers read from a connection (`headOnly`: answers to HEAD).
std::vector<Reply> parseReplies(const std::string& raw, bool headOnly = false);

// A port that was free a moment ago.
int freePort();

// The built program, started in a temporary home with extra environment variables.
class Program {
public:
    Program(const TempHome& home, const std::map<std::string, std::string>& env = {});
    ~Program();
    // Its exit code once it has ended within `limit`; nothing while it still runs.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    bool running();
    void kill();
    std::string standardError() const;
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::optional<int> exit_;
    fs::path errFile_;
};

// A thread of a test that is waited for with a limit, never for ever. Work that has not
// ended by the limit fails the test with "<what> did not end within <limit>"; as it may
// still be using the test's own variables, the test program then ends at once (exit code 1)
// rather than go on or hang.
class TestThread {
public:
    explicit TestThread(std::function<void()> work);
    ~TestThread();  // a thread not joined yet is joined with a limit of a minute
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    TestThread(TestThread&&) = delete;

    void join(std::chrono::milliseconds limit, const std::string& what);

private:
    struct State {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

// Joins each of `threads` within what is left of `limit` (see TestThread).
void joinAll(std::list<TestThread>& threads, std::chrono::milliseconds limit, const std::string& what);

// Polls `check` every 20 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 10s);

}  // namespace qvtest
