// The site channel's pure parts: version comparison, announcement IDs, reading the
// announcements file, choosing what to show, and the answer's JSON layout.
#include <gtest/gtest.h>

#include "news/fetch.hpp"
#include "news/records.hpp"

namespace qelvorastimba {
namespace {

// newerThan(a, b) is strict: equal versions give false, whichever way they are written.
TEST(NewsVersions, ComparesLeadingDigitsOfThreePieces) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // Missing pieces count 0, so "1.0" equals "1.0.0" and "2" beats it. "1..1" reads as 1, 0, 1.
    // "1.2rc3.0" reads as 1, 2, 0, because the digits after "rc" are not leading ones. The
    // 23-digit piece is too large for 64 bits and must still compare as the greater.
    const Case cases[] = {
        {"1.0.1", "1.0.0", true},      {"1.0", "1.0.0", false},
        {"2", "1.0.0", true},          {"1.0.0.9", "1.0.0", false},  // a fourth piece never counts
        {"1.0.1-beta", "1.0.0", true}, {"v2.0.0", "1.0.0", false},   // no leading digit: 0
        {"1.0.0", "1.0.0", false},     {"1.0.0", "1.0.1", false},
        {"1.10.0", "1.9.0", true},  // numbers, not text
        {"1.9.0", "1.10.0", false},    {"01.0.0", "1.0.0", false},
        {"", "1.0.0", false},          {"1..1", "1.0.0", true},  // an empty piece counts 0
        {"1.0.0", "", true},           {"99999999999999999999999.0.0", "1.0.0", true},
        {"1.2rc3.0", "1.2.0", false},
    };
    // Each row fails on this same line, so the message names the pair.
    for (const auto& c : cases) EXPECT_EQ(newerThan(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(NewsIDs, WritesEveryKindOfValueAsText) {
    struct Case {
        const char* jsonText;
        const char* id;
    };
    // Strings lose the white space around them, including U+00A0, U+3000 and U+2003. Null, lists
    // and objects give an empty ID. Numbers switch to exponent form from a million up and below
    // 0.0001: 999999 stays as it is, 1000000 becomes "1e+06" and 0.00001 becomes "1e-05". The
    // largest unsigned 64-bit integer comes out rounded to a double.
    const Case cases[] = {
        {R"("spring-sale")", "spring-sale"},
        {R"("  padded \n")", "padded"},
        {"\"\\u00a0\\u3000wide spaces\\u2003\"", "wide spaces"},
        {R"("   ")", ""},
        {"true", "true"},
        {"false", "false"},
        {"null", ""},
        {"0", "0"},
        {"7", "7"},
        {"-42", "-42"},
        {"1.5", "1.5"},
        {"0.1", "0.1"},
        {"100000", "100000"},
        {"999999", "999999"},
        {"123456.7", "123456.7"},
        {"1000000", "1e+06"},
        {"1234567", "1.234567e+06"},
        {"0.0001", "0.0001"},
        {"0.00012", "0.00012"},
        {"0.00001", "1e-05"},
        {"1e21", "1e+21"},
        {"1e100", "1e+100"},
        {"-2500000", "-2.5e+06"},
        {"18446744073709551615", "1.8446744073709552e+19"},
        {"3.0", "3"},
        {R"([1,2])", ""},
        {R"({"a":1})", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(idText(json::parse(c.jsonText)), c.id) << c.jsonText;
}

// A refused record is reported as a failure, yet the test goes on with whatever `out` holds, as
// EXPECT_TRUE does not return.
centralAd record(const char* jsonText) {
    centralAd out;
    EXPECT_TRUE(readCentralAd(json::parse(jsonText), out)) << jsonText;
    return out;
}

TEST(NewsAds, MapsTheSiteRecordToTheAnswersForm) {
    // With both spellings present, `body` wins over `text` and `linkText` over `label`. The number
    // 12 becomes the text "12".
    auto both = record(R"({"id":12,"title":"T","body":"from body","text":"from text","link":"https://x.example/",
                           "linkText":"from linkText","label":"from label","until":"2030-01-01"})")
                    .ad();
    EXPECT_EQ(both.id, "12");
    EXPECT_EQ(both.title, "T");
    EXPECT_EQ(both.text, "from body");
    EXPECT_EQ(both.link, "https://x.example/");
    EXPECT_EQ(both.label, "from linkText");
    EXPECT_EQ(both.until, "2030-01-01");

    // An empty string counts as missing, so the second spelling is used.
    auto fallbacks = record(R"({"body":"","text":"from text","linkText":"","label":"from label"})").ad();
    EXPECT_EQ(fallbacks.text, "from text");
    EXPECT_EQ(fallbacks.label, "from label");
    EXPECT_EQ(fallbacks.id, "");

    // Null reads like an absent member, and unknown members are ignored whatever their type.
    auto nulls = record(R"({"id":null,"title":null,"text":"x","extra":[1,{"y":2}]})").ad();
    EXPECT_EQ(nulls.id, "");
    EXPECT_EQ(nulls.title, "");
}

// One known member of the wrong type refuses the record, as does a top level that is text or a
// list. A bare null is accepted as an empty record.
TEST(NewsAds, RefusesRecordsOfTheWrongShape) {
    centralAd out;
    EXPECT_FALSE(readCentralAd(json::parse(R"({"title":5})"), out));
    EXPECT_FALSE(readCentralAd(json::parse(R"({"until":["2030-01-01"]})"), out));
    EXPECT_FALSE(readCentralAd(json::parse(R"("just text")"), out));
    EXPECT_FALSE(readCentralAd(json::parse(R"([{"title":"a"}])"), out));
    EXPECT_TRUE(readCentralAd(json::parse("null"), out));
}

// Takes the same path as a downloaded file: parse, read the records, then choose. The fixed
// `today` keeps the `until` cases independent of the clock.
std::vector<newsAd> shown(const char* file, const std::string& today = "2026-06-15") {
    return showableAds(readCentralAds(json::parse(file)), today);
}

TEST(NewsAds, ReadsTheFileAsAListOrAsOneRecord) {
    auto list = shown(R"({"ads":[{"id":"a","title":"A"},{"id":"b","text":"B"}]})");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "a");
    EXPECT_EQ(list[1].id, "b");

    auto single = shown(R"({"id":"solo","title":"Only one","body":"here"})");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].id, "solo");
    EXPECT_EQ(single[0].text, "here");

    // An empty or null list has nothing to show, and a list is accepted only under "ads", not at
    // the top level.
    EXPECT_TRUE(shown(R"({"ads":[]})").empty());
    EXPECT_TRUE(shown(R"({"ads":null})").empty());
    EXPECT_TRUE(shown("null").empty());
    EXPECT_TRUE(shown(R"([{"title":"a list at the top"}])").empty());
    EXPECT_TRUE(shown(R"("text")").empty());

    // One member of the wrong type spoils the whole list; the file is then read as one
    // record, which here has something to show of its own.
    auto spoilt = shown(R"({"ads":[{"title":"good"},{"title":7}],"title":"top","text":"level"})");
    ASSERT_EQ(spoilt.size(), 1u);
    EXPECT_EQ(spoilt[0].title, "top");
    // The same spoilt list without a title or text beside it: the fallback record is empty, so
    // nothing is shown, not even the good member.
    EXPECT_TRUE(shown(R"({"ads":[{"title":"good"},{"title":7}]})").empty());
    EXPECT_TRUE(shown(R"({"ads":[{"title":"good"},"not a record"]})").empty());
    EXPECT_TRUE(shown(R"({"ads":{"title":"not a list"}})").empty());
}

TEST(NewsAds, ChoosesWhatToShow) {
    // `until` is inclusive: on 2026-06-15 the record ending that day is shown and the one ending
    // on the 14th is not. Records with neither title nor text are dropped. A missing or blank ID
    // is replaced by title and text joined with "|", giving "A|B" and "C|".
    auto ads = shown(R"j({"ads":[
        {"id":"today","title":"last day","until":"2026-06-15"},
        {"id":"yesterday","title":"gone","until":"2026-06-14"},
        {"id":"next-year","title":"later","until":"2027-01-01"},
        {"id":"empty"},
        {"id":"blank","title":"","body":"","text":""},
        {"title":"A","text":"B"},
        {"id":"  ","title":"C"},
        {"id":"plain","text":"no title","link":"http://insecure.example/","label":"go"},
        {"id":"javascript","text":"x","link":"javascript:alert(1)"},
        {"id":"upper","text":"x","link":"HTTPS://upper.example/"},
        {"id":"secure","text":"x","link":"https://fine.example/","linkText":"open"}
    ]})j");
    std::vector<std::string> ids;
    for (const auto& ad : ads) ids.push_back(ad.id);
    EXPECT_EQ(ids,
              (std::vector<std::string>{"today", "next-year", "A|B", "C|", "plain", "javascript", "upper", "secure"}));
    EXPECT_EQ(ads[4].link, "");
    EXPECT_EQ(ads[4].label, "go");  // the label stays; without a link the page shows no button
    EXPECT_EQ(ads[5].link, "");
    EXPECT_EQ(ads[6].link, "");
    EXPECT_EQ(ads[7].link, "https://fine.example/");
    EXPECT_EQ(ads[7].label, "open");
}

TEST(NewsAnswer, WritesMembersInOrderAndLeavesOutTheEmptyOnes) {
    news failed;
    failed.error = true;
    // `latest`, `url`, `newer` and `ads` are written even when empty or false, whereas `notes` is
    // left out when empty and `error` when false.
    EXPECT_EQ(newsJSON(failed), R"({"latest":"","url":"","newer":false,"ads":[],"error":true})");

    news full;
    full.latest = "1.2.0";
    full.url = "https://x.example/get";
    full.notes = "faster";
    full.newer = true;
    // The values are id, title, text, link, label and until, in that order. In the output `id` and
    // `text` stay even when empty; the other four disappear.
    full.ads.push_back({"a|", "a", "", "", "", ""});
    full.ads.push_back({"7", "", "text", "https://y.example/", "go", "2030-01-01"});
    EXPECT_EQ(newsJSON(full),
              R"({"latest":"1.2.0","url":"https://x.example/get","notes":"faster","newer":true,"ads":[)"
              R"({"id":"a|","title":"a","text":""},)"
              R"({"id":"7","text":"text","link":"https://y.example/","label":"go","until":"2030-01-01"}]})");

    // The site's texts are written as every answer writes strings: markup characters,
    // control characters and the line and paragraph separators as \u escapes.
    news odd;
    odd.notes = "<b>\b\f\t\xE2\x80\xA8\xE2\x80\xA9&";
    EXPECT_EQ(newsJSON(odd), R"({"latest":"","url":"","notes":"\u003cb\u003e\u0008\u000c\t\u2028\u2029\u0026",)"
                             R"("newer":false,"ads":[]})");
}

TEST(NewsAnswer, SiteFilesLieUnderTheAppsArea) {
    Host host;
    // The base ends in a slash and has a path of its own; both must survive in the built
    // addresses.
    host.settings.siteURL = "https://site.example/base/";
    EXPECT_EQ(versionFileURL(host), "https://site.example/base/apps/merz-tolvan/version.json");
    EXPECT_EQ(adsFileURL(host), "https://site.example/base/apps/merz-tolvan/ads.json");
}

// The value depends on the clock, so only the shape is checked: ten characters with dashes at 4
// and 7, as in "2026-06-15", the form `until` uses.
TEST(NewsAnswer, TodayIsALocalDate) {
    auto today = localDate();
    ASSERT_EQ(today.size(), 10u);
    EXPECT_EQ(today[4], '-');
    EXPECT_EQ(today[7], '-');
}

}  // namespace
}  // namespace qelvorastimba
