// "/api/news" and "/api/adseen" over real HTTP on a live server, with the site channel
// pointed at a loopback HTTPS site and the preferences in a temporary home.
#include <gtest/gtest.h>

#include <list>
#include <set>

#include "desktop/desktop.hpp"
#include "json.hpp"
#include "news/fetch.hpp"
#include "news_site.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using testing::SiteAnswer;
using testing::TestSite;
using namespace std::chrono_literals;

// The tests register answers and count requests under these paths on the fixture's site.
const std::string kVersionPath = "/apps/merz-tolvan/version.json";
const std::string kAdsPath = "/apps/merz-tolvan/ads.json";

// Members are destroyed in reverse order, so the server goes first, while the site it asks and the
// home it writes to still exist. Keep server last.
struct NewsRoutes : ::testing::Test {
    qvtest::TempHome home;
    TestSite site;
    std::unique_ptr<qvtest::LiveServer> server;

    // Starting is a separate step so that a test can prepare the site and choose the time limit
    // first. The lambda refers to timeout by reference, so it may only run before start returns.
    void start(std::chrono::milliseconds timeout = 8000ms) {
        server = std::make_unique<qvtest::LiveServer>([&](Settings& s) {
            s.siteURL = site.baseURL();
            s.siteCAFile = TestSite::caFile();
            s.siteTimeout = timeout;
        });
    }

    // The checks are EXPECT and not ASSERT because ASSERT needs a function that returns void. A
    // body that is not JSON throws in parse and fails the test there.
    json news() {
        auto reply = qvtest::api(*server, "/api/news", "", "GET");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
        return json::parse(reply.body);
    }

    std::vector<std::string> shownIDs() {
        std::vector<std::string> ids;
        // The answer needs a name of its own: looping directly over news()["ads"] would walk
        // through a temporary that is already destroyed. Reading the ID as a string also throws if
        // the route ever answers a number.
        json answer = news();
        for (const auto& ad : answer["ads"]) ids.push_back(ad["id"].get<std::string>());
        return ids;
    }

    qvtest::Reply adseen(const std::string& body) { return qvtest::api(*server, "/api/adseen", body); }

    // Tests compare this text whole, so they also pin the indentation and the order of the fields
    // in the kept file.
    std::string prefsText() { return qvtest::readText(home.config / "Qelvorastimba" / "prefs.json"); }
};

// Closed announcements are left out as each answer is made, not when the site is read: the list
// shrinks from three to none while the site is asked just once.
TEST_F(NewsRoutes, AnswersTheNewsAndLeavesOutClosedAnnouncements) {
    site.set(kVersionPath, SiteAnswer::json(R"({"version":"1.1.0","url":"https://dl.example/","notes":"<new>"})"));
    site.set(kAdsPath, SiteAnswer::json(R"({"ads":[{"id":7,"title":"first","link":"https://a.example/",)"
                                        R"("linkText":"open"},{"title":"A","text":"B"},{"id":"c","text":"third"}]})"));
    start();

    auto reply = qvtest::api(*server, "/api/news", "", "GET");
    ASSERT_EQ(reply.status, 200);
    // The number 7 becomes the string "7", and linkText is answered as label. An empty text is
    // still written, but a missing title, link or label is left out. The body ends with a line
    // break.
    EXPECT_EQ(reply.body,
              R"({"latest":"1.1.0","url":"https://dl.example/","notes":"\u003cnew\u003e","newer":true,"ads":[)"
              R"({"id":"7","title":"first","text":"","link":"https://a.example/","label":"open"},)"
              R"({"id":"A|B","title":"A","text":"B"},{"id":"c","text":"third"}]})"
              "\n");

    EXPECT_EQ(adseen(R"({"id":"7"})").body, "{\"ok\":true}\n");
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"A|B", "c"}));
    // An ID made from the title and the text is stored as it is shown.
    EXPECT_EQ(adseen(R"({"id":"A|B"})").status, 200);
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(adseen(R"({"id":"c"})").status, 200);
    EXPECT_EQ(news()["ads"], json::array());
    EXPECT_EQ(prefsText(),
              "{\n \"accepted\": false,\n \"seen\": {\n  \"7\": true,\n  \"A|B\": true,\n  \"c\": true\n }\n}");
    // Everything after the first fetch came from memory.
    EXPECT_EQ(site.hits(kVersionPath), 1);
    EXPECT_EQ(site.hits(kAdsPath), 1);
}

std::string fixture(const std::string& name) {
    return qvtest::readText(qvtest::sourceDir() / "host/tests/fixtures/news" / name);
}

TEST_F(NewsRoutes, PassesTheSitesHebrewThroughUnchanged) {
    site.set(kVersionPath, SiteAnswer::json(fixture("version.json")));
    site.set(kAdsPath, SiteAnswer::json(fixture("ads.json")));
    start();
    // Comparing parsed values leaves the order of members and the escaping aside. The third
    // announcement keeps its label although it has no link, and "until" is passed on to the page.
    json expected = json::parse(R"({
        "latest": "1.0.2",
        "url": "https://qelvorastimba.example/download/",
        "notes": "חפיסות חדשות ותיקון בהדפסת הכרטיסים",
        "newer": true,
        "ads": [
            {"id": "winter-2026", "title": "ערב משחקים לחנוכה", "text": "חפיסת מילים מוכנה לחג, להורדה חינם.",
             "link": "https://qelvorastimba.example/hanukkah/", "label": "לחפיסה", "until": "2099-12-31"},
            {"id": "1e+06", "text": "טיפ: אפשר לשמור משחק כקובץ ולשלוח אותו למארגן אחר."},
            {"id": "plain-link", "title": "קישור לא מאובטח", "text": "הכפתור לא יוצג.", "label": "לאתר"}
        ]
    })");
    EXPECT_EQ(news(), expected);
    // The ID has to come back spelled as it was shown; "1000000" would be a different string and
    // would close nothing.
    EXPECT_EQ(adseen(R"({"id":"1e+06"})").status, 200);
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"winter-2026", "plain-link"}));
}

// An ID outside the range is not an error for the sender: the route answers 200 and stores
// nothing. The version file is not registered here, which does not keep the announcements from
// being shown.
TEST_F(NewsRoutes, StoresOnlyIDsOfOneTo79Bytes) {
    std::string id79(79, 'x'), id80(80, 'y');
    site.set(kAdsPath,
             SiteAnswer::json(json{{"ads", {{{"id", id79}, {"text", "a"}}, {{"id", id80}, {"text", "b"}}}}}.dump()));
    start();

    auto empty = adseen(R"({"id":""})");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "{\"ok\":true}\n");
    EXPECT_EQ(prefsText(), "{\n \"accepted\": false\n}");  // saved, with nothing added
    // A missing ID and a null one both read as the empty string, so they end the same way as the
    // request above.
    EXPECT_EQ(adseen("{}").status, 200);
    EXPECT_EQ(adseen(R"({"id":null})").status, 200);
    EXPECT_EQ(prefsText(), "{\n \"accepted\": false\n}");

    EXPECT_EQ(adseen(json{{"id", id79}}.dump()).status, 200);
    EXPECT_EQ(adseen(json{{"id", id80}}.dump()).status, 200);
    EXPECT_EQ(prefsText(), "{\n \"accepted\": false,\n \"seen\": {\n  \"" + id79 + "\": true\n }\n}");
    // Only the 79-byte ID was stored, so the 80-byte one stays in the list even after its closing
    // was answered with 200.
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{id80}));  // the long one comes back
}

// A number is refused here although the site may use one as an ID: the page is given IDs as
// strings and must send them back as strings.
TEST_F(NewsRoutes, RefusesARequestThatIsNotAnIDRecord) {
    start();
    for (const char* body : {"", "not json", R"({"id":5})", R"({"id":["a"]})", "[1]", "\"id\"", R"({"id":"cut)"}) {
        auto reply = adseen(body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(json::parse(reply.body), json({{"error", std::string(kBadRequest)}})) << body;
    }
    // An empty ID still saves the file, but a refused request must end before the preferences are
    // written at all.
    EXPECT_FALSE(std::filesystem::exists(home.config / "Qelvorastimba" / "prefs.json"));
}

TEST_F(NewsRoutes, KeepsTheTermsFlagWhenClosingAnAnnouncement) {
    start();
    EXPECT_EQ(qvtest::api(*server, "/api/accept").status, 200);
    EXPECT_EQ(adseen(R"({"id":"x"})").status, 200);
    EXPECT_EQ(prefsText(), "{\n \"accepted\": true,\n \"seen\": {\n  \"x\": true\n }\n}");
}

// The terms flag and the closed announcements share one file, changed by reading it whole
// and writing it back: changes that meet wait for each other, whichever route makes them.
TEST_F(NewsRoutes, AcceptsAndClosingsAtTheSameMomentAllTakeEffect) {
    start();
    // Each sender makes three changes, so 72 of them compete for the file. If two read the same
    // state, the later write would drop the other's ID, and the check at the end would miss it.
    constexpr int kSenders = 24;
    std::list<qvtest::TestThread> senders;
    for (int i = 0; i < kSenders; ++i) {
        // i is captured by value because the loop changes it while the threads run.
        senders.emplace_back([this, i] {
            EXPECT_EQ(qvtest::api(*server, "/api/accept").status, 200);
            EXPECT_EQ(adseen(json{{"id", "ad-" + std::to_string(i)}}.dump()).status, 200);
            EXPECT_EQ(qvtest::api(*server, "/api/accept").status, 200);
        });
    }
    qvtest::joinAll(senders, 60s, "the accepts and closings");
    // The file is read only after the senders are joined; before that it could lack changes still
    // under way.
    json prefs = json::parse(prefsText());
    EXPECT_EQ(prefs["accepted"], true);
    std::set<std::string> seen;
    for (const auto& [id, flag] : prefs["seen"].items()) seen.insert(id);
    for (int i = 0; i < kSenders; ++i) EXPECT_EQ(seen.count("ad-" + std::to_string(i)), 1u) << "ad-" << i;
}

TEST_F(NewsRoutes, ASiteThatDoesNotAnswerShowsAsAnErrorFlag) {
    SiteAnswer silent;
    silent.kind = SiteAnswer::Kind::Silent;
    site.set(kVersionPath, silent);
    site.set(kAdsPath, silent);
    start(300ms);

    // Within the time limits, long before the silent site would answer (an hour).
    auto started = std::chrono::steady_clock::now();
    auto first = qvtest::api(*server, "/api/news", "", "GET");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "{\"latest\":\"\",\"url\":\"\",\"newer\":false,\"ads\":[],\"error\":true}\n");

    // Within the cache time the failure is answered again without asking the site.
    site.set(kVersionPath, SiteAnswer::json(R"({"version":"2.0.0"})"));
    auto second = qvtest::api(*server, "/api/news", "", "GET");
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(site.hits(kVersionPath), 1);
    EXPECT_EQ(site.hits(kAdsPath), 1);
}

TEST_F(NewsRoutes, NeedsTheToken) {
    start();
    // Unlike the api helper used elsewhere, this plain request carries no token. The zero hits
    // below show that it is turned away before the site is asked.
    auto reply = qvtest::request(server->port(), "GET", "/api/news");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(site.hits(kVersionPath), 0);
}

// Plain http is allowed for loopback addresses, which is how tests reach local servers.
TEST_F(NewsRoutes, PlainHttpReachesALoopbackServer) {
    start();
    std::string base = "http://127.0.0.1:" + std::to_string(server->port());
    auto ping = desktop::httpGet(base + "/api/ping", {{"X-Token", server->token()}}, 8000ms, 1024, "");
    EXPECT_TRUE(ping.ok) << ping.error;
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, "{\"ok\":true}\n");

    // The body is 12 bytes and the limit 4, so what remains is the brace, the quote and the
    // letters "ok".
    auto small = desktop::httpGet(base + "/api/ping", {{"X-Token", server->token()}}, 8000ms, 4, "");
    EXPECT_FALSE(small.ok);
    EXPECT_TRUE(small.cut);
    EXPECT_EQ(small.body, "{\"ok");
}

}  // namespace
}  // namespace qelvorastimba
