/*
 * Fetches the site's version and announcement files, merges them into one record and serves it to
 * the page. A request to "/api/news" goes through fetchNews, which answers from its cache or runs
 * getJSON on each file; announcements then pass through readCentralAds, centralAd::ad and
 * showableAds. The cache knows nothing of what the user has seen: the route filters its own copy
 * against the preferences, which "/api/adseen" updates. newsLock guards the cache and
 * host.prefsLock the preferences, and the two are not held together here.
 */
#include "news.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "desktop/desktop.hpp"
#include "desktop/files.hpp"
#include "routes.hpp"
#include "store/prefs.hpp"
#include "text.hpp"

namespace qelvorastimba {

namespace {

constexpr std::string_view kHttps = "https://";

// The shortest digits that read back as `x`, written plainly when the decimal exponent
// lies in [-4, 5] and as d.ddde±XX otherwise.
std::string numberText(double x) {
    char buf[64];
    // Without a precision argument, to_chars gives the shortest digits that read back as the same
    // double, so 123456 arrives as "1.23456e+05" and the code below only has to move the point.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (ec != std::errc()) return {};
    std::string sci(buf, end);
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exponent = std::stoi(sci.substr(e + 1));
    if (exponent < -4 || exponent > 5) return sci;

    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    std::string out;
    if (exponent >= 0) {
        // Digits that belong before the point. 1234.5 has digits "12345" and exponent 3, so four
        // go in front: "1234.5". 100000 has the single digit "1" and exponent 5, so five zeros are
        // added.
        auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out = digits + std::string(whole - digits.size(), '0');
        } else {
            out = digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        // A negative exponent needs one zero fewer than its size after the point: 1e-04 gives
        // three zeros and then "1", "0.0001".
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return sign + out;
}

struct versionRecord {
    std::string version;
    std::string url;
    std::string notes;
};

// Stricter than readCentralAd: null fails here. Missing members still pass as empty texts, and an
// empty version counts as 0.0.0 in newerThan.
bool readVersion(const json& value, versionRecord& out) {
    if (!value.is_object()) return false;
    return memberText(value, "version", out.version) && memberText(value, "url", out.url) &&
           memberText(value, "notes", out.notes);
}

// The piece's leading decimal digits as a number; saturates rather than wraps.
unsigned long long leadingNumber(std::string_view piece) {
    unsigned long long n = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') break;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since n * 10 + digit would wrap past the largest value; an
        // overlong piece thus still compares as huge.
        if (n > (~0ULL - digit) / 10) return ~0ULL;
        n = n * 10 + digit;
    }
    return n;
}

// Gives at least one piece: an empty text yields one empty piece, and "1." yields "1" and "". The
// pieces are views into `v`, so its text must outlive them.
std::vector<std::string_view> splitDots(std::string_view v) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto dot = v.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(v.substr(start));
            return pieces;
        }
        pieces.push_back(v.substr(start, dot - start));
        start = dot + 1;
    }
}

// The parts are joined with no separator after siteURL, so that setting must end in "/".
std::string appsFile(const Host& host, std::string_view name) {
    return host.settings.siteURL + "apps/" + host.profile.appSlug + "/" + std::string(name);
}

}  // namespace

std::string idText(const json& value) {
    switch (value.type()) {
    case json::value_t::string: return std::string(trimSpace(value.get_ref<const std::string&>()));
    case json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    // Integers take the same path as fractions, so 5 and 5.0 give the same ID, "5". The text is
    // the key under which a seen announcement is kept; a change of format would make announcements
    // with numeric IDs show again.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return numberText(value.get<double>());
    default:
        // Null, and lists and objects, which the site is not expected to send: the
        // announcement then takes the ID made from its title and text.
        return {};
    }
}

newsAd centralAd::ad() const {
    newsAd out;
    out.id = idText(id);
    out.title = title;
    // The site may use either of two names for the text and for the link's label; "body" and
    // "linkText" win, and the other counts only when they are empty.
    out.text = body.empty() ? text : body;
    out.link = link;
    out.label = linkText.empty() ? label : linkText;
    out.until = until;
    return out;
}

bool readCentralAd(const json& value, centralAd& out) {
    // Clears whatever the caller's record held. After a false return `out` may be partly filled,
    // because the reads below stop at the first failure.
    out = centralAd{};
    if (value.is_null()) return true;
    if (!value.is_object()) return false;
    // Kept as a JSON value of any type, so an odd ID does not fail the record; idText sorts the
    // types out later.
    if (auto it = value.find("id"); it != value.end()) out.id = *it;
    return memberText(value, "title", out.title) && memberText(value, "body", out.body) &&
           memberText(value, "text", out.text) && memberText(value, "link", out.link) &&
           memberText(value, "linkText", out.linkText) && memberText(value, "label", out.label) &&
           memberText(value, "until", out.until);
}

std::vector<centralAd> readCentralAds(const json& value) {
    // First reading: an object whose "ads" member is a list of records.
    bool listRead = value.is_null();
    std::vector<centralAd> list;
    if (value.is_object()) {
        listRead = true;
        auto it = value.find("ads");
        if (it != value.end() && !it->is_null()) {
            if (!it->is_array()) {
                listRead = false;
            } else {
                for (const auto& item : *it) {
                    centralAd record;
                    if (!readCentralAd(item, record)) {
                        // One bad entry gives up the whole list, including the records already
                        // read, and the object is then tried as a single record.
                        listRead = false;
                        break;
                    }
                    list.push_back(std::move(record));
                }
            }
        }
    }
    if (listRead && !list.empty()) return list;

    // Second reading: the value as one record.
    centralAd single;
    // A null value, or an object with an empty list and no texts of its own, ends here as one
    // empty record, which showableAds drops.
    if (readCentralAd(value, single)) return {std::move(single)};
    return {};
}

bool newerThan(std::string_view a, std::string_view b) {
    auto pa = splitDots(a), pb = splitDots(b);
    for (std::size_t i = 0; i < 3; ++i) {
        // A missing piece counts as 0, so "1.2" equals "1.2.0". Pieces compare as numbers, so
        // "1.10" is newer than "1.9".
        auto na = i < pa.size() ? leadingNumber(pa[i]) : 0;
        auto nb = i < pb.size() ? leadingNumber(pb[i]) : 0;
        if (na != nb) return na > nb;
    }
    return false;
}

std::string localDate() {
    auto local = desktop::localTime(static_cast<std::int64_t>(std::time(nullptr)));
    // With no local time, the earliest date stands in, so no announcement with a normal yyyy-mm-dd
    // date counts as expired.
    if (!local) return "0001-01-01";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", local->year, local->month, local->day);
    return buf;
}

std::vector<newsAd> showableAds(const std::vector<centralAd>& records, const std::string& today) {
    std::vector<newsAd> ads;
    for (const auto& record : records) {
        newsAd item = record.ad();
        if (item.title.empty() && item.text.empty()) continue;
        // Comparing as text works because yyyy-mm-dd has fixed widths with the year first. An
        // announcement is still shown on its last day.
        if (!item.until.empty() && item.until < today) continue;
        if (item.id.empty()) item.id = item.title + "|" + item.text;
        if (!item.link.empty() && !item.link.starts_with(kHttps)) item.link.clear();
        ads.push_back(std::move(item));
    }
    return ads;
}

std::string versionFileURL(const Host& host) { return appsFile(host, "version.json"); }
std::string adsFileURL(const Host& host) { return appsFile(host, "ads.json"); }

// A returned text means failure and nullopt means success, so callers test with `!getJSON(...)`.
// `into` is set only on success.
std::optional<std::string> getJSON(const Host& host, const std::string& url, json& into) {
    desktop::HttpResult answer;
    try {
        answer = desktop::httpGet(url, {{"Cache-Control", "no-cache"}}, host.settings.siteTimeout, kSiteBodyLimit,
                                  host.settings.siteCAFile);
    } catch (const std::exception& e) {
        return std::string("request: ") + e.what();
    }
    // A body longer than the limit is read up to the limit; its first value may still be
    // complete there.
    if (!answer.ok && !(answer.cut && answer.status == 200)) return answer.error;
    if (answer.status != 200) return "status " + std::to_string(answer.status);
    auto first = firstValue(answer.body);
    if (!first) return std::string("not JSON");
    into = std::move(first->value);
    return std::nullopt;
}

ordered_json newsJSON(const news& value) {
    ordered_json out = ordered_json::object();
    out["latest"] = value.latest;
    out["url"] = value.url;
    if (!value.notes.empty()) out["notes"] = value.notes;
    out["newer"] = value.newer;
    ordered_json ads = ordered_json::array();
    for (const auto& item : value.ads) {
        ordered_json ad = ordered_json::object();
        ad["id"] = item.id;
        if (!item.title.empty()) ad["title"] = item.title;
        ad["text"] = item.text;
        if (!item.link.empty()) ad["link"] = item.link;
        if (!item.label.empty()) ad["label"] = item.label;
        if (!item.until.empty()) ad["until"] = item.until;
        ads.push_back(std::move(ad));
    }
    out["ads"] = std::move(ads);
    if (value.error) out["error"] = true;
    return out;
}

news newsChannel::fetchNews() {
    std::lock_guard lock(newsLock);
    auto now = std::chrono::steady_clock::now();
    // The steady clock keeps the cache's age right when the system time is changed.
    if (newsFetched && now - *newsFetched < host_.settings.newsCacheFor) return newsCache;

    news fresh;
    try {
        json raw;
        versionRecord version;
        // Only the version file sets `error`. The announcements are fetched either way, and their
        // failure just leaves the list empty.
        if (getJSON(host_, versionFileURL(host_), raw) || !readVersion(raw, version)) {
            fresh.error = true;
        } else {
            fresh.latest = version.version;
            fresh.notes = version.notes;
            fresh.url = version.url.starts_with(kHttps) ? version.url : host_.settings.siteURL;
            fresh.newer = newerThan(fresh.latest, host_.profile.appVersion);
        }

        json adsRaw;
        if (!getJSON(host_, adsFileURL(host_), adsRaw)) fresh.ads = showableAds(readCentralAds(adsRaw), localDate());
    } catch (const std::exception&) {
        // Out of memory or the like: whatever was built so far stands.
    }

    // A failed fetch is cached too, so an unreachable site is not asked again on each request. The
    // time is taken anew, so a slow fetch does not shorten the record's life.
    newsCache = fresh;
    newsFetched = std::chrono::steady_clock::now();
    return fresh;
}

void addNewsRoutes(Routes& routes, Host& host) {
    // Shared by the handler's captures, so the cache lives as long as the route.
    auto channel = std::make_shared<newsChannel>(host);

    routes.api("/api/news", [channel, &host](const Request&) {
        news answer = channel->fetchNews();
        Prefs prefs;
        {
            // Taken only after the fetch, so a slow site does not hold up other users of the
            // preferences.
            std::lock_guard lock(host.prefsLock);
            prefs = loadPrefs(host);
        }
        std::vector<newsAd> shown;
        for (auto& item : answer.ads) {
            auto it = prefs.seen.find(item.id);
            if (it == prefs.seen.end() || !it->second) shown.push_back(std::move(item));
        }
        answer.ads = std::move(shown);
        return Outcome::value(writeJSON(newsJSON(answer)));
    });

    routes.api("/api/adseen", [&host](const Request& request) {
        auto body = readBody(request);
        if (!body) return Outcome::error(std::string(kBadRequest));
        std::string id;
        if (!body->value.is_null()) {
            if (!body->value.is_object() || !memberText(body->value, "id", id))
                return Outcome::error(std::string(kBadRequest));
        }
        // Held from load to save, so that two requests cannot each load the old preferences and
        // lose the other's mark.
        std::lock_guard lock(host.prefsLock);
        Prefs prefs = loadPrefs(host);
        // An empty ID, or one of 80 bytes or more, is not recorded, yet the request still
        // succeeds.
        if (!id.empty() && id.size() < 80) prefs.seen[id] = true;
        if (auto failure = savePrefs(host, prefs)) return Outcome::error(*failure);
        return Outcome::nothing();
    });

    // The footer's link to the maker's site, opened in the default browser.
    routes.page("/gosite", [&host](const Request&) {
        // The address comes from the settings and not from the request, so a caller cannot choose
        // what opens.
        desktop::openBrowser(host.settings.siteURL);
        return PageAnswer::noContent();
    });
}

}  // namespace qelvorastimba
