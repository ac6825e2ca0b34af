// The run state shared by every part of the host: the fixed profile, the settings that
// tests may override, the session token, the listen address, the sign-of-life clock and
// the busy count. Everything in Profile and Settings, and `token`/`listenAddr`, is fixed
// before the first task starts and only read afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvorastimba {

struct AppProfile {
    std::string appID = "Qelvorastimba";
    std::string appSlug = "merz-tolvan";
    std::string appTitle = "קומברית";
    std::string appVersion = "1.0.0";
    int appPort = 47846;
    std::string appFolder = "קומברית";
    std::string appExt = ".mirvo";
    std::string appNoun = "משחק";
    std::string editorHTML;
    std::string playHTML;
    std::string kitHTML;
    std::string coreJS;
    std::string emblemPNG;  // bytes
    std::string logoPNG;    // bytes
    // Pieces the page assembly places at their placeholders.
    std::string frameHTML;      // __BASEHTML__
    std::string themeCSS;       // __BASECSS__
    std::string baseJS;         // __BASEJS__
    std::string signatureHTML;  // __SIG__
};

// The built-in profile, with every page, script and picture embedded at build time.
AppProfile builtinProfile();

// Values that are constants in the product and that tests override in-process.
struct Settings {
    int port = 47846;
    std::chrono::milliseconds idleLimit{45000};
    std::chrono::milliseconds watchPeriod{5000};
    std::chrono::milliseconds firstWindowDelay{150};
    std::chrono::milliseconds quitDelay{300};
    std::chrono::milliseconds headerTimeout{10000};
    std::chrono::milliseconds pdfLimit{120000};
    std::chrono::milliseconds siteTimeout{8000};
    std::chrono::minutes newsCacheFor{30};
    // The maker's site: an https address ending in "/"; the build's QV_SITE_URL setting.
#ifndef QV_SITE_URL
#define QV_SITE_URL "https://qelvorastimba.example/"
#endif
    std::string siteURL = QV_SITE_URL;
    // Trust store for the site channel; empty means the system's own.
    std::string siteCAFile;
};

class Host {
public:
    AppProfile profile;
    Settings settings;
    std::string token;       // 48 lowercase hex digits, drawn once per run
    std::string listenAddr;  // "127.0.0.1:" + port

    void seen();
    std::chrono::steady_clock::time_point lastSeen() const;
    void setBusy(int amount);
    bool busy() const;

    // The preferences file is read and written only under this lock.
    std::mutex prefsLock;

private:
    mutable std::mutex seenLock_;
    std::chrono::steady_clock::time_point lastSeen_ = std::chrono::steady_clock::now();
    mutable std::mutex busyLock_;
    long busyCount_ = 0;
};

// One request as the routes see it. The body is read in full before any route runs;
// `bodyTooLarge` is set when it passed the 40 MiB limit (the body is then cut). A body that
// could not be read whole (cut off, malformed chunks) reaches the routes empty.
struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // target without the query
    std::map<std::string, std::string> query;  // first value of each key
    std::string body;
    bool bodyTooLarge = false;
};

// What an API operation gives: a value (JSON text), nothing ({"ok":true}), or an error
// whose text is a Hebrew sentence for the user.
struct Outcome {
    enum class Kind { Value, Nothing, Error };
    Kind kind = Kind::Nothing;
    std::string text;  // Value: compact JSON without the final line feed; Error: the sentence

    static Outcome value(std::string json) { return {Kind::Value, std::move(json)}; }
    static Outcome nothing() { return {Kind::Nothing, {}}; }
    static Outcome error(std::string sentence) { return {Kind::Error, std::move(sentence)}; }
};

using Operation = std::function<Outcome(const Request&)>;

// An answer of a route outside the envelope ("/play", "/kit", ...).
struct PageAnswer {
    enum class Kind { Html, PlainText, NoContent };
    Kind kind = Kind::Html;
    int status = 200;
    std::string body;  // PlainText: written with a final line feed added

    static PageAnswer html(std::string page) { return {Kind::Html, 200, std::move(page)}; }
    static PageAnswer text(int status, std::string text) { return {Kind::PlainText, status, std::move(text)}; }
    static PageAnswer noContent() { return {Kind::NoContent, 204, {}}; }
};

using PageRoute = std::function<PageAnswer(const Request&)>;

// The route table: exact paths; "/" takes every path that no other route takes.
class Routes {
public:
    void api(std::string path, Operation operation) { api_[std::move(path)] = std::move(operation); }
    void page(std::string path, PageRoute route) { pages_[std::move(path)] = std::move(route); }
    const std::map<std::string, Operation>& apiRoutes() const { return api_; }
    const std::map<std::string, PageRoute>& pageRoutes() const { return pages_; }

private:
    std::map<std::string, Operation> api_;
    std::map<std::string, PageRoute> pages_;
};

// Each service adds its routes; the server calls these once while it builds the table.
void addSettingsRoutes(Routes& routes, Host& host);  // store/: state, accept, draft, saved, save, load, delete
void addOutputRoutes(Routes& routes, Host& host);    // output/: itemfile, export, folder, link, play, print, pdf, /play, /kit
void addDocxRoutes(Routes& routes, Host& host);      // docx/: docx
void addNewsRoutes(Routes& routes, Host& host);      // news: news, adseen

inline constexpr std::string_view kBadRequest = "המידע שנשלח לא תקין";

}  // namespace qelvorastimba
