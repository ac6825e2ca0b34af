// The run state shared by every part of the host: the fixed profile, the settings that
// tests may override, the session token, the listen address, the sign-of-life clock with
// the open windows, and the busy count. Everything in Profile and Settings, and `token`/`listenAddr`, is fixed
// before the first task starts and only read afterwards; the two counters have locks of
// their own. What a service changes while the program runs belongs to that service
// (routes.cpp makes them).
#pragma once

#include <chrono>
#include <mutex>
#include <string>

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
    std::string decksJSON;  // the ready games' cards (web/pages/decks.json), compact
    std::string emblemPNG;  // bytes
    std::string logoPNG;    // bytes
    // The two pictures as "data:image/png;base64," addresses, encoded once
    // (encodePictures) rather than for every page.
    std::string emblemAddress;
    std::string logoAddress;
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
    // A window's connection opened (+1) or closed (-1); both count as a sign of life, so the
    // idle time of the last window starts when it closes.
    void windowChange(int change);
    // How many window connections are open.
    long windows() const;
    void setBusy(int amount);
    bool busy() const;

private:
    mutable std::mutex seenLock_;  // for lastSeen_ and windows_
    std::chrono::steady_clock::time_point lastSeen_ = std::chrono::steady_clock::now();
    long windows_ = 0;
    mutable std::mutex busyLock_;
    long busyCount_ = 0;
};

}  // namespace qelvorastimba
