// What stands in front of the API's work, over real HTTP against a live server in a
// temporary home: the token must match in every character, and a body cut off before its
// end is never taken as a request, even when the bytes that came are whole JSON.
#include <gtest/gtest.h>

#include <set>

#include "support/support.hpp"

using namespace qelvorastimba;
using namespace qvtest;

namespace {

const std::string kBad = "{\"error\":\"" + std::string(kBadRequest) + "\"}\n";

// Every file under `dir`, with its contents.
std::set<std::pair<std::string, std::string>> filesUnder(const fs::path& dir) {
    std::set<std::pair<std::string, std::string>> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        files.emplace(entry.path().string(), readText(entry.path()));
    }
    return files;
}

struct ApiGuard : ::testing::Test {
    ApiGuard() { home.installStandIns(); }
    TempHome home;
    LiveServer server;

    std::string head(const std::string& path) {
        return "POST " + path + " HTTP/1.1\r\nHost: " + server.address() + "\r\nX-Token: " + server.token() +
               "\r\nContent-Type: application/json\r\n";
    }
    // Everything the host keeps or writes for the user, and every desktop program it started.
    std::set<std::pair<std::string, std::string>> written() {
        auto files = filesUnder(home.config);
        files.merge(filesUnder(home.documents));
        for (const auto& start : home.standInStarts()) files.emplace("started", start.at(0));
        return files;
    }
};

}  // namespace

TEST_F(ApiGuard, TokenWrongInAnyOneCharacterOrOfAnotherLengthIsRefused) {
    const std::string t = server.token();
    ASSERT_EQ(t.size(), 48u);
    std::vector<std::pair<std::string, std::string>> wrong = {
        {"one short at the end", t.substr(0, 47)},
        {"one short at the start", t.substr(1)},
        {"one long at the end", t + "0"},
        {"one long at the start", "0" + t},
        {"in capitals",
         [&] {
             std::string upper = t;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper == t ? t + "A" : upper;
         }()},
    };
    // Each character in turn, the first, the middle ones and the last alike.
    for (size_t at = 0; at < t.size(); ++at) {
        std::string other = t;
        other[at] = other[at] == '0' ? '1' : '0';
        wrong.emplace_back("character " + std::to_string(at) + " changed", other);
    }
    const fs::path draft = home.config / "Qelvorastimba" / "draft.json";
    for (const auto& [what, token] : wrong) {
        Reply r = request(server.port(), "POST", "/api/draft", "{\"title\":\"x\"}", {{"X-Token", token}});
        EXPECT_EQ(r.status, 403) << what;
        EXPECT_EQ(r.body, "forbidden\n") << what;
    }
    EXPECT_FALSE(fs::exists(draft)) << "a request with a wrong token was carried out";
    // The token itself opens the same door.
    EXPECT_EQ(request(server.port(), "POST", "/api/draft", "{\"title\":\"x\"}", {{"X-Token", t}}).status, 200);
    EXPECT_TRUE(fs::exists(draft));
}

TEST_F(ApiGuard, BodyCutOffAfterWholeJsonIsRefusedAndNothingIsWritten) {
    struct Route {
        const char* path;
        std::string body;  // whole JSON that the route would carry out
    } routes[] = {
        {"/api/draft", R"({"id":"","data":{"title":"cut"}})"},
        {"/api/save", R"({"id":"","data":{"title":"cut"}})"},
        {"/api/itemfile", R"({"name":"cut","data":{"title":"cut"}})"},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.path);
        const std::string& body = route.body;
        char size[16];
        std::snprintf(size, sizeof size, "%zx", body.size());
        const struct {
            const char* what;
            std::string bytes;
        } cuts[] = {
            {"a declared length that never arrives",
             head(route.path) + "Content-Length: " + std::to_string(body.size() + 20) + "\r\n\r\n" + body},
            {"a declared length one byte short of arriving",
             head(route.path) + "Content-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n" + body},
            {"chunks without the last chunk",
             head(route.path) + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body + "\r\n"},
            {"a chunk cut inside",
             head(route.path) + "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "0\r\n" + body},
        };
        const auto before = written();
        for (const auto& cut : cuts) {
            // The sender ends its side after these bytes: the body can never be completed.
            auto replies = parseReplies(rawExchange(server.port(), cut.bytes, 10s, true));
            ASSERT_EQ(replies.size(), 1u) << cut.what;
            EXPECT_EQ(replies[0].status, 400) << cut.what;
            EXPECT_EQ(replies[0].body, kBad) << cut.what;
        }
        EXPECT_EQ(written(), before) << "a cut-off body was carried out";

        // The same body sent whole is carried out: the cut alone made the difference.
        Reply whole = api(server, route.path, body);
        EXPECT_EQ(whole.status, 200) << whole.body;
        EXPECT_NE(written(), before);
    }
}
