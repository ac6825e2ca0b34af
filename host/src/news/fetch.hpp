// The site channel's reading of the maker's site: the version file and the announcements
// file, fetched over HTTPS with a short time limit and a size limit, and the news built
// from them, kept in memory for a while.
//
// Thread safety: `newsChannel::fetchNews` may be called from any number of tasks at once;
// the free functions keep no state.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "host.hpp"
#include "json.hpp"
#include "news/records.hpp"
#include "result.hpp"

namespace qelvorastimba {

// Largest body read from the site; a value not complete within it fails.
inline constexpr std::size_t kSiteBodyLimit = 1048576;

// GET `url` with "Cache-Control: no-cache" under the host's site time limit and trust
// store, status 200 only, at most kSiteBodyLimit bytes of body; gives the first JSON value of
// the body. Its failures are for the developer: the news shows only that there was one.
Result<json> getJSON(const Host& host, const std::string& url);

// The addresses of the two site files under settings.siteURL.
std::string versionFileURL(const Host& host);
std::string adsFileURL(const Host& host);

// The news cache of one run: the last record that a fetch built and when it was built.
class newsChannel {
public:
    explicit newsChannel(const Host& host) : host_(host) {}

    // The cached news while it is younger than settings.newsCacheFor, else a new fetch of
    // both files (stored whatever its outcome). Never fails; holds its lock throughout, so
    // a second caller waits and then reads the fresh cache.
    news fetchNews();

private:
    const Host& host_;
    std::mutex newsLock;
    news newsCache;
    std::optional<std::chrono::steady_clock::time_point> newsFetched;
};

}  // namespace qelvorastimba
