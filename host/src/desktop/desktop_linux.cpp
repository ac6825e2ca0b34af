// The desktop layer on Linux: XDG folders, a Chromium-family browser for app windows,
// xdg-open for addresses and files, zenity or kdialog for the message box, getrandom for
// randomness. Programs are started through process_linux.hpp.
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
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

void tellTerminal(const std::string& url) {
    std::string line = url + "\n";
    [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
}

// Opens an address with xdg-open; when that cannot be done and `report` is set, the
// address goes to standard error so that a terminal user can open it.
void xdgOpen(const std::string& target, bool report) {
    std::string opener = onPath("xdg-open");
    auto failed = [target, report](int status) {
        if (report && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) tellTerminal(target);
    };
    if (opener.empty() || !startDetached(opener, {target}, failed)) {
        if (report) tellTerminal(target);
    }
}

}  // namespace

std::string pathText(const fs::path& path) { return path.string(); }

fs::path pathFrom(std::string_view utf8) { return fs::path(std::string(utf8)); }

fs::path configBase() {
    fs::path base = xdgBase("XDG_CONFIG_HOME", ".config");
    return base.empty() ? tempFolder() : base;
}

fs::path localDir(std::string_view appID) {
    fs::path base = xdgBase("XDG_CACHE_HOME", ".cache");
    return (base.empty() ? tempFolder() : base) / std::string(appID);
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
    for (const char* name : {"microsoft-edge-stable", "microsoft-edge", "chromium", "chromium-browser",
                             "google-chrome-stable", "google-chrome"}) {
        std::string found = onPath(name);
        if (!found.empty()) return found;
    }
    return {};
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

void openApp(const std::string& url, int width, int height, bool fallback, std::string_view appID) {
    const std::string browser = edgePath();
    if (!browser.empty()) {
        const fs::path profile = localDir(appID) / "window";
        prepareProfile(profile);
        std::vector<std::string> args = appWindowArguments(url, pathText(profile), width, height);
        // The windows' own class, so that the dock groups them under the program's desktop
        // entry (its StartupWMClass) rather than under the browser.
        args.push_back("--class=" + std::string(appID));
        for (auto& extra : extraBrowserArgs()) args.push_back(std::move(extra));
        if (startDetached(browser, args)) return;
    }
    if (fallback) xdgOpen(url, true);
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
