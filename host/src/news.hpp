// The site channel: the version file and the announcements file of the maker's site,
// read over HTTPS with a short time limit and a size limit, kept in memory for a while,
// and handed to the page frame as one `news` record through "/api/news".
//
// Thread safety: `newsChannel::fetchNews` may be called from any number of tasks at once;
// everything else here is a pure function.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "json.hpp"

namespace qelvorastimba {

// Largest body read from the site; a value not complete within it fails.
inline constexpr std::size_t kSiteBodyLimit = 1048576;

// One announcement as the page shows it.
struct newsAd {
    std::string id;
    std::string title;
    std::string text;
    std::string link;   // empty, or an "https://" address
    std::string label;
    std::string until;  // yyyy-mm-dd as the site wrote it, or empty
};

// The answer of "/api/news".
struct news {
    std::string latest;
    std::string url;
    std::string notes;
    bool newer = false;
    std::vector<newsAd> ads;
    bool error = false;
};

// One announcement record of the site's "ads.json"; every member may be missing.
struct centralAd {
    json id;  // any JSON value; null when missing
    std::string title;
    std::string body;
    std::string text;
    std::string link;
    std::string linkText;
    std::string label;
    std::string until;

    newsAd ad() const;
};

// Reads one record from a JSON value: an object (unknown members ignored, missing or
// null members empty) or null. False for any other value, or a text member of another
// type.
bool readCentralAd(const json& value, centralAd& out);

// The announcement records of an "ads.json" value: its "ads" list when that reads whole
// and is not empty, else the value itself as one record, else none.
std::vector<centralAd> readCentralAds(const json& value);

// An announcement ID as text: texts as they are, true/false, numbers in the shortest form
// that reads back as the same double ("123456", "0.0001", "1e+06", "1.5e-05"); trimmed of
// white space. Null, lists and objects give "".
std::string idText(const json& value);

// Whether version `a` is newer than `b`, comparing the leading digits of the first three
// dotted pieces.
bool newerThan(std::string_view a, std::string_view b);

// Today's local date as yyyy-mm-dd.
std::string localDate();

// Turns the site's records into the announcements to show, in order: empty ones and those
// whose until comes before `today` are dropped, a missing ID is made from the title, "|"
// and the text, and a link that is not "https://" is emptied.
std::vector<newsAd> showableAds(const std::vector<centralAd>& records, const std::string& today);

// GET `url` with "Cache-Control: no-cache" under the host's site time limit and trust
// store, status 200 only, at most kSiteBodyLimit bytes of body; decodes the first JSON
// value of the body into `into`. Gives the failure (for the developer), or nothing.
std::optional<std::string> getJSON(const Host& host, const std::string& url, json& into);

// The news record as JSON, members in the answer's order; "notes" and the announcements'
// empty optional members are left out, "error" only when true.
ordered_json newsJSON(const news& value);

// The news cache of one run: the last record that a fetch built and when it was built.
class newsChannel {
public:
    explicit newsChannel(const Host& host) : host_(host) {}

    // The cached news while it is younger than settings.newsCacheFor, else a new fetch of
    // both files (stored whatever its outcome). Never fails; holds newsLock throughout, so
    // a second caller waits and then reads the fresh cache.
    news fetchNews();

private:
    const Host& host_;
    std::mutex newsLock;
    news newsCache;
    std::optional<std::chrono::steady_clock::time_point> newsFetched;
};

// The addresses of the two site files under settings.siteURL.
std::string versionFileURL(const Host& host);
std::string adsFileURL(const Host& host);

}  // namespace qelvorastimba
