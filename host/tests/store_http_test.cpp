// The settings endpoints over real HTTP against a live server in a temporary home:
// state, accept, draft, saved, save, load and delete.
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <list>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include "json.hpp"
#include "store/files.hpp"
#include "store/prefs.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using namespace qvtest;

// The error bodies are compared as whole texts, including the line feed that ends each answer.
constexpr const char* kBad = "{\"error\":\"המידע שנשלח לא תקין\"}\n";
// Load and delete give this one text for an unreadable body, a malformed ID and, in load, a
// missing file, so a client cannot tell these apart.
constexpr const char* kNotFound = "{\"error\":\"לא נמצא\"}\n";
// Save answers with this fixed text when writing fails, whereas accept and draft pass on the
// system's own message.
constexpr const char* kSaveFailed = "{\"error\":\"השמירה לא הצליחה\"}\n";
// Kept byte for byte: the spaces, the number's form and the escape.
constexpr const char* kGame = "{\"b\":1,  \"a\":1.50,\"s\":\"\\u05d0\"}";

// Sets a file's modification time to `seconds` after the epoch.
void setTime(const fs::path& path, long seconds) {
    // The first entry is the access time and the second the modification time; the list sorts by
    // the second.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Runs each test against its own server and home. The order of the members matters: the home is
// set up before the server starts and is removed only after the server is gone, since members are
// destroyed in reverse. The tests also read and write the settings files directly, so they check
// what is on disk and not only what the server says about it.
class SettingsApi : public ::testing::Test {
protected:
    TempHome home;
    LiveServer server;
    fs::path settings = home.config / "Qelvorastimba";
    fs::path saved = settings / "saved";

    // For requests that should succeed. A status other than 200 is recorded with the path and the
    // body but does not stop the test; a body that is not JSON then throws from the parse. Tests
    // that expect an error, or exact bytes, call api() themselves.
    json answer(const std::string& path, const std::string& body = "{}") {
        Reply reply = api(server, path, body);
        EXPECT_EQ(reply.status, 200) << path << " " << reply.body;
        return json::parse(reply.body);
    }
};

// --- /api/state --------------------------------------------------------------------------

TEST_F(SettingsApi, StateOfAFirstRun) {
    Reply reply = api(server, "/api/state", "", "GET");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    // The whole body is compared, so the order of the members is fixed too. "seen" is absent
    // because no announcement has been closed.
    EXPECT_EQ(reply.body,
              "{\"draft\":null,\"folder\":\"קומברית\",\"prefs\":{\"accepted\":false},\"saved\":[],"
              "\"version\":\"1.0.0\"}\n");
    EXPECT_FALSE(fs::exists(settings));  // reading creates nothing
}

// The stored draft is placed into the answer as text and is not parsed into numbers and written
// again: 1.50 keeps its zero. Only the blanks between the parts go, and "<" and ">" become
// escapes. A damaged or empty file gives null, so the rest of the state can still be read.
TEST_F(SettingsApi, StateGivesTheDraftAsStoredOrNull) {
    struct Case {
        std::string file, draft;
    };
    const Case cases[] = {
        {"{\"id\":\"\",\"data\":{\"t\":1.50}}", "{\"id\":\"\",\"data\":{\"t\":1.50}}"},
        {" [ 1 ,\n 2 ] ", "[1,2]"},
        {"null", "null"},
        {"{\"id\":\"x\",\"data\":{\"t\"", "null"},
        {"", "null"},
        {"not json", "null"},
        {"{\"a\":\"</script>\"}", "{\"a\":\"\\u003c/script\\u003e\"}"},
    };
    for (const auto& c : cases) {
        writeText(settings / "draft.json", c.file);
        Reply reply = api(server, "/api/state");
        ASSERT_EQ(reply.status, 200);
        // Including the next member's name in the prefix proves that the draft ends where it
        // should, with nothing after it.
        std::string prefix = "{\"draft\":" + c.draft + ",\"folder\":";
        EXPECT_EQ(reply.body.substr(0, prefix.size()), prefix) << c.file;
        json value = json::parse(reply.body);
        // All five members must be there whatever the draft file held.
        EXPECT_EQ(value.size(), 5u);
    }
}

TEST_F(SettingsApi, StateCarriesPrefsAndTheSavedList) {
    Prefs prefs;
    prefs.accepted = true;
    prefs.seen["n1"] = true;
    ASSERT_FALSE(savePrefs(server.host(), prefs).failed());
    // The row's ID is the file name without ".json". The stored member is "_summary", but the row
    // calls it "summary".
    writeText(saved / "0123456789abcdef0123.json", "{\"title\":\"א\",\"_summary\":\"ב\"}");
    json state = answer("/api/state");
    EXPECT_EQ(state["prefs"], json::parse("{\"accepted\":true,\"seen\":{\"n1\":true}}"));
    ASSERT_EQ(state["saved"].size(), 1u);
    EXPECT_EQ(state["saved"][0]["id"], "0123456789abcdef0123");
    EXPECT_EQ(state["saved"][0]["title"], "א");
    EXPECT_EQ(state["saved"][0]["summary"], "ב");
}

// --- /api/accept -------------------------------------------------------------------------

TEST_F(SettingsApi, AcceptWritesTheExactPrefsFile) {
    // The body is not JSON, yet the request succeeds: accepting needs no input.
    Reply reply = api(server, "/api/accept", "this body is not read");
    EXPECT_EQ(reply.body, "{\"ok\":true}\n");
    EXPECT_EQ(readText(settings / "prefs.json"), "{\n \"accepted\": true\n}");
    EXPECT_EQ(answer("/api/state")["prefs"], json::parse("{\"accepted\":true}"));
}

TEST_F(SettingsApi, AcceptKeepsClosedAnnouncements) {
    // No request runs meanwhile: the file is the test's alone.
    for (const char* id : {"spring", "autumn"}) {
        // Each round loads, adds one name and saves, so "spring" is still there after "autumn"
        // only if loadPrefs gives back what savePrefs wrote.
        Prefs prefs = loadPrefs(server.host());
        prefs.seen[id] = true;
        ASSERT_FALSE(savePrefs(server.host(), prefs).failed());
    }
    EXPECT_EQ(readText(settings / "prefs.json"),
              "{\n \"accepted\": false,\n \"seen\": {\n  \"autumn\": true,\n  \"spring\": true\n }\n}");
    // Accepting has to read the file first and change only the flag. Writing fresh preferences
    // would bring back every announcement the user has closed.
    EXPECT_EQ(api(server, "/api/accept").status, 200);
    EXPECT_EQ(readText(settings / "prefs.json"),
              "{\n \"accepted\": true,\n \"seen\": {\n  \"autumn\": true,\n  \"spring\": true\n }\n}");
}

// Damaged preferences read as the defaults and must not block accepting, or the user could never
// get past that step. The last case is not even valid UTF-8.
TEST_F(SettingsApi, AcceptReplacesADamagedPrefsFile) {
    for (const char* damaged : {"[1,2]", "7", "{\"accepted\":", "\xFF\xFE"}) {
        writeText(settings / "prefs.json", damaged);
        EXPECT_EQ(answer("/api/state")["prefs"], json::parse("{\"accepted\":false}")) << damaged;
        EXPECT_EQ(api(server, "/api/accept").status, 200);
        EXPECT_EQ(readText(settings / "prefs.json"), "{\n \"accepted\": true\n}");
    }
}

// --- /api/draft --------------------------------------------------------------------------

TEST_F(SettingsApi, DraftStoresTheFirstValueByteForByte) {
    struct Case {
        std::string body, stored;
    };
    // Reading stops at the end of the first JSON value, so the second object and the word
    // "trailing" are dropped. Blanks around the value go as well, while the two blanks inside
    // kGame stay. Any kind of value is taken, including null and a bare string.
    const Case cases[] = {
        {kGame, kGame},
        {std::string(kGame) + "  {\"second\":1} trailing", kGame},
        {"null", "null"},
        {"  \"text\"\n", "\"text\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api(server, "/api/draft", c.body).body, "{\"ok\":true}\n") << c.body;
        EXPECT_EQ(readText(settings / "draft.json"), c.stored) << c.body;
    }
}

// A good draft is stored first so that the last check can tell a refused body from one that
// emptied or replaced the file. Nothing but blanks counts as unreadable, just like a value that is
// cut off.
TEST_F(SettingsApi, DraftRefusesAnUnreadableBodyAndKeepsTheOldDraft) {
    ASSERT_EQ(api(server, "/api/draft", kGame).status, 200);
    for (const char* body : {"", "   ", "{\"a\":", "not json"}) {
        Reply reply = api(server, "/api/draft", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, kBad) << body;
    }
    EXPECT_EQ(readText(settings / "draft.json"), kGame);
}

// --- /api/save, /api/saved, /api/load, /api/delete ----------------------------------------

// Half a surrogate pair is valid JSON: the draft and the stored game keep it byte for byte
// and give it back as sent; the list, which the host writes itself, shows U+FFFD.
TEST_F(SettingsApi, LoneSurrogatesAreKeptAsSent) {
    // The raw strings keep each escape as six plain characters. The game has a lone first half in
    // the title, a lone second half in the summary, and in the card a full pair followed by
    // another lone half.
    const std::string game = R"({"title":"a\ud800","_summary":"\udc00","cards":[{"w":"\ud83d\ude00\udbff"}]})";
    const std::string draft = R"({"id":"","data":)" + game + "}";
    EXPECT_EQ(api(server, "/api/draft", draft).body, "{\"ok\":true}\n");
    EXPECT_EQ(readText(settings / "draft.json"), draft);

    // An empty ID asks for a new one, and the answer tells which file to look in.
    std::string id = answer("/api/save", R"({"id":"","data":)" + game + "}")["id"];
    EXPECT_EQ(readText(saved / (id + ".json")), game);
    // This game has no blanks between its parts, so what load returns equals the stored text plus
    // the closing line feed.
    EXPECT_EQ(api(server, "/api/load", "{\"id\":\"" + id + "\"}").body, game + "\n");

    Reply state = api(server, "/api/state");
    // The comma after the draft makes sure the match ends at the end of the value.
    EXPECT_NE(state.body.find("\"draft\":" + draft + ","), std::string::npos) << state.body;
    json list = answer("/api/saved");
    ASSERT_EQ(list.size(), 1u);
    // The list is made from decoded text, and half a pair has no character of its own, so the
    // replacement character stands in for it. The stored file still has the original escape.
    EXPECT_EQ(list[0]["title"], "a\uFFFD");
    EXPECT_EQ(list[0]["summary"], "\uFFFD");
}

TEST_F(SettingsApi, SaveKeepsTheGameByteForByteAndLoadGivesItBack) {
    json first = answer("/api/save", std::string("{\"id\":\"\",\"data\":") + kGame + "}");
    std::string id = first["id"];
    ASSERT_EQ(id.size(), 20u);
    // The file holds only the value of "data"; the ID lives in the file name alone.
    EXPECT_EQ(readText(saved / (id + ".json")), kGame);
    EXPECT_FALSE(fs::exists(settings / "draft.json"));  // saving leaves the draft alone

    Reply loaded = api(server, "/api/load", "{\"id\":\"" + id + "\"}");
    EXPECT_EQ(loaded.status, 200);
    // Load removes the two blanks between the members, but the number stays 1.50 and the escape
    // stays an escape. The file itself keeps the blanks.
    EXPECT_EQ(loaded.body, "{\"b\":1,\"a\":1.50,\"s\":\"\\u05d0\"}\n");

    // Saving again under that ID overwrites the one file.
    json second = answer("/api/save", "{\"data\":{\"title\":\"שני\"},\"id\":\"" + id + "\"}");
    // "data" comes before "id" in this request, so the order of the members must not matter.
    EXPECT_EQ(second["id"], id);
    json list = answer("/api/saved");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(list[0]["title"], "שני");
}

// A string that is no item ID is not refused; the game is stored under a fresh ID instead, so the
// user's work is kept. The upper-case value has the right length of 20, and the one with a line
// feed has 21. The two paths would lead out of the folder if they were used as file names.
TEST_F(SettingsApi, SaveUsesAGivenIDOnlyWhenItIsAnItemID) {
    const std::string good = "00112233445566778899";
    struct Case {
        std::string id;
        bool kept;
    };
    const Case cases[] = {
        {"\"" + good + "\"", true},
        {"\"0011223344556677889A\"", false},
        {"\"" + good + "\\n\"", false},
        {"\"../../../../tmp/evil00\"", false},
        {"\"/tmp/abcdef0123456789\"", false},
        {"\"\"", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        json reply = answer("/api/save", "{\"id\":" + c.id + ",\"data\":[1]}");
        std::string id = reply["id"];
        if (c.kept)
            EXPECT_EQ(id, good);
        else
            EXPECT_NE(id, good) << c.id;
        // Whatever was sent, the ID in the answer must name a file in the saved folder.
        EXPECT_TRUE(fs::exists(saved / (id + ".json"))) << c.id;
    }
    int files = 0;
    for (auto& entry : fs::directory_iterator(saved)) files += entry.path().extension() == ".json";
    // Seven requests give seven files: one under the given ID and six under fresh ones. Fewer
    // would mean that two games shared an ID and one was overwritten.
    EXPECT_EQ(files, 7);
    EXPECT_FALSE(fs::exists("/tmp/evil00.json"));
}

// Save needs an object with "data" in it. An ID of another type, such as 5, is refused, although
// null passes in the test above and a missing "id" is accepted in the failing-write tests below.
TEST_F(SettingsApi, SaveRefusesBadRequests) {
    for (const char* body : {"", "nope", "[1]", "{\"id\":5,\"data\":1}", "{\"id\":\"\"}"}) {
        Reply reply = api(server, "/api/save", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, kBad) << body;
    }
    // The check comes before anything is created: not even the folder may be left behind.
    EXPECT_FALSE(fs::exists(saved));
}

// Both files really exist, so a body that got through would return or remove something. "notes"
// fails although its file is there, because it is no item ID, and "../prefs" would lead from the
// saved folder to the preferences.
TEST_F(SettingsApi, LoadAndDeleteRefuseWhatIsNoStoredGame) {
    writeText(saved / "notes.json", "{\"title\":\"notes\"}");
    writeText(settings / "prefs.json", "{\"accepted\":true}");
    const char* bodies[] = {
        "",
        "not json",
        "{\"id\":\"notes\"}",
        "{\"id\":\"0123456789ABCDEF0123\"}",
        "{\"id\":\"0123456789abcdef0123\\n\"}",
        "{\"id\":\"../prefs\"}",
        "{\"id\":\"../../Qelvorastimba/prefs\"}",
        "{\"id\":\"/etc/passwd\"}",
        "{\"id\":7}",
        "{\"id\":\"0123456789abcdef0123\"}",  // well formed, but no such file (load only)
    };
    for (const char* body : bodies) {
        Reply reply = api(server, "/api/load", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, kNotFound) << body;
    }
    // Stops one short of the end: the last body is a well-formed ID without a file, which delete
    // answers with the unchanged list and not with an error.
    for (std::size_t i = 0; i + 1 < std::size(bodies); ++i) {
        Reply reply = api(server, "/api/delete", bodies[i]);
        EXPECT_EQ(reply.status, 400) << bodies[i];
        EXPECT_EQ(reply.body, kNotFound) << bodies[i];
    }
    EXPECT_TRUE(fs::exists(saved / "notes.json"));
    EXPECT_TRUE(fs::exists(settings / "prefs.json"));
}

// The ID is good and the file exists, so this is not the "not found" case. The client gets status
// 200 with no bytes at all, not even the line feed that ends the other answers.
TEST_F(SettingsApi, LoadOfAStoredFileThatIsNotJSONGivesAnEmptyAnswer) {
    writeText(saved / "aaaaaaaaaaaaaaaaaaaa.json", "{\"title\": broken");
    Reply reply = api(server, "/api/load", "{\"id\":\"aaaaaaaaaaaaaaaaaaaa\"}");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply.body, "");
}

// A row needs a regular file whose name ends in exactly ".json". That leaves out the upper-case
// ending, the temporary file, the folder and the pipe. It does not need an item ID: "notes" gets a
// row, and the file named only ".json" gets one with an empty ID. A damaged game is listed with
// empty texts, so the user can still see and delete it.
TEST_F(SettingsApi, TheListIsNewestFirstWithDamagedAndForeignEntries) {
    writeText(saved / "aaaaaaaaaaaaaaaaaaaa.json", "{\"title\":\"old\",\"_summary\":\"s1\"}");
    writeText(saved / "bbbbbbbbbbbbbbbbbbbb.json", "{\"title\":\"new\",\"_summary\":\"s2\",\"cards\":[]}");
    writeText(saved / "cccccccccccccccccccc.json", "{\"title\": cut");
    writeText(saved / "notes.json", "{\"title\":5,\"_summary\":\"foreign\"}");
    writeText(saved / "skip.JSON", "{}");
    writeText(saved / "x.json.1a2b.tmp", "{}");
    writeText(saved / ".json", "{\"title\":\"no name\"}");
    fs::create_directories(saved / "folder.json");
    // Opening a pipe for reading waits until someone writes to it, and here nobody does, so the
    // list has to check the kind of entry before it opens it.
    ASSERT_EQ(::mkfifo((saved / "pipe.json").c_str(), 0644), 0);  // must not stall the list
    // The files are written within moments of each other, so their times are set by hand. The
    // order by time is b, c, a, which differs from the order by name, so sorting by name would
    // fail.
    setTime(saved / "aaaaaaaaaaaaaaaaaaaa.json", 1600000000);
    setTime(saved / "bbbbbbbbbbbbbbbbbbbb.json", 1700000000);
    setTime(saved / "cccccccccccccccccccc.json", 1650000000);
    setTime(saved / "notes.json", 1500000000);
    setTime(saved / ".json", 1400000000);

    json list = answer("/api/saved");
    std::vector<std::string> ids, titles, summaries;
    for (auto& row : list) {
        ids.push_back(row["id"]);
        titles.push_back(row["title"]);
        summaries.push_back(row["summary"]);
        std::string updated = row["updated"];
        // The times set above run from 2014 to 2023. A row without a usable time would begin with
        // "00", from the year 1.
        EXPECT_EQ(updated.substr(0, 2), "20") << updated;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"bbbbbbbbbbbbbbbbbbbb", "cccccccccccccccccccc", "aaaaaaaaaaaaaaaaaaaa",
                                             "notes", ""}));
    EXPECT_EQ(titles, (std::vector<std::string>{"new", "", "old", "", "no name"}));
    EXPECT_EQ(summaries, (std::vector<std::string>{"s2", "", "s1", "foreign", ""}));
    // Members in record order.
    Reply raw = api(server, "/api/saved");
    // Calling rfind with position 0 tests whether the text starts with this. The raw body is
    // needed because the parsed objects sort their members by name and so lose the order that was
    // sent.
    EXPECT_EQ(
        raw.body.rfind("[{\"id\":\"bbbbbbbbbbbbbbbbbbbb\",\"title\":\"new\",\"summary\":\"s2\",\"updated\":\"", 0), 0u)
        << raw.body;

    // Delete answers the list without the row; a well-formed ID without a file changes nothing.
    json after = answer("/api/delete", "{\"id\":\"aaaaaaaaaaaaaaaaaaaa\"}");
    // Five rows less the deleted one.
    EXPECT_EQ(after.size(), 4u);
    EXPECT_FALSE(fs::exists(saved / "aaaaaaaaaaaaaaaaaaaa.json"));
    // Deleting the same game twice is harmless: the second request also succeeds and gives the
    // same list.
    EXPECT_EQ(answer("/api/delete", "{\"id\":\"aaaaaaaaaaaaaaaaaaaa\"}"), after);
}

// The folder does not exist until the first save, so a missing one must give an empty array like
// an empty one does, not an error and not null.
TEST_F(SettingsApi, AnEmptyOrMissingFolderListsAsAnEmptyArray) {
    EXPECT_EQ(api(server, "/api/saved").body, "[]\n");
    fs::create_directories(saved);
    EXPECT_EQ(api(server, "/api/saved").body, "[]\n");
    EXPECT_EQ(api(server, "/api/delete", "{\"id\":\"0123456789abcdef0123\"}").body, "[]\n");
}

// Like the test of concurrent writers in the store tests, but through the server, with eight
// clients writing both the same game and the same draft. The fixed ID is a valid item ID, so every
// save goes to one file.
TEST_F(SettingsApi, ConcurrentSavesOfOneGameLeaveOneWholeVersion) {
    const std::string id = "feedfeedfeedfeedfeed";
    constexpr int kWriters = 8;
    std::list<TestThread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            // 300000 bytes of padding make each write long enough for a cut or a mixture of two
            // versions to show.
            std::string data = "{\"title\":\"" + std::to_string(i) + "\",\"pad\":\"" + std::string(300000, 'p') + "\"}";
            for (int round = 0; round < 3; ++round) {
                // The answers are not looked at here; the test judges by the files that remain
                // once all clients are done.
                api(server, "/api/save", "{\"id\":\"" + id + "\",\"data\":" + data + "}");
                api(server, "/api/draft", data);
            }
        });
    }
    joinAll(writers, std::chrono::seconds(120), "eight clients saving one game");
    for (const fs::path& file : {saved / (id + ".json"), settings / "draft.json"}) {
        // With false as the last argument a broken text gives a discarded value and no exception,
        // so the next check fails with the file's name.
        json kept = json::parse(readText(file), nullptr, false);
        ASSERT_TRUE(kept.is_object()) << file;
        // The full length shows that the version is complete; which client won is left open.
        EXPECT_EQ(kept["pad"].get<std::string>().size(), 300000u);
    }
    json list = answer("/api/saved");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
}

// --- failing writes ----------------------------------------------------------------------
// Tests run as root, where permission bits stop nothing; writes are made to fail by a file
// standing where the settings folder must be, and by a file-size limit.

TEST_F(SettingsApi, ASettingsFolderThatCannotBeWrittenGivesTheSpecifiedErrors) {
    // The folder is cleared first so that a plain file can take its name. Every write below it
    // then fails, for root as well.
    fs::remove_all(settings);
    writeText(settings, "a file where the folder should be");

    Reply accept = api(server, "/api/accept");
    EXPECT_EQ(accept.status, 400);
    std::string text = json::parse(accept.body)["error"];
    // Accept and draft put the system's text into the error, while save gives its own fixed
    // sentence.
    EXPECT_NE(text.find("not a directory"), std::string::npos) << text;

    Reply draft = api(server, "/api/draft", kGame);
    EXPECT_EQ(draft.status, 400);
    EXPECT_NE(json::parse(draft.body)["error"].get<std::string>().find("not a directory"), std::string::npos);

    Reply save = api(server, "/api/save", std::string("{\"data\":") + kGame + "}");
    EXPECT_EQ(save.status, 400);
    EXPECT_EQ(save.body, kSaveFailed);

    // Reading still works and shows the defaults.
    EXPECT_EQ(api(server, "/api/state").body,
              "{\"draft\":null,\"folder\":\"קומברית\",\"prefs\":{\"accepted\":false},"
              "\"saved\":[],\"version\":\"1.0.0\"}\n");
    // The file in the way must not be removed or replaced to make room for the folder.
    EXPECT_EQ(readText(settings), "a file where the folder should be");
}

// All three files get good content first, so that each failing write has something to lose. The
// game is saved again under its own ID because a fresh ID would not touch the old file.
TEST_F(SettingsApi, FailedWritesLoseNothing) {
    ASSERT_EQ(api(server, "/api/draft", kGame).status, 200);
    json first = answer("/api/save", std::string("{\"data\":") + kGame + "}");
    std::string id = first["id"];
    Prefs prefs;
    prefs.seen["kept"] = true;
    ASSERT_FALSE(savePrefs(server.host(), prefs).failed());
    std::string prefsBefore = readText(settings / "prefs.json");

    // Every write larger than 8 bytes now fails.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit belongs to the whole process, and the server runs inside the test's process, so it
    // applies to the server's writes. Passing the limit normally raises SIGXFSZ, which would end
    // the program; with the signal ignored, the write just returns an error.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The three answers are only collected here and checked once the limit is restored, because a
    // report of the test written to a file would run into the limit too.
    Reply accept = api(server, "/api/accept");
    // This body has 17 bytes, so it passes the limit of 8 in the middle of the write, after part
    // of it may already be on disk.
    Reply draft = api(server, "/api/draft", "{\"replaced\":true}");
    Reply save = api(server, "/api/save", "{\"id\":\"" + id + "\",\"data\":{\"replaced\":true}}");
    ::setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(accept.status, 400);
    // The message names the step that failed: here the writing itself, not the creation of a
    // folder or the rename.
    EXPECT_NE(json::parse(accept.body)["error"].get<std::string>().find("write"), std::string::npos) << accept.body;
    EXPECT_EQ(draft.status, 400);
    EXPECT_EQ(save.body, kSaveFailed);
    // The old contents survive because the new text goes to a temporary file first and the target
    // is touched only by the rename at the end.
    EXPECT_EQ(readText(settings / "prefs.json"), prefsBefore);
    EXPECT_EQ(readText(settings / "draft.json"), kGame);
    EXPECT_EQ(readText(saved / (id + ".json")), kGame);
    // Both folders are searched, since the game is written in one and the preferences and the
    // draft in the other. A failed write has to remove its unfinished temporary file.
    for (const fs::path& folder : {settings, saved}) {
        for (auto& entry : fs::directory_iterator(folder)) {
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        }
    }
}

}  // namespace
}  // namespace qelvorastimba
