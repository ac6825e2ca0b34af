// "/api/docx" against a live server in a temporary home: the file it writes, its name,
// its opening, its errors, and the full print kit read back by python-docx and LibreOffice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <thread>

#include "docx_support.hpp"
#include "json.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using namespace docxtest;
using qvtest::api;
using qvtest::LiveServer;
using qvtest::TempHome;

// Both answers are compared byte for byte, final newline included. They come with the same status
// 400, so the body alone tells a request of the wrong shape (kBad) from a well-formed one whose
// document could not be made or saved (kFailed).
const std::string kBad = "{\"error\":\"המידע שנשלח לא תקין\"}\n";
const std::string kFailed = "{\"error\":\"שמירת קובץ ה-Word לא הצליחה\"}\n";

// Only builds the path and creates nothing, so the tests of refused requests can check that the
// folder is still missing or empty.
fs::path outputFolder(const TempHome& home) { return home.documents / "קומברית"; }

// The path of a successful answer.
fs::path answeredPath(const qvtest::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    // With exceptions off, malformed JSON gives a discarded value for which is_object() is false,
    // so it ends in the failure branch with the body printed instead of a throw.
    auto v = json::parse(r.body, nullptr, false);
    if (!v.is_object() || !v.contains("path") || !v["path"].is_string()) {
        ADD_FAILURE() << r.body;
        return {};
    }
    // The path must be the only member of the answer.
    EXPECT_EQ(v.size(), 1u);
    return fs::path(v["path"].get<std::string>());
}

// The files handed to the desktop's opener, in order.
std::vector<std::string> opened(const TempHome& home) {
    std::vector<std::string> files;
    // A start counts only when it is the program name plus exactly one argument, the file.
    for (const auto& start : home.standInStarts())
        if (start.size() == 2 && start[0] == "xdg-open") files.push_back(start[1]);
    return files;
}

// readZip also checks headers, sizes and CRCs, so each call tests the archive as well as listing
// it.
std::vector<ZipEntry> entriesOf(const fs::path& file) { return readZip(readText(file)); }

TEST(DocxRoute, WritesOpensAndCountsNames) {
    TempHome home;
    home.installStandIns();
    LiveServer server;
    // The colon and question mark must vanish from the file name while the space stays, and the
    // unknown "extra" member must not cause a refusal.
    const std::string body =
        R"({"name": "ערב: חידות?", "doc": {"title": "ערב", "credit": "קרדיט", "blocks": [
            {"t": "h1", "runs": [{"text": "ערב", "color": "0b1d49"}]},
            {"t": "p", "runs": [{"text": "שלום"}]}]}, "extra": 1})";
    const fs::path first = answeredPath(api(server, "/api/docx", body));
    const fs::path second = answeredPath(api(server, "/api/docx", body));
    EXPECT_EQ(first, outputFolder(home) / "ערב חידות.docx");
    EXPECT_EQ(second, outputFolder(home) / "ערב חידות (2).docx");
    for (const auto& file : {first, second}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        // The mask drops the file type bits of st_mode and leaves the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        auto entries = entriesOf(file);
        // A document without pictures has seven parts; pictures come after them, from index 7 on.
        ASSERT_EQ(entries.size(), 7u);
        EXPECT_NE(entryData(entries, "word/document.xml").find("שלום"), std::string::npos);
        EXPECT_NE(entryData(entries, "word/footer1.xml").find("קרדיט"), std::string::npos);
    }
    // The answer can arrive before the detached opener has logged its start, so this polls until
    // both are there; reading the log once would be a race.
    ASSERT_TRUE(qvtest::eventually([&] { return opened(home).size() == 2; }));
    // The opener starts detached, so the two may be logged in either order.
    auto files = opened(home);
    std::vector<std::string> written = {first.string(), second.string()};
    std::sort(files.begin(), files.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(files, written);

    // No name, or nothing usable in it, gives the product title; a body of null is an
    // empty request and still gives a valid document.
    EXPECT_EQ(answeredPath(api(server, "/api/docx", R"({"doc": {}})")), outputFolder(home) / "קומברית.docx");
    const fs::path empty = answeredPath(api(server, "/api/docx", "null"));
    // The request before this one took the plain title, so the default name is numbered like a
    // given one.
    EXPECT_EQ(empty, outputFolder(home) / "קומברית (2).docx");
    TempDir dir;
    checkWithTools(empty, entriesOf(empty), dir.path());
}

TEST(DocxRoute, RefusesBadRequestsWithoutWriting) {
    TempHome home;
    home.installStandIns();
    LiveServer server;
    // The wrong types go from the whole body down to a run inside a table cell. The last body has
    // a usable name, so its title alone must cause the refusal.
    for (const char* body : {"", "not json", "[]", "\"x\"", R"({"name": 5})", R"({"doc": []})",
                             R"({"doc": {"blocks": [{"t": "p", "runs": [{"size": "12"}]}]}})",
                             R"({"doc": {"blocks": [{"t": "table", "rows": [[{"paras": [[{"b": 1}]]}]]}]}})",
                             R"({"name": "x", "doc": {"title": ["x"]}})"}) {
        auto r = api(server, "/api/docx", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, kBad) << body;
    }
    // The folder may exist if it is empty. exists() has to come first, because is_empty() throws
    // on a missing path.
    EXPECT_FALSE(fs::exists(outputFolder(home)) && !fs::is_empty(outputFolder(home)));
    EXPECT_TRUE(opened(home).empty());
}

TEST(DocxRoute, ATableThatWouldCostFarMoreThanItsRequestIsRefused) {
    TempHome home;
    home.installStandIns();
    LiveServer server;
    // One row of 300 empty cells and 300 empty rows: 90,300 cells from under 3 KB.
    std::string rows = "[";
    // The first cell has no comma before it, which keeps the array valid JSON. This row sets the
    // width: 301 rows of 300 columns make the 90,300 cells.
    for (int i = 0; i < 300; ++i) rows += i ? ",{}" : "{}";
    rows += "]";
    for (int i = 0; i < 300; ++i) rows += ",[]";
    const std::string body = R"({"name":"t","doc":{"blocks":[{"t":"table","rows":[)" + rows + "]}]}}";
    auto r = api(server, "/api/docx", body);
    EXPECT_EQ(r.status, 400);
    // Each value has the right type, so the answer is kFailed and not kBad.
    EXPECT_EQ(r.body, kFailed);
    EXPECT_FALSE(fs::exists(outputFolder(home)) && !fs::is_empty(outputFolder(home)));
    EXPECT_TRUE(opened(home).empty());
}

// Half a surrogate pair is valid JSON; in the file name and the document it becomes U+FFFD.
TEST(DocxRoute, LoneSurrogatesBecomeReplacementCharacters) {
    TempHome home;
    home.installStandIns();
    LiveServer server;
    const fs::path file = answeredPath(api(server, "/api/docx", R"({"name":"a\ud800","doc":{"title":"\udc00t",
        "blocks":[{"t":"p","runs":[{"text":"x\ud83dy\ud83d\ude00"}]}]}})"));
    EXPECT_EQ(file, outputFolder(home) / "a\uFFFD.docx");
    auto entries = entriesOf(file);
    EXPECT_NE(entryData(entries, "word/document.xml").find(">x\uFFFDy\U0001F600<"), std::string::npos);
    EXPECT_NE(entryData(entries, "docProps/core.xml").find("<dc:title>\uFFFDt</dc:title>"), std::string::npos);
}

TEST(DocxRoute, WriteFailureIsReported) {
    TempHome home;
    home.installStandIns();
    // A plain file where the output folder belongs: the folder cannot be made or written.
    fs::create_directories(home.documents);
    writeText(outputFolder(home), "in the way");
    LiveServer server;
    auto r = api(server, "/api/docx", R"({"name": "x", "doc": {"title": "x"}})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, kFailed);
    // The file in the way must keep its content.
    EXPECT_EQ(readText(outputFolder(home)), "in the way");
    EXPECT_TRUE(opened(home).empty());
}

TEST(DocxRoute, ConcurrentExportsEachNumberTheirPictures) {
    TempHome home;
    home.installStandIns();
    LiveServer server;
    // The type serves as the document name too, so the two clients ask for different file names.
    // Every block repeats the same image data, yet each must get a part of its own.
    auto bodyOf = [](const std::string& type, const std::string& data, int pictures) {
        json blocks = json::array();
        for (int i = 0; i < pictures; ++i)
            blocks.push_back({{"t", "p"}, {"runs", {{{"img", "data:image/" + type + ";base64," + data}}}}});
        return json{{"name", type}, {"doc", {{"blocks", blocks}}}}.dump();
    };
    // The counts differ so that numbering shared between simultaneous exports would show as wrong
    // part names.
    const std::string png = bodyOf("png", "iVBORw0KGgo=", 30), jpeg = bodyOf("jpeg", "/9j/4AAQ", 40);
    // Sized before the threads start, so each client only assigns to existing elements of its own
    // vector.
    std::vector<qvtest::Reply> a(5), b(5);
    std::list<qvtest::TestThread> clients;
    clients.emplace_back([&] {
        for (auto& r : a) r = api(server, "/api/docx", png);
    });
    clients.emplace_back([&] {
        for (auto& r : b) r = api(server, "/api/docx", jpeg);
    });
    // The clients hold references to these locals and fill the replies, so they must have ended
    // before the checks read them.
    qvtest::joinAll(clients, std::chrono::seconds(120), "two clients of five Word exports each");
    auto check = [](const qvtest::Reply& r, const std::string& ext, std::size_t pictures) {
        auto entries = entriesOf(answeredPath(r));
        // A failed ASSERT leaves only this lambda: it prevents indexing past the end, and the
        // remaining replies are still checked.
        ASSERT_EQ(entries.size(), 7 + pictures);
        for (std::size_t i = 0; i < pictures; ++i)
            EXPECT_EQ(entries[7 + i].name, "word/media/pic" + std::to_string(i + 1) + "." + ext);
    };
    for (const auto& r : a) check(r, "png", 30);
    // The type "jpeg" in the data URL becomes the extension "jpg".
    for (const auto& r : b) check(r, "jpg", 40);
}

TEST(DocxRoute, FullKitOpensInReaders) {
    TempHome home;
    home.installStandIns();
    LiveServer server;
    const fs::path file = answeredPath(api(server, "/api/docx", readText(fixture("kit200.json"))));
    EXPECT_EQ(file, outputFolder(home) / "ערב חידות משפחתי.docx");
    TempDir dir;
    // A failed ASSERT inside this check ends only that function, so the PDF check still runs. Both
    // can share the folder because they write to different subfolders: "parts" here, "pdf" and
    // "lo" there.
    checkKitWord(file, dir.path());
    checkKitPdf(file, dir.path());
}

}  // namespace
}  // namespace qelvorastimba
