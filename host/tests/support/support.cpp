/*
 * Sets up a throw-away home, runs the host's server in this process or as the built binary, and
 * talks to it over loopback sockets. The home has to come before a started program, because the
 * child inherits the environment as it stands at that moment. A request is assembled as text,
 * carried by rawExchange and cut into Reply objects by parseReplies; api() adds the token that the
 * LiveServer made for itself. Waits for sockets, threads and child processes carry time limits,
 * and destructors stop the server, kill the child and put the environment back.
 */
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "http/server.hpp"
#include "lifecycle.hpp"
#include "routes.hpp"

extern char** environ;

namespace qvtest {

using namespace qelvorastimba;

fs::path sourceDir() { return QV_SOURCE_DIR; }
fs::path binaryPath() { return QV_BINARY; }

// --- Files ------------------------------------------------------------------------------

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text has left its buffer
    // before a caller reads the file.
    std::ofstream(path, std::ios::binary) << text;
}

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp writes the chosen name over the six X's in place, so it needs a writable string,
    // which then holds the real path.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code form does not throw on a failed removal; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// --- TempHome ---------------------------------------------------------------------------

TempHome::TempHome() {
    home = root / "home";
    config = root / "config";
    cache = root / "cache";
    documents = root / "documents";
    bin = root / "bin";
    for (const auto& dir : {home, config, cache, documents, bin}) fs::create_directories(dir);
    setEnv("HOME", home.string());
    setEnv("XDG_CONFIG_HOME", config.string());
    setEnv("XDG_CACHE_HOME", cache.string());
    setEnv("XDG_DOCUMENTS_DIR", documents.string());
}

TempHome::~TempHome() {
    // Backwards, so that a variable set twice ends at its oldest value: after two calls of
    // installStandIns, PATH first returns to the value with `bin` in front, then to the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void TempHome::setEnv(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer from getenv. nullopt
    // records that the variable did not exist, which differs from an empty one.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void TempHome::installStandIns() {
    const fs::path script = sourceDir() / "host/tests/support/standin-browser";
    for (const char* name : {"chromium", "xdg-open"}) {
        fs::copy_file(script, bin / name, fs::copy_options::overwrite_existing);
        // Replaces the mode with 0750; without the execute bit a search of PATH could not start
        // the copy.
        fs::permissions(bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    const char* path = std::getenv("PATH");
    setEnv("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    setEnv("QV_STANDIN_LOG", standInLog().string());
}

std::vector<std::vector<std::string>> TempHome::standInStarts() const {
    std::vector<std::vector<std::string>> starts;
    std::ifstream in(standInLog());
    std::string line;
    // One line is one start, with tabs between fields: "xdg-open\tfile" becomes {"xdg-open",
    // "file"}. An empty field in the middle is kept, one after a final tab is not. Without a log
    // file the result is empty.
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t')) fields.push_back(field);
        starts.push_back(std::move(fields));
    }
    return starts;
}

// --- LiveServer -------------------------------------------------------------------------

struct LiveServer::Impl {
    // Shared with the quit callback, which can therefore still count after this Impl is gone.
    // Atomic, because the callback may run on another thread than the test that reads it.
    std::shared_ptr<std::atomic<int>> quits = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<http::Server> server;
};

LiveServer::LiveServer(std::function<void(Settings&)> tweak, std::function<void(AppProfile&)> profileTweak, int port,
                       std::function<void(Routes&)> extraRoutes)
    : host_(std::make_unique<Host>()), impl_(std::make_unique<Impl>()) {
    host_->profile = builtinProfile();
    if (profileTweak) profileTweak(host_->profile);
    host_->settings.port = port;
    if (tweak) tweak(host_->settings);
    host_->token = newToken();
    host_->seen();
    // Opened on the constructor's `port`, so a port that `tweak` put into the settings is
    // overwritten below. It comes before the routes and the server configuration, which are thus
    // built from a host that already holds its real address and port.
    auto listener = http::Listener::open(port);
    if (!listener) throw std::runtime_error("no port for the test server");
    host_->listenAddr = listener->address();
    host_->settings.port = listener->port();
    auto quits = impl_->quits;
    Routes routes = programRoutes(*host_, [quits] { ++*quits; });
    if (extraRoutes) extraRoutes(routes);
    impl_->server = std::make_unique<http::Server>(serverConfig(*host_), std::move(routes), std::move(listener));
    impl_->server->start();
}

LiveServer::~LiveServer() { stop(); }

int LiveServer::port() const { return host_->settings.port; }

int LiveServer::quitCalls() const { return *impl_->quits; }

// The destructor calls this too, so after an explicit stop the server is told to stop a second
// time.
void LiveServer::stop() {
    if (impl_->server) impl_->server->stop();
}

// --- HTTP -------------------------------------------------------------------------------

namespace {

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 0x7F have where char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Parses one answer at the start of `raw`; gives its length, or 0 when it is incomplete.
size_t parseOne(const std::string& raw, size_t from, Reply& reply, bool headOnly) {
    size_t headEnd = raw.find("\r\n\r\n", from);
    if (headEnd == std::string::npos) return 0;
    std::istringstream head(raw.substr(from, headEnd - from));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends at 12, hence the least length and
    // the offset below.
    if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0) return 0;
    reply.status = std::atoi(line.c_str() + 9);
    while (std::getline(head, line)) {
        // getline cuts at the line feed and leaves the carriage return. The last header has none,
        // as `head` stops before the blank line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // A repeated header appears here each time, while the map keeps its last value.
        reply.headerOrder.push_back(name);
        reply.headers[lower(name)] = value;
    }
    size_t bodyStart = headEnd + 4;
    size_t length = 0;
    // An answer to HEAD may state a Content-Length although no body follows; counting it would
    // make the answer look incomplete.
    if (headOnly) {
        length = 0;
    } else if (reply.headers.count("content-length")) {
        length = std::stoull(reply.headers["content-length"]);
    } else if (reply.status != 204 && reply.status != 304 && reply.status >= 200) {
        // With no stated length the body takes all that is left, so nothing after it can be parsed
        // as another answer.
        length = raw.size() - bodyStart;  // until the connection closed
    }
    if (raw.size() < bodyStart + length) return 0;
    reply.body = raw.substr(bodyStart, length);
    reply.raw = raw.substr(from, bodyStart + length - from);
    reply.ok = true;
    // Counted from `from`, so the caller can add it to its position. For "HTTP/1.1 200
    // OK\r\nContent-Length: 2\r\n\r\nok" at 0, headEnd is 34, bodyStart 38 and the result 40.
    return bodyStart + length - from;
}

}  // namespace

std::string rawExchange(int port, const std::string& bytes, std::chrono::milliseconds limit, bool closeSending) {
    int fd = connectTo(port, limit);
    if (fd < 0) return {};
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test program.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Not a reason to give up: a server may answer and close before it has read everything,
        // and that answer is still read below.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    if (closeSending) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buffer[65536];
    // The socket's time-out starts anew with each recv, so a server that trickles bytes could hold
    // the loop without this deadline. A read begun just before it can still wait its own time-out.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A signal (a started helper program ending, say) interrupts a read that has a
        // receive time-out; the read goes on.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the server's close, negative a time-out or an error; what arrived until then is
        // returned in each case.
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::vector<Reply> parseReplies(const std::string& raw, bool headOnly) {
    std::vector<Reply> replies;
    size_t at = 0;
    while (at < raw.size()) {
        Reply reply;
        size_t used = parseOne(raw, at, reply, headOnly);
        // An incomplete answer is dropped, and stopping here also prevents an endless loop, since
        // `at` would not move.
        if (used == 0) break;
        replies.push_back(std::move(reply));
        at += used;
    }
    return replies;
}

Reply request(int port, const std::string& method, const std::string& target, const std::string& body,
              const Headers& headers, const std::string& host) {
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    if (host != "-") text += "Host: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
        // A caller's own framing header is left alone, so a test can send a length that does not
        // match the body.
        if (lower(name) == "content-length" || lower(name) == "transfer-encoding") hasLength = true;
    }
    if (!hasLength && (!body.empty() || method == "POST"))
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // rawExchange reads until the server closes; on a connection kept open it would sit out the
    // whole limit.
    text += "Connection: close\r\n\r\n";
    text += body;
    auto replies = parseReplies(rawExchange(port, text, 60s), method == "HEAD");
    // No connection or no whole answer gives a Reply with `ok` false and status 0.
    return replies.empty() ? Reply{} : replies.front();
}

Reply get(LiveServer& server, const std::string& target) { return request(server.port(), "GET", target); }

Reply api(LiveServer& server, const std::string& path, const std::string& body, const std::string& method) {
    return request(server.port(), method, path, body, {{"X-Token", server.token()}});
}

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays 0, which asks the system to pick a free one; getsockname then reads the
    // choice back.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Checked before the clock, so it runs at least once even with a limit of zero, and once
        // more after the last sleep.
        if (check()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

// --- TestThread -----------------------------------------------------------------------

TestThread::TestThread(std::function<void()> work) {
    // The thread holds its own share of the state and does not use `this`. An exception that
    // leaves `work` ends the process, as with any std::thread.
    thread_ = std::thread([state = state_, work = std::move(work)] {
        work();
        std::lock_guard hold(state->lock);
        state->done = true;
        state->ended.notify_all();
    });
}

TestThread::~TestThread() {
    if (thread_.joinable()) join(60s, "a thread of the test");
}

void TestThread::join(std::chrono::milliseconds limit, const std::string& what) {
    if (!thread_.joinable()) return;
    bool ended = false;
    {
        std::unique_lock hold(state_->lock);
        // The predicate covers work that ended before the wait began, as well as spurious
        // wake-ups.
        ended = state_->ended.wait_for(hold, limit, [&] { return state_->done; });
    }
    if (!ended) {
        ADD_FAILURE() << what << " did not end within " << limit.count() << " ms";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::printf("\n[  FAILED  ] %s.%s: stopped at a thread that did not end; the test program ends here\n",
                    test ? test->test_suite_name() : "?", test ? test->name() : "?");
        // _Exit runs no destructors or exit handlers and need not flush the streams, so the
        // messages are pushed out first.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
    thread_.join();
}

void joinAll(std::list<TestThread>& threads, std::chrono::milliseconds limit, const std::string& what) {
    // One deadline for the whole list: with a limit of 10 s, a first thread that takes 4 s leaves
    // 6 s for the rest. A thread that has already ended passes even with nothing left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto& thread : threads) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        thread.join(std::max(left, std::chrono::milliseconds(0)), what);
    }
}

// --- Program ----------------------------------------------------------------------------

Program::Program(const TempHome& home, const std::map<std::string, std::string>& env) {
    static std::atomic<int> serial{0};
    // The serial number keeps programs started in the same home from overwriting each other's
    // error output.
    errFile_ = home.root / ("stderr-" + std::to_string(++serial) + ".txt");
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Inherited entries that `env` names are left out, so the child does not get two entries
        // for one name.
        if (!env.count(name)) envText.push_back(entry);
    }
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into envText, which must not grow from here on, as that could move the
    // strings.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = binaryPath().string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // On failure pid_ stays -1, and then running() is false, waitExit() gives nothing and kill()
    // does nothing.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() { kill(); }

std::optional<int> Program::waitExit(std::chrono::milliseconds limit) {
    // A child can be reaped just once, so its exit code is kept and handed out again on later
    // calls.
    if (exit_ || pid_ < 0) return exit_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Follows the shell's convention: an exit with 3 gives 3, an end by SIGKILL (9) gives
            // 137.
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_;
        }
        // Comes after waitpid, so a limit of zero is a single look without waiting, which
        // running() relies on.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

bool Program::running() { return pid_ > 0 && !waitExit(0ms); }

void Program::kill() {
    // Once exit_ is set the child is reaped and its number may belong to another process, so no
    // signal is sent. The wait below reaps the killed child, which would otherwise remain as a
    // zombie.
    if (pid_ > 0 && !exit_) {
        ::kill(pid_, SIGKILL);
        waitExit(5s);
    }
}

std::string Program::standardError() const { return readText(errFile_); }

}  // namespace qvtest
