// The output endpoints over real HTTP: edit files, game files, the output folder and
// outside links, with recording stand-ins for the desktop's programs.
#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>

#include "json.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using namespace qvtest;

// The newline at the end is part of the reply, and the tests compare whole bodies.
constexpr const char* kBad = "{\"error\":\"המידע שנשלח לא תקין\"}\n";
constexpr const char* kSaveFailed = "{\"error\":\"השמירה לא הצליחה\"}\n";

// GoogleTest builds a new fixture for each test, so every test starts with its own home and " (2)"
// numbering begins afresh. `home` is declared before `server` and so outlives it.
class OutputApi : public ::testing::Test {
protected:
    OutputApi() { home.installStandIns(); }
    TempHome home;
    LiveServer server;
    // Only a path. Nothing here creates the folder, which some tests rely on.
    fs::path output = home.documents / "קומברית";

    // Checks that the reply is a success holding `path` and nothing else, then returns that path.
    // It uses EXPECT because ASSERT macros cannot be used in a function that returns a value.
    fs::path writtenPath(const Reply& reply) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        json value = json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(value.is_object() && value.size() == 1 && value["path"].is_string()) << reply.body;
        return value.value("path", "");
    }

    // The arguments of every start of `program` that the stand-ins logged.
    std::vector<std::vector<std::string>> starts(const std::string& program) {
        std::vector<std::vector<std::string>> found;
        for (auto& start : home.standInStarts()) {
            // Element 0 is the program's name; what follows are its arguments.
            if (!start.empty() && start[0] == program) found.emplace_back(start.begin() + 1, start.end());
        }
        return found;
    }

    // Checks the starts of `program` once all of `expected` have been logged (the programs
    // are started without waiting for them).
    void expectStarts(const std::string& program, const std::vector<std::vector<std::string>>& expected) {
        // Waiting for "at least" lets a surplus start end the wait too, and the exact comparison
        // then reports it. An empty `expected` is satisfied at once, so it cannot show that
        // nothing will be started later.
        eventually([&] { return starts(program).size() >= expected.size(); });
        EXPECT_EQ(starts(program), expected);
    }
};

// --- /api/itemfile ------------------------------------------------------------------------

TEST_F(OutputApi, EditFilesKeepTheDataAndNeverOverwrite) {
    // The double space and "1.50" would be lost if the data were parsed and written out again, so
    // they show that the text is stored as sent.
    const std::string data = "{\"title\":\"Game\",  \"n\":1.50,\"_app\":\"Qelvorastimba\"}";
    fs::path first = writtenPath(api(server, "/api/itemfile", "{\"name\":\"Game\",\"data\":" + data + "}"));
    EXPECT_EQ(first, output / "Game.mirvo");
    EXPECT_EQ(readText(first), data);
    fs::path second = writtenPath(api(server, "/api/itemfile", "{\"name\":\"Game\",\"data\":[2]}"));
    EXPECT_EQ(second, output / "Game (2).mirvo");
    EXPECT_EQ(readText(first), data);
    EXPECT_EQ(readText(second), "[2]");

    // The folder of each new file is shown.
    expectStarts("xdg-open", {{output.string()}, {output.string()}});
}

TEST_F(OutputApi, EditFileNamesComeFromTheCleanedTitle) {
    struct Case {
        std::string name, file;
    };
    // The rows share one folder, so their order matters. "Game..." loses its dots and meets the
    // existing "Game.mirvo", giving " (2)". The three names with nothing usable share the default
    // name and are numbered in turn. Slashes become spaces, which keeps "../../../etc/cron.d/x"
    // inside the output folder, and 70 letters are cut to 60.
    const Case cases[] = {
        {"\"a/b:c\"", "a b c.mirvo"},
        {"\"  two   words \"", "two words.mirvo"},
        {"\"Game...\"", "Game (2).mirvo"},
        {"\"???\"", "קומברית.mirvo"},
        {"\"\"", "קומברית (2).mirvo"},
        {"null", "קומברית (3).mirvo"},
        {"\"../../../etc/cron.d/x\"", ".. .. .. etc cron.d x.mirvo"},
        {"\"" + std::string(70, 'z') + "\"", std::string(60, 'z') + ".mirvo"},
    };
    // Takes the name "Game.mirvo" for the "Game..." row below.
    writtenPath(api(server, "/api/itemfile", "{\"name\":\"Game\",\"data\":1}"));
    for (const auto& c : cases) {
        fs::path path = writtenPath(api(server, "/api/itemfile", "{\"name\":" + c.name + ",\"data\":1}"));
        EXPECT_EQ(path, output / c.file) << c.name;
    }
}

TEST_F(OutputApi, NamesFitTheFileSystemAndAreNoDeviceNames) {
    // Each die is 4 bytes in UTF-8, so 60 make 240. The ending " - משחק (2).html" adds 20 and
    // would pass the 255 bytes that common Linux file systems allow. 55 dice are 220 bytes, 240
    // with that ending.
    std::string dice;
    for (int i = 0; i < 60; ++i) dice += "\U0001F3B2";
    std::string dice55;
    for (int i = 0; i < 55; ++i) dice55 += "\U0001F3B2";
    struct Case {
        std::string path, name, file;
    };
    // The edit file is cut to 55 dice as well, though 60 with ".mirvo" would take just 246 bytes.
    // Device names match in either case and get an underscore before the first dot: "con.backup"
    // becomes "con_.backup". Exports get it too, ahead of their own ending.
    const Case cases[] = {
        {"/api/export", dice, dice55 + " - משחק.html"},
        {"/api/export", dice, dice55 + " - משחק (2).html"},
        {"/api/itemfile", dice, dice55 + ".mirvo"},
        {"/api/itemfile", "NUL", "NUL_.mirvo"},
        {"/api/itemfile", "aux", "aux_.mirvo"},
        {"/api/itemfile", "COM1", "COM1_.mirvo"},
        {"/api/itemfile", "con.backup", "con_.backup.mirvo"},
        {"/api/export", "nul", "nul_ - משחק.html"},
    };
    for (const auto& c : cases) {
        fs::path path = writtenPath(api(server, c.path, "{\"name\":\"" + c.name + "\",\"data\":{\"n\":1}}"));
        EXPECT_EQ(path, output / c.file) << c.name;
        EXPECT_TRUE(fs::is_regular_file(path)) << c.name;
    }
}

// Half a surrogate pair is valid JSON: the edit file keeps it as sent, and the file name
// made of it holds U+FFFD.
TEST_F(OutputApi, LoneSurrogatesAreKeptInDataAndReplacedInNames) {
    // Holds a lone high half, a lone low half and then a proper pair, so the valid pair must not
    // be disturbed by the stray half before it.
    const std::string data = "{\"title\":\"a\\ud800\",\"x\":\"\\udc00\\ud83d\\ude00\"}";
    fs::path path = writtenPath(api(server, "/api/itemfile", "{\"name\":\"a\\ud800b\",\"data\":" + data + "}"));
    EXPECT_EQ(path, output / "a\uFFFDb.mirvo");
    EXPECT_EQ(readText(path), data);
    path = writtenPath(api(server, "/api/export", "{\"name\":\"\\udfff\",\"data\":" + data + "}"));
    EXPECT_EQ(path, output / "\uFFFD - משחק.html");
    // The data has no "<", so the page must contain it exactly as sent.
    EXPECT_NE(readText(path).find(data), std::string::npos);
}

TEST_F(OutputApi, ItemFileRefusesBadRequests) {
    // In turn: no body, no JSON, not an object, a name of the wrong type, and no data.
    for (const char* body : {"", "nope", "[1]", "{\"name\":5,\"data\":1}", "{\"name\":\"x\"}"}) {
        Reply reply = api(server, "/api/itemfile", body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, kBad) << body;
    }
}

TEST_F(OutputApi, AnOutputFolderThatCannotBeMadeFailsTheWrite) {
    // A plain file at the folder's path makes creating the folder fail. The temporary stream
    // closes at the end of the statement, so the text is on disk before the requests.
    std::ofstream(output) << "a file where the folder should be";
    for (const char* path : {"/api/itemfile", "/api/export"}) {
        Reply reply = api(server, path, "{\"name\":\"Game\",\"data\":{}}");
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(reply.body, kSaveFailed) << path;
    }
    EXPECT_EQ(readText(output), "a file where the folder should be");
}

// --- /api/export --------------------------------------------------------------------------

TEST_F(OutputApi, GameFilesHoldTheFilledGameScreen) {
    const std::string data = "{\"packed\":\"</script><b>\",\"n\":3}";
    fs::path path = writtenPath(api(server, "/api/export", "{\"name\":\"ערב חג\",\"data\":" + data + "}"));
    EXPECT_EQ(path, output / "ערב חג - משחק.html");
    std::string page = readText(path);
    EXPECT_NE(page.find("Game.start({\"packed\":\"\\u003c/script>\\u003cb>\",\"n\":3});"), std::string::npos);
    EXPECT_EQ(page.find("__DATA__"), std::string::npos);
    EXPECT_EQ(page.find("</script><b>"), std::string::npos);

    // A missing name and an empty one both lead to the default title, so the second file gets "
    // (2)".
    fs::path untitled = writtenPath(api(server, "/api/export", "{\"data\":{}}"));
    EXPECT_EQ(untitled, output / "קומברית - משחק.html");
    fs::path again = writtenPath(api(server, "/api/export", "{\"name\":\"\",\"data\":{}}"));
    EXPECT_EQ(again, output / "קומברית - משחק (2).html");
}

TEST_F(OutputApi, ExportRefusesBadRequests) {
    for (const char* body : {"", "{\"name\":[],\"data\":1}"}) {
        EXPECT_EQ(api(server, "/api/export", body).body, kBad) << body;
    }
}

// --- /api/folder and /api/link ------------------------------------------------------------

TEST_F(OutputApi, FolderCreatesAndShowsTheOutputFolder) {
    ASSERT_FALSE(fs::exists(output));
    // The body is not JSON and the request still succeeds, since this endpoint takes no input.
    EXPECT_EQ(api(server, "/api/folder", "not read").body, "{\"ok\":true}\n");
    EXPECT_TRUE(fs::is_directory(output));
    expectStarts("xdg-open", {{output.string()}});
}

TEST_F(OutputApi, LinksOpenOnlySecureAddresses) {
    struct Case {
        std::string body, answer;
    };
    const Case cases[] = {
        {"{\"url\":\"https://example.org/a?b=1\"}", "{\"ok\":true}\n"},
        {"{\"url\":\"http://example.org/\"}", "{\"error\":\"קישור לא תקין\"}\n"},
        {"{\"url\":\"HTTPS://example.org/\"}", "{\"error\":\"קישור לא תקין\"}\n"},
        {"{\"url\":\"file:///etc/passwd\"}", "{\"error\":\"קישור לא תקין\"}\n"},
        {"{\"url\":\"https:/\"}", "{\"error\":\"קישור לא תקין\"}\n"},
        {"{}", "{\"error\":\"קישור לא תקין\"}\n"},
        {"{\"url\":1}", kBad},
        {"", kBad},
    };
    for (const auto& c : cases) EXPECT_EQ(api(server, "/api/link", c.body).body, c.answer) << c.body;
    // A last link, opened after every refusal was answered: once it is in the log, so is
    // anything the refused ones might have opened.
    EXPECT_EQ(api(server, "/api/link", "{\"url\":\"https://example.org/last\"}").body, "{\"ok\":true}\n");
    expectStarts("xdg-open", {{"https://example.org/a?b=1"}, {"https://example.org/last"}});
}

}  // namespace
}  // namespace qelvorastimba
