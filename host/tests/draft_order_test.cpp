// The order of drafts over real HTTP: within one editor window the newest draft stays,
// whatever order the drafts arrive in; other windows and unmarked drafts are stored as they
// come.
#include <gtest/gtest.h>

#include <list>
#include <thread>
#include <vector>

#include "json.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using namespace qvtest;

std::string draftOf(const std::string& win, int seq, const std::string& title) {
    return R"({"id":"","data":{"title":")" + title + R"("},"win":")" + win + R"(","seq":)" + std::to_string(seq) + "}";
}

class DraftOrderApi : public ::testing::Test {
protected:
    TempHome home;
    LiveServer server;

    std::string stored() { return readText(home.config / "Qelvorastimba" / "draft.json"); }
    json stateDraft() {
        Reply reply = api(server, "/api/state", "", "GET");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body)["draft"];
    }
    void send(const std::string& body) {
        Reply reply = api(server, "/api/draft", body);
        EXPECT_EQ(reply.status, 200) << body;
        EXPECT_EQ(reply.body, "{\"ok\":true}\n") << body;
    }
};

TEST_F(DraftOrderApi, DraftsSentNewestFirstKeepTheNewest) {
    const std::string newest = draftOf("a1b2", 3, "third");
    send(newest);
    send(draftOf("a1b2", 2, "second"));
    send(draftOf("a1b2", 1, "first"));
    send(draftOf("a1b2", 3, "third again"));  // the same number is no newer
    EXPECT_EQ(stored(), newest);
    EXPECT_EQ(stateDraft()["data"]["title"], "third");

    send(draftOf("a1b2", 4, "fourth"));
    EXPECT_EQ(stateDraft()["data"]["title"], "fourth");
}

TEST_F(DraftOrderApi, OtherWindowsAndUnmarkedDraftsAreStoredAsTheyCome) {
    send(draftOf("w1", 9, "first window"));
    send(draftOf("w2", 1, "second window"));  // a lower number of another window
    EXPECT_EQ(stateDraft()["data"]["title"], "second window");
    send(draftOf("w1", 10, "first window again"));
    EXPECT_EQ(stateDraft()["data"]["title"], "first window again");

    // Pages of earlier versions send neither member; a member of another form counts as none.
    for (const std::string body : {R"({"id":"","data":{"title":"old page"}})",
                                   R"({"id":"","data":{"title":"text number"},"win":"w1","seq":"1"})",
                                   R"({"id":"","data":{"title":"negative"},"win":"w1","seq":-1})",
                                   R"({"id":"","data":{"title":"fraction"},"win":"w1","seq":1.5})",
                                   R"({"id":"","data":{"title":"empty mark"},"win":"","seq":1})"}) {
        send(body);
        EXPECT_EQ(stored(), body);
    }
    // The unmarked drafts did not reset the first window's order.
    send(draftOf("w1", 2, "stale"));
    EXPECT_EQ(stateDraft()["data"]["title"], "empty mark");
}

// Many windows each remember their own order; the record keeps the most recently written,
// so a window that wrote a moment ago still has its order after many others wrote.
TEST_F(DraftOrderApi, ManyWindowsKeepTheirOrder) {
    for (int w = 0; w < 100; ++w) send(draftOf("w" + std::to_string(w), 5, "window " + std::to_string(w)));
    send(draftOf("w99", 4, "stale"));
    EXPECT_EQ(stateDraft()["data"]["title"], "window 99");
}

// Drafts of one window sent at once from several connections: whichever lands last, the
// stored draft is the highest number sent.
TEST_F(DraftOrderApi, ConcurrentDraftsEndWithTheNewest) {
    for (int round = 0; round < 5; ++round) {
        const std::string win = "race" + std::to_string(round);
        std::list<qvtest::TestThread> senders;
        for (int seq = 1; seq <= 8; ++seq)
            senders.emplace_back([&, seq] { api(server, "/api/draft", draftOf(win, seq, std::to_string(seq))); });
        qvtest::joinAll(senders, 30s, "the draft senders");
        EXPECT_EQ(stateDraft()["data"]["title"], "8") << win;
    }
}

}  // namespace
}  // namespace qelvorastimba
