// The site channel against a real HTTPS server on loopback: fetching one file, the limits
// on time and size, certificates, and the news that fetchNews builds and keeps.
#include <gtest/gtest.h>

#include <ctime>
#include <list>
#include <thread>

#include "desktop/desktop.hpp"
#include "news/fetch.hpp"
#include "news_site.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using testing::SiteAnswer;
using testing::TestSite;
using namespace std::chrono_literals;

// Both paths begin with a slash because the test site registers and counts requests under absolute
// paths, while baseURL() ends in a slash and takes names without one.
const std::string kVersionPath = "/apps/merz-tolvan/version.json";
const std::string kAdsPath = "/apps/merz-tolvan/ads.json";

// Points the host's site channel at the test site.
void aim(Host& host, const TestSite& site, std::chrono::milliseconds timeout = 8000ms) {
    // A test that wants a different authority or cache time changes the settings after this call,
    // since the CA file set here would otherwise overwrite its choice.
    host.settings.siteURL = site.baseURL();
    host.settings.siteCAFile = TestSite::caFile();
    host.settings.siteTimeout = timeout;
}

// A date `days` away from today, in local time, as yyyy-mm-dd.
std::string dayFromToday(int days) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The day may leave the month's range here, and mktime carries it over: the 31st plus 1
    // becomes the 1st of the next month, and the 1st minus 1 the last day of the month before.
    local.tm_mday += days;
    // Noon keeps the date steady when a clock change lies between today and the target day; an
    // hour added or taken near midnight could land on the neighbouring date.
    local.tm_hour = 12;
    // A negative flag makes mktime work out for itself whether summer time holds on the new day,
    // instead of carrying over today's answer.
    local.tm_isdst = -1;
    std::mktime(&local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

// An answer with the given status whose body is still a good version record. A reader that
// overlooked the status would therefore come back with 9.9.9 instead of failing, and the tests
// would notice.
SiteAnswer status(int code, std::vector<std::pair<std::string, std::string>> headers = {}) {
    SiteAnswer answer;
    answer.status = code;
    answer.body = R"({"version":"9.9.9"})";
    answer.headers = std::move(headers);
    return answer;
}

// The text after the closing brace is not JSON, so this passes only if reading stops at the end of
// the first value.
TEST(NewsGetJSON, ReadsTheFirstValueWithoutCaching) {
    TestSite site;
    site.set("/v.json", SiteAnswer::json(R"({"version":"1.2.3"} and then anything at all)"));
    Host host;
    aim(host, site);
    auto value = getJSON(host, site.baseURL() + "v.json");
    ASSERT_FALSE(value.failed()) << value.error();
    EXPECT_EQ(value.value(), json::parse(R"({"version":"1.2.3"})"));
    auto headers = site.lastHeaders();
    EXPECT_EQ(headers["cache-control"], "no-cache");
    EXPECT_EQ(headers["host"], site.baseURL().substr(8, site.baseURL().size() - 9));
}

// Each path fails for one reason of its own. The redirects and the 500 carry valid JSON and fail
// by status; the HTML, empty and cut bodies come with a good status and fail as JSON. "missing" is
// never registered, so the site answers 404.
TEST(NewsGetJSON, FailsOnEverythingButStatus200WithJSON) {
    TestSite site;
    std::string loop = site.baseURL() + "loop";
    site.set("/loop", status(302, {{"Location", loop}}));
    // The target of this redirect is a file that would be read without trouble, so following it
    // would turn the failure into a success and raise the hit count of /v.json above 0.
    site.set("/moved", status(301, {{"Location", site.baseURL() + "v.json"}}));
    site.set("/v.json", SiteAnswer::json(R"({"version":"1.2.3"})"));
    site.set("/error", status(500));
    site.set("/html", SiteAnswer::json("<html><body>Welcome</body></html>"));
    site.set("/empty", SiteAnswer::json(""));
    site.set("/cut", SiteAnswer::json(R"({"version":"1.2)"));
    Host host;
    aim(host, site);

    for (const char* path : {"loop", "moved", "error", "missing", "html", "empty", "cut"})
        EXPECT_TRUE(getJSON(host, site.baseURL() + path).failed()) << path;
    EXPECT_EQ(site.hits("/loop"), 1);  // redirects are not followed
    EXPECT_EQ(site.hits("/v.json"), 0);
}

// The limit applies to the bytes read, not to the value. A body that runs past it is cut, and the
// outcome then depends on whether a whole first value lies within the part that was read.
TEST(NewsGetJSON, ReadsAtMostOneMebibyte) {
    TestSite site;
    SiteAnswer flood;
    flood.kind = SiteAnswer::Kind::Flood;
    flood.floodBytes = 10 * 1024 * 1024;
    site.set("/flood", flood);
    // A first value that is complete within the limit still counts.
    site.set("/padded", SiteAnswer::json(R"({"version":"2.0.0"})" + std::string(3 * 1024 * 1024, ' ')));
    // A single text one byte longer than the limit does not.
    site.set("/long", SiteAnswer::json("\"" + std::string(kSiteBodyLimit, 'x') + "\""));
    // Two quotes and kSiteBodyLimit - 2 letters make exactly kSiteBodyLimit bytes, so a body that
    // just fills the limit must still be read whole.
    site.set("/fits", SiteAnswer::json("\"" + std::string(kSiteBodyLimit - 2, 'x') + "\""));
    Host host;
    aim(host, site);

    EXPECT_TRUE(getJSON(host, site.baseURL() + "flood").failed());
    EXPECT_TRUE(getJSON(host, site.baseURL() + "long").failed());
    // The value takes 19 bytes and the 3 MiB of spaces behind it are cut off, which must not count
    // as a failure here.
    auto padded = getJSON(host, site.baseURL() + "padded");
    ASSERT_FALSE(padded.failed()) << padded.error();
    EXPECT_EQ(padded.value(), json::parse(R"({"version":"2.0.0"})"));
    auto fits = getJSON(host, site.baseURL() + "fits");
    ASSERT_FALSE(fits.failed()) << fits.error();
    EXPECT_EQ(fits.value().get_ref<const std::string&>().size(), kSiteBodyLimit - 2);

    // One level down the rule is stricter: httpGet reports a cut body as not ok even with status
    // 200, but still hands over the bytes up to the limit and sets cut, so a caller can tell this
    // from a broken connection.
    auto raw = desktop::httpGet(site.baseURL() + "flood", {}, 8000ms, kSiteBodyLimit, TestSite::caFile());
    EXPECT_FALSE(raw.ok);
    EXPECT_TRUE(raw.cut);
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.body.size(), kSiteBodyLimit);
}

TEST(NewsGetJSON, VerifiesTheCertificate) {
    // cert is what the site presents; trustTestAuthority says whether the host is given the test
    // authority's file. Only the right certificate together with the right authority works.
    struct Case {
        TestSite::Cert cert;
        bool trustTestAuthority;
        bool works;
    };
    const Case cases[] = {
        {TestSite::Cert::Good, true, true},
        {TestSite::Cert::Good, false, false},  // the system's store does not know the test authority
        {TestSite::Cert::Untrusted, true, false},
        {TestSite::Cert::WrongName, true, false},
    };
    for (const auto& c : cases) {
        TestSite site(c.cert);
        site.set("/v.json", SiteAnswer::json(R"({"version":"1.2.3"})"));
        Host host;
        aim(host, site);
        // This must come after aim, which sets the file. With an empty path the system's own store
        // decides.
        if (!c.trustTestAuthority) host.settings.siteCAFile.clear();
        EXPECT_EQ(!getJSON(host, site.baseURL() + "v.json").failed(), c.works)
            << static_cast<int>(c.cert) << " " << c.trustTestAuthority;
        // Zero hits show that the connection ends during the handshake, before a request reaches
        // the site. Checking the certificate after sending would fail here even though getJSON
        // reported an error.
        EXPECT_EQ(site.hits("/v.json"), c.works ? 1 : 0);
    }

    TestSite site;
    Host host;
    aim(host, site);
    host.settings.siteCAFile = "/nonexistent/ca.pem";
    EXPECT_TRUE(getJSON(host, site.baseURL() + "v.json").failed());
}

// Two ways to be slow: a site that sends nothing, and one that keeps sending. A limit on single
// reads would catch the first but not the second, because each new piece would start it afresh.
TEST(NewsGetJSON, TheTimeLimitCoversTheWholeExchange) {
    TestSite site;
    SiteAnswer silent;
    silent.kind = SiteAnswer::Kind::Silent;
    site.set("/silent", silent);
    // Every single read succeeds quickly; only the whole exchange is too slow (a minute).
    SiteAnswer trickle;
    trickle.kind = SiteAnswer::Kind::Trickle;
    // The body comes to 3030 bytes; with 20 ms between them that is about 60 s, well beyond the 20
    // s the test allows.
    trickle.body = R"({"version":"1.2.3","notes":")" + std::string(3000, 'n') + "\"}";
    trickle.pause = 20ms;
    site.set("/trickle", trickle);
    Host host;
    aim(host, site, 400ms);

    // Both end at the limit, far sooner than either exchange would.
    for (const char* path : {"silent", "trickle"}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(getJSON(host, site.baseURL() + path).failed()) << path;
        // The bound is far above the 400 ms limit so that a busy machine does not fail the test,
        // yet far below the minute the trickle would need.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << path;
    }
}

TEST(NewsHttpGet, RefusesAddressesItMustNotAsk) {
    // The https entries each break one rule: a user name in the address, a space, a line break
    // that would start a header of its own, a port above 65535, and an empty host.
    const char* refused[] = {
        "http://10.0.0.1/version.json",      // plain http off loopback
        "http://127.evil.com/version.json",  // a name, though it begins like a loopback address
        "ftp://127.0.0.1/version.json",
        "https://user@127.0.0.1:1/x",
        "https://127.0.0.1:1/a b",
        "https://127.0.0.1:1/a\r\nX-Injected: 1",
        "https://127.0.0.1:99999/",
        "https:///nohost",
        "not an address",
    };
    // Refused before any lookup or connection: at once, nowhere near the time limit.
    for (const char* url : refused) {
        auto start = std::chrono::steady_clock::now();
        // The time limit is 60 s on purpose: a refusal within 20 s cannot be a timeout in
        // disguise.
        auto result = desktop::httpGet(url, {}, 60000ms, 1024, "");
        EXPECT_FALSE(result.ok) << url;
        EXPECT_FALSE(result.error.empty()) << url;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << url;
    }

    // The default site address is a reserved name: no lookup leaves the machine for it.
    for (const char* url : {"https://qelvorastimba.example/apps/x", "https://a.b.TEST./", "https://x.invalid/"}) {
        auto result = desktop::httpGet(url, {}, 8000ms, 1024, "");
        EXPECT_FALSE(result.ok) << url;
        // A failed lookup would also give an error, so the word in the message is what proves that
        // the name was refused beforehand.
        EXPECT_NE(result.error.find("reserved"), std::string::npos) << url << ": " << result.error;
    }
    Host defaults;
    EXPECT_TRUE(newsChannel(defaults).fetchNews().error);
}

// An announcement is shown through its "until" day: today's stays, yesterday's goes, and one
// without a date stays. The one without an ID gets title and text joined by a bar, "A|B". Members
// the host does not know, such as "x", are ignored.
TEST(NewsFetch, BuildsTheNewsFromBothFiles) {
    TestSite site;
    site.set(kVersionPath,
             SiteAnswer::json(R"({"version":"1.2.0","url":"https://dl.example/get","notes":"new cards","x":1})"));
    site.set(kAdsPath, SiteAnswer::json(R"({"ads":[
        {"id":"today","title":"last day","until":")" +
                                        dayFromToday(0) + R"("},
        {"id":"yesterday","title":"over","until":")" +
                                        dayFromToday(-1) + R"("},
        {"id":"tomorrow","body":"still on","until":")" +
                                        dayFromToday(1) + R"("},
        {"title":"A","text":"B"}
    ]})"));
    Host host;
    aim(host, site);
    newsChannel channel(host);
    news got = channel.fetchNews();

    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.latest, "1.2.0");
    EXPECT_EQ(got.url, "https://dl.example/get");
    EXPECT_EQ(got.notes, "new cards");
    // Together with the other tests this brackets the host's own version: 1.0.0 is not newer than
    // it, 1.0.1 and 1.2.0 are. Raising that version means changing these numbers too.
    EXPECT_TRUE(got.newer);
    std::vector<std::string> ids;
    for (const auto& ad : got.ads) ids.push_back(ad.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"today", "tomorrow", "A|B"}));
}

TEST(NewsFetch, FallsBackToTheSiteForADownloadAddressThatIsNotHttps) {
    for (const char* url : {"http://dl.example/get", "https:/", "", "HTTPS://dl.example/"}) {
        TestSite site;
        site.set(kVersionPath, SiteAnswer::json(json{{"version", "1.0.0"}, {"url", url}}.dump()));
        Host host;
        aim(host, site);
        news got = newsChannel(host).fetchNews();
        EXPECT_FALSE(got.error) << url;
        EXPECT_FALSE(got.newer) << url;
        EXPECT_EQ(got.url, site.baseURL()) << url;
    }
}

TEST(NewsFetch, AFailedVersionFileStillShowsTheAnnouncements) {
    struct Case {
        const char* name;
        SiteAnswer version;
    };
    const Case cases[] = {
        {"missing", status(404)},
        {"garbage", SiteAnswer::json("Service Unavailable")},
        {"wrong type", SiteAnswer::json(R"({"version":2})")},
        {"not an object", SiteAnswer::json(R"(["1.2.0"])")},
    };
    for (const auto& c : cases) {
        TestSite site;
        site.set(kVersionPath, c.version);
        // A single record in place of an "ads" list counts as a list of one.
        site.set(kAdsPath, SiteAnswer::json(R"({"id":"one","text":"a single record"})"));
        Host host;
        aim(host, site);
        news got = newsChannel(host).fetchNews();
        EXPECT_TRUE(got.error) << c.name;
        EXPECT_EQ(got.latest, "") << c.name;
        // The fallback to the site's address belongs to a version file that was read; when it
        // fails, the address stays empty along with the version.
        EXPECT_EQ(got.url, "") << c.name;
        EXPECT_FALSE(got.newer) << c.name;
        ASSERT_EQ(got.ads.size(), 1u) << c.name;
        EXPECT_EQ(got.ads[0].id, "one");
    }
}

TEST(NewsFetch, AFailedAnnouncementsFileLeavesTheVersionAlone) {
    TestSite site;
    site.set(kVersionPath, SiteAnswer::json(R"({"version":"1.0.1"})"));
    // The list and the outer object are never closed, so the file holds no whole value and none of
    // its announcements are used, not even the complete first one. The error flag speaks for the
    // version file only.
    site.set(kAdsPath, SiteAnswer::json(R"({"ads":[{"title":"x"})"));
    Host host;
    aim(host, site);
    news got = newsChannel(host).fetchNews();
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.newer);
    EXPECT_TRUE(got.ads.empty());
}

// What was fetched is kept in the channel object, so a test of the cache has to ask the same
// channel twice; a new newsChannel starts with nothing kept.
TEST(NewsFetch, KeepsTheResultAndAFailureForTheCacheTime) {
    TestSite site;
    site.set(kVersionPath, SiteAnswer::json(R"({"version":"1.1.0"})"));
    site.set(kAdsPath, SiteAnswer::json(R"({"ads":[{"id":"a","title":"A"}]})"));
    Host host;
    aim(host, site);
    newsChannel channel(host);
    auto first = newsJSON(channel.fetchNews());
    // The site now offers another version. The second call would show it if it asked again, so
    // equal results mean the kept news was used.
    site.set(kVersionPath, SiteAnswer::json(R"({"version":"2.0.0"})"));
    auto second = newsJSON(channel.fetchNews());
    EXPECT_EQ(first, second);
    EXPECT_EQ(site.hits(kVersionPath), 1);
    EXPECT_EQ(site.hits(kAdsPath), 1);

    TestSite failing;  // answers 404 to everything
    Host failingHost;
    aim(failingHost, failing);
    newsChannel failingChannel(failingHost);
    EXPECT_TRUE(failingChannel.fetchNews().error);
    // The site has recovered, but the failure is kept as long as a success would be, which spares
    // an ailing site from a request on each call.
    failing.set(kVersionPath, SiteAnswer::json(R"({"version":"2.0.0"})"));
    EXPECT_TRUE(failingChannel.fetchNews().error);
    EXPECT_EQ(failing.hits(kVersionPath), 1);
    EXPECT_EQ(failing.hits(kAdsPath), 1);

    // Once the cache time has passed the site is asked again.
    Host shortHost;
    aim(shortHost, failing);
    // Zero minutes means the kept news is already out of date at the next call.
    shortHost.settings.newsCacheFor = std::chrono::minutes(0);
    newsChannel shortChannel(shortHost);
    shortChannel.fetchNews();
    news again = shortChannel.fetchNews();
    EXPECT_FALSE(again.error);
    EXPECT_EQ(again.latest, "2.0.0");
    // Replacing an answer does not reset the count: one request came from failingChannel and two
    // from shortChannel, which makes 3.
    EXPECT_EQ(failing.hits(kVersionPath), 3);
}

// The slow answer gives the second caller time to arrive while the first is still fetching. Should
// it arrive later, it gets the kept news, so one hit is right in either case.
TEST(NewsFetch, ASecondCallerWaitsForTheFetchInProgress) {
    TestSite site;
    SiteAnswer slow;
    slow.kind = SiteAnswer::Kind::Trickle;
    slow.body = R"({"version":"1.0.5"})";
    slow.pause = 10ms;
    site.set(kVersionPath, slow);
    Host host;
    aim(host, site);
    newsChannel channel(host);
    news a, b;
    std::list<qvtest::TestThread> callers;
    callers.emplace_back([&] { a = channel.fetchNews(); });
    callers.emplace_back([&] { b = channel.fetchNews(); });
    // a and b are written by the two threads and may be read only after both have been joined.
    qvtest::joinAll(callers, std::chrono::seconds(60), "two callers of one slow fetch");
    EXPECT_EQ(site.hits(kVersionPath), 1);
    EXPECT_EQ(a.latest, "1.0.5");
    EXPECT_EQ(newsJSON(a), newsJSON(b));
}

TEST(NewsFetch, ABadSiteGivesAnErrorFlagWithinTheLimits) {
    SiteAnswer silent;
    silent.kind = SiteAnswer::Kind::Silent;
    SiteAnswer flood;
    flood.kind = SiteAnswer::Kind::Flood;
    flood.floodBytes = 10 * 1024 * 1024;
    struct Case {
        const char* name;
        TestSite::Cert cert;
        SiteAnswer answer;
    };
    const Case cases[] = {
        {"slow", TestSite::Cert::Good, silent},
        {"huge", TestSite::Cert::Good, flood},
        {"garbage", TestSite::Cert::Good, SiteAnswer::json("\x89PNG\r\n\x1a\n")},
        {"redirect loop", TestSite::Cert::Good, status(302, {{"Location", "/apps/merz-tolvan/version.json"}})},
        {"untrusted certificate", TestSite::Cert::Untrusted, SiteAnswer::json(R"({"version":"3.0.0"})")},
        {"certificate for another name", TestSite::Cert::WrongName, SiteAnswer::json(R"({"version":"3.0.0"})")},
    };
    for (const auto& c : cases) {
        TestSite site(c.cert);
        site.set(kVersionPath, c.answer);
        // Both files get the same bad answer, so neither can contribute anything and the whole
        // record can be compared as one text.
        site.set(kAdsPath, c.answer);
        Host host;
        aim(host, site, 500ms);
        // Within the time limits, however the site answers (a silent one would hold on for an
        // hour).
        auto start = std::chrono::steady_clock::now();
        news got = newsChannel(host).fetchNews();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
        // The empty fields latest and url are written all the same, while notes is left out when
        // empty.
        EXPECT_EQ(newsJSON(got), R"({"latest":"","url":"","newer":false,"ads":[],"error":true})") << c.name;
    }
}

TEST(NewsFetch, AnUnreachableSiteGivesAnErrorFlag) {
    std::string closedPort;
    {
        // The inner scope ends the site and keeps its address, which leaves a well-formed URL with
        // no server behind it.
        TestSite gone;
        closedPort = gone.baseURL();
    }
    Host host;
    host.settings.siteURL = closedPort;
    host.settings.siteCAFile = TestSite::caFile();
    news got = newsChannel(host).fetchNews();
    EXPECT_TRUE(got.error);
    EXPECT_TRUE(got.ads.empty());
}

}  // namespace
}  // namespace qelvorastimba
