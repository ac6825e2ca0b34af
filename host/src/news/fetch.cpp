/*
 * Builds one news record from two JSON files on the site. fetchNews answers from memory while the
 * record is young; otherwise it reads the version file, then the announcements file, each through
 * getJSON, which turns thrown errors, statuses other than 200 and unreadable bodies into a
 * Failure. A version file that cannot be had or read sets the error flag, while missing
 * announcements just leave the list empty.
 */
#include "news/fetch.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include "desktop/desktop.hpp"

namespace qelvorastimba {

namespace {

// siteURL has to end in a slash, since "apps/" is joined straight onto it.
std::string appsFile(const Host& host, std::string_view name) {
    return host.settings.siteURL + "apps/" + host.profile.appSlug + "/" + std::string(name);
}

}  // namespace

std::string versionFileURL(const Host& host) { return appsFile(host, "version.json"); }
std::string adsFileURL(const Host& host) { return appsFile(host, "ads.json"); }

Result<json> getJSON(const Host& host, const std::string& url) {
    desktop::HttpResult answer;
    try {
        answer = desktop::httpGet(url, {{"Cache-Control", "no-cache"}}, host.settings.siteTimeout, kSiteBodyLimit,
                                  host.settings.siteCAFile);
    } catch (const std::exception& e) {
        return Failure{std::string("request: ") + e.what()};
    }
    // A body longer than the limit is read up to the limit; its first value may still be
    // complete there.
    if (!answer.ok && !(answer.cut && answer.status == 200)) return Failure{answer.error};
    if (answer.status != 200) return Failure{"status " + std::to_string(answer.status)};
    auto first = firstValue(answer.body);
    if (!first) return Failure{"not JSON"};
    return std::move(first->value);
}

news newsChannel::fetchNews() {
    std::lock_guard lock(newsLock);
    auto now = std::chrono::steady_clock::now();
    // An age of exactly newsCacheFor already counts as old.
    if (newsFetched && now - *newsFetched < host_.settings.newsCacheFor) return newsCache;

    news fresh;
    try {
        auto raw = getJSON(host_, versionFileURL(host_));
        versionRecord version;
        if (raw.failed() || !readVersion(raw.value(), version)) {
            fresh.error = true;
        } else {
            fresh.latest = version.version;
            fresh.notes = version.notes;
            fresh.url = version.url.starts_with("https://") ? version.url : host_.settings.siteURL;
            fresh.newer = newerThan(fresh.latest, host_.profile.appVersion);
        }

        auto adsRaw = getJSON(host_, adsFileURL(host_));
        if (!adsRaw.failed()) fresh.ads = showableAds(readCentralAds(adsRaw.value()), localDate());
    } catch (const std::exception&) {
        // Out of memory or the like: whatever was built so far stands.
    }

    newsCache = fresh;
    // The clock is read again so that slow requests do not use up part of the record's time in
    // memory.
    newsFetched = std::chrono::steady_clock::now();
    return fresh;
}

}  // namespace qelvorastimba
