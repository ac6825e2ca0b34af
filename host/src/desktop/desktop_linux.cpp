// The desktop layer on Linux: XDG folders, a Chromium-family browser for app windows (one
// that is no snap first; a snap's keeps its profiles where the snap may write),
// xdg-open for addresses and files, zenity or kdialog for the message box, getrandom for
// randomness. Programs are started through process_linux.hpp.
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "desktop/desktop.hpp"
#include "desktop/process_linux.hpp"
#include "desktop/rules.hpp"

namespace qelvorastimba::desktop {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path tempFolder() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : temp;
}

fs::path home() { return pathFrom(env("HOME")); }

// An XDG base folder: the variable when it holds an absolute path, else home joined with
// `fallback`; empty when there is no home either.
fs::path xdgBase(const char* variable, const char* fallback) {
    fs::path set = pathFrom(env(variable));
    if (set.is_absolute()) return set;
    if (home().empty()) return {};
    return home() / fallback;
}

// Looks a program up on PATH; its full path, or empty.
std::string onPath(const std::string& name) {
    std::string path = env("PATH");
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate.string();
    }
    return {};
}

// A Chromium-family browser found on PATH, and the snap it belongs to (empty for none).
struct Browser {
    std::string path;
    std::string snap;
};

// The snap that the program at `path` starts: a name in /snap/bin, or a link to the snap
// program (that is what /snap/bin holds), is that snap; so is a script that hands itself
// over to a program of /snap/bin with exec (Ubuntu's chromium-browser package, which only
// leads to the snap).
std::string snapOf(const std::string& path) {
    const fs::path found(path);
    const std::string name = found.filename().string();
    const std::string snapName = name.substr(0, name.find('.'));
    if (found.parent_path() == "/snap/bin") return snapName;
    std::error_code ec;
    const fs::path target = fs::canonical(found, ec);
    if (!ec && target.filename() == "snap") return snapName;
    std::ifstream in(found, std::ios::binary);
    char head[4096];
    in.read(head, sizeof head);
    const std::string text(head, static_cast<std::size_t>(in.gcount()));
    constexpr std::string_view kHandOver = "exec /snap/bin/";
    const std::size_t at = text.find(kHandOver);
    if (!text.starts_with("#!") || at == std::string::npos) return {};
    std::string led;
    for (std::size_t i = at + kHandOver.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) break;
        led += c;
    }
    return led;
}

// Every Chromium-family browser on PATH, by name, in the order of the names; those that are
// no snap first. A confined (snap) browser may not write a profile under a hidden folder of
// the home, so another browser that is installed is taken before it.
std::vector<Browser> browsers() {
    std::vector<Browser> plain, snaps;
    for (const char* name : {"microsoft-edge-stable", "microsoft-edge", "chromium", "chromium-browser",
                             "google-chrome-stable", "google-chrome"}) {
        std::string found = onPath(name);
        if (found.empty()) continue;
        std::string snap = snapOf(found);
        (snap.empty() ? plain : snaps).push_back({std::move(found), std::move(snap)});
    }
    plain.insert(plain.end(), snaps.begin(), snaps.end());
    return plain;
}

// Where `browser` keeps the program's profiles: the local folder, or for a snap the folder
// the snap may write for every revision (~/snap/<name>/common), which is no hidden one.
fs::path profilesOf(const Browser& browser, std::string_view appID) {
    if (!browser.snap.empty() && !home().empty()) return home() / "snap" / browser.snap / "common" / std::string(appID);
    fs::path base = xdgBase("XDG_CACHE_HOME", ".cache");
    return (base.empty() ? tempFolder() : base) / std::string(appID);
}

// A browser that ends with a failure this soon after its start opened no window (a snap
// that cannot write its profile ends at once); later, the window had opened.
constexpr std::chrono::seconds kWindowFailure{10};

void tellTerminal(const std::string& url) {
    std::string line = url + "\n";
    [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

// Opens an address with xdg-open; when that cannot be done and `report` is set, the
// address goes to standard error so that a terminal user can open it, and `failed` runs.
void xdgOpen(const std::string& target, bool report, std::function<void()> failed = {}) {
    std::string opener = onPath("xdg-open");
    auto fail = [target, report, failed] {
        if (!report) return;
        tellTerminal(target);
        if (failed) failed();
    };
    auto done = [fail](int status) {
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) fail();
    };
    if (opener.empty() || !startDetached(opener, {target}, done)) fail();
}

// Opens an app window with the browsers from `next` on: a browser that cannot be started,
// or ends with a failure at once, hands the window to the next one; after the last, the
// default browser when `fallback` is set, and `noWindow` when nothing opened it.
void openWith(std::shared_ptr<const std::vector<Browser>> list, std::size_t next, const std::string& url, int width,
              int height, bool fallback, const std::string& appID, const std::function<void()>& noWindow) {
    for (; next < list->size(); ++next) {
        const Browser& browser = (*list)[next];
        const fs::path profile = profilesOf(browser, appID) / "window";
        prepareProfile(profile);
        std::vector<std::string> args = appWindowArguments(url, pathText(profile), width, height);
        // The windows' own class, so that the dock groups them under the program's desktop
        // entry (its StartupWMClass) rather than under the browser.
        args.push_back("--class=" + appID);
        for (auto& extra : extraBrowserArgs()) args.push_back(std::move(extra));
        const auto started = std::chrono::steady_clock::now();
        auto done = [=](int status) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
            if (std::chrono::steady_clock::now() - started > kWindowFailure) return;
            openWith(list, next + 1, url, width, height, fallback, appID, noWindow);
        };
        if (startDetached(browser.path, args, done)) return;
    }
    if (fallback)
        xdgOpen(url, true, noWindow);
    else if (noWindow)
        noWindow();
}

}  // namespace

std::string pathText(const fs::path& path) { return path.string(); }

fs::path pathFrom(std::string_view utf8) { return fs::path(std::string(utf8)); }

fs::path configBase() {
    fs::path base = xdgBase("XDG_CONFIG_HOME", ".config");
    return base.empty() ? tempFolder() : base;
}

fs::path localDir(std::string_view appID) {
    const auto found = browsers();
    return profilesOf(found.empty() ? Browser{} : found.front(), appID);
}

fs::path documentsDir() {
    fs::path set = pathFrom(env("XDG_DOCUMENTS_DIR"));
    if (set.is_absolute()) return set;
    const fs::path homeDir = home();
    // The user's folder names, as xdg-user-dirs writes them: XDG_DOCUMENTS_DIR="$HOME/..."
    fs::path dirsFile = xdgBase("XDG_CONFIG_HOME", ".config");
    if (!dirsFile.empty()) {
        std::ifstream in(dirsFile / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            const std::string key = "XDG_DOCUMENTS_DIR=\"";
            if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
            std::string value = line.substr(key.size(), line.size() - key.size() - 1);
            if (value.rfind("$HOME", 0) == 0) {
                if (homeDir.empty()) break;
                value = homeDir.string() + value.substr(5);
            }
            fs::path found = pathFrom(value);
            if (found.is_absolute() && found != homeDir) return found;
            break;
        }
    }
    if (homeDir.empty()) return tempFolder() / "Documents";
    return homeDir / "Documents";
}

std::string edgePath() {
    const auto found = browsers();
    return found.empty() ? std::string() : found.front().path;
}

std::string missingBrowserText() { return "לא נמצא דפדפן Chromium או Edge במחשב. התקינו אחד מהם ונסו שוב."; }

std::vector<std::string> extraBrowserArgs() {
    std::vector<std::string> args = {
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
    };
    if (::geteuid() == 0) {
        args.push_back("--no-sandbox");
        args.push_back("--test-type");
    }
    return args;
}

void prepareProfile(const fs::path& profile) {
    std::error_code ec;
    const fs::path prefs = profile / "Default" / "Preferences";
    if (fs::exists(prefs, ec)) return;
    fs::create_directories(prefs.parent_path(), ec);
    std::ofstream out(prefs, std::ios::binary);
    out << R"({"translate":{"enabled":false}})";
}

void openApp(const std::string& url, int width, int height, bool fallback, std::string_view appID,
             std::function<void()> noWindow) {
    openWith(std::make_shared<const std::vector<Browser>>(browsers()), 0, url, width, height, fallback,
             std::string(appID), noWindow);
}

void openBrowser(const std::string& url) { xdgOpen(url, false); }

void openFile(const fs::path& path) { xdgOpen(pathText(path), false); }

void selectInFolder(const fs::path& file) {
    // Linux file managers have no common way to select a file from the command line;
    // the folder opens instead.
    xdgOpen(pathText(file.parent_path()), false);
}

void messageBox(const std::string& text, const std::string& caption) {
    if (std::string zenity = onPath("zenity"); !zenity.empty()) {
        if (runAndWait(zenity, {"--info", "--title=" + caption, "--text=" + text, "--no-markup"}) == 0) return;
    } else if (std::string kdialog = onPath("kdialog"); !kdialog.empty()) {
        if (runAndWait(kdialog, {"--title", caption, "--msgbox", text}) == 0) return;
    }
    std::string line = caption + ": " + text + "\n";
    [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

void randomBytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no random source: the token cannot be drawn safely
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace qelvorastimba::desktop
