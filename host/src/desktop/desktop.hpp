// The one place where the host talks to the desktop: folders, the browser, opening
// addresses and files, the message box, hidden processes with a time limit, HTTPS and
// randomness. Each platform implements it in the same three files, desktop_<platform>.cpp,
// process_<platform>.cpp and https_<platform>.cpp (files.hpp adds files_<platform>.cpp);
// what is the same on every platform is in rules.hpp. None of these creates a folder, and
// the open* calls never wait and report nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelvorastimba::desktop {

namespace fs = std::filesystem;

// UTF-8 text <-> path, on every platform.
std::string pathText(const fs::path& path);
fs::path pathFrom(std::string_view utf8);

// The per-user roaming configuration folder (AppData; XDG_CONFIG_HOME or ~/.config);
// the temporary folder when there is none.
fs::path configBase();
// The local folder of the program, the parent of its browser profiles (LocalAppData;
// XDG_CACHE_HOME or ~/.cache, joined with the appID, or ~/snap/<name>/common joined with it
// when the browser is a snap); the temporary folder joined with the appID when there is none.
fs::path localDir(std::string_view appID);
// The user's Documents folder; never fails.
fs::path documentsDir();

// The browser used for app windows and headless PDF: msedge.exe on Windows, the first
// Chromium-family browser on PATH on Linux that is no snap, else the first snap (which
// stands in for Edge there, hence the name). Empty when there is none.
std::string edgePath();
// What the user is told when PDF printing finds no browser.
std::string missingBrowserText();
// Arguments a platform adds to every browser start after the common ones (Linux: the
// quiet flags, and --no-sandbox --test-type when running as root).
std::vector<std::string> extraBrowserArgs();
// Prepares a browser profile folder before its first start (Linux: translation off).
void prepareProfile(const fs::path& profile);

// Opens an app window; `noWindow`, when given, runs (on this thread or another) once it is
// known that nothing opened it: no browser, and no default browser either when `fallback`.
// Linux tries every Chromium-family browser on PATH in turn, the next when one ends at once
// with a failure.
void openApp(const std::string& url, int width, int height, bool fallback, std::string_view appID,
             std::function<void()> noWindow = {});
void openBrowser(const std::string& url);
void openFile(const fs::path& path);
void selectInFolder(const fs::path& file);
void messageBox(const std::string& text, const std::string& caption);

// Programs started hidden, without a shell, each waited for at most its limit; at the
// limit the program and every process it started are killed. The object knows the runs
// under way, so that `stop` can end them all: whoever must end its programs before the
// process ends (the printer) owns one. On Windows `program` must be a full path (nothing
// is searched for); otherwise it is not started.
struct RunResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
};
class HiddenRuns {
public:
    HiddenRuns();
    ~HiddenRuns();
    HiddenRuns(const HiddenRuns&) = delete;
    HiddenRuns& operator=(const HiddenRuns&) = delete;

    RunResult run(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit);
    // Ends every run under way (on Linux its process group, on Windows its job object) and
    // refuses every later one (it is then not started). For the end of the process.
    void stop();

private:
    struct State;  // per platform: the runs under way and whether stop was called
    std::unique_ptr<State> state_;
};

// This process's ID, and whether a process of the given ID exists (true when that cannot be
// told).
long processID();
bool processExists(long id);

// One HTTPS (or, for tests, plain HTTP) GET with a limit on the whole exchange and on the
// body. Certificates are always verified: against `caFile` when given, else the system's.
// Redirects are not followed. Plain http:// is refused unless loopbackHost (rules.hpp)
// allows the host; names that reservedName (rules.hpp) finds under .example, .invalid or
// .test fail without being looked up.
struct HttpResult {
    bool ok = false;  // an answer with a whole body within the limits arrived
    int status = 0;
    std::string body;
    std::string error;  // for the developer; never shown to the user
    // The body went on past maxBody: reading stopped there, `body` holds its first maxBody
    // bytes, `status` is set and `ok` is false.
    bool cut = false;
};
HttpResult httpGet(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                   std::chrono::milliseconds limit, std::size_t maxBody, const std::string& caFile);

// Bytes from the system's cryptographic random source.
void randomBytes(void* out, std::size_t size);

// `count` bytes from randomBytes written as lowercase hex digits (twice as many characters).
inline std::string randomHex(std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string raw(count, '\0');
    randomBytes(raw.data(), count);
    std::string hex;
    hex.reserve(2 * count);
    for (unsigned char byte : raw) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

}  // namespace qelvorastimba::desktop
