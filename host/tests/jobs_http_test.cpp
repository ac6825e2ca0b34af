// Window jobs and PDF printing over real HTTP: the game and print windows through the
// recording stand-in browser, the job pages, and PDF files printed by stand-ins that
// misbehave and by the real Chromium.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <set>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/desktop.hpp"
#include "json.hpp"
#include "output/pdf.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

using namespace qvtest;

// Compared as the whole reply body, so the trailing line feed is part of the expectation.
constexpr const char* kBad = "{\"error\":\"המידע שנשלח לא תקין\"}\n";
// Plain text rather than a JSON error object, because it answers a page load in a browser window
// and not an API call.
constexpr const char* kGone = "החלון הזה כבר לא פעיל. אפשר לפתוח אותו שוב מהתוכנה.\n";

// Job pages with plain templates, so the tests see exactly what the data and parts became.
void plainJobPages(qelvorastimba::AppProfile& profile) {
    // Both marks stand bare in the script, so whatever replaces them is read as JavaScript. Data 1
    // without parts gives "var DATA = 1; var PARTS = null;", which the tests look for literally.
    profile.playHTML = "<script>var DATA = __DATA__; var PARTS = __PARTS__;</script>";
    profile.kitHTML = profile.playHTML;
}

// Parsing with exceptions turned off gives a discarded value for text that is not JSON. That is no
// object, so a malformed body yields "" and the caller's comparison fails with a readable message
// instead of a throw.
std::string errorText(const Reply& reply) {
    json value = json::parse(reply.body, nullptr, false);
    return value.is_object() ? value.value("error", "") : "";
}

// The error_code form turns a folder that does not exist into an empty list, so "nothing was
// written" holds whether or not the output folder was created. Directory order is unspecified,
// hence the sort. It goes by bytes: a space comes before a dot, so "Kit (2).pdf" precedes
// "Kit.pdf" in the expected lists.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The output of a command line of the test's own.
std::string capture(const std::string& command) {
    // Only standard output is collected and the exit status is dropped. A command that cannot be
    // run gives "", which the Chromium test uses to find out whether pdftotext is installed.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// pdftotext marks right-to-left runs with the bidi controls U+202A..U+202E.
std::string withoutBidiControls(std::string text) {
    // In UTF-8 these controls are the three bytes E2 80 AA to E2 80 AE. The casts matter because
    // char may be signed, and then no byte would ever compare equal to 0xE2.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0xAA &&
            static_cast<unsigned char>(text[i + 2]) <= 0xAE) {
            // Skips two bytes here and the third through the loop's own increment.
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

class JobsApi : public ::testing::Test {
protected:
    JobsApi() { home.installStandIns(); }

    TempHome home;
    // Initialized from home, so it has to be declared after it.
    fs::path output = home.documents / "קומברית";

    // Gives one entry for each logged start of the program, in log order and without the program
    // name. The last entry is therefore the latest start, and element 0 of an entry is the first
    // real argument.
    std::vector<std::vector<std::string>> starts(const std::string& program) {
        std::vector<std::vector<std::string>> found;
        for (auto& start : home.standInStarts()) {
            if (!start.empty() && start[0] == program) found.emplace_back(start.begin() + 1, start.end());
        }
        return found;
    }

    // Replaces the chromium stand-in with a script of the test's own.
    void browserScript(const std::string& body) {
        // The old entry is removed first so that the script becomes a new file. If the entry were
        // a link, opening it for writing would change the link's target instead.
        fs::path path = home.bin / "chromium";
        fs::remove(path);
        // The script first logs its own start, one line with a tab before each argument, so
        // starts() still sees it. It then takes $out from the --print-to-pdf argument for the body
        // to use. The stream is a temporary that closes at the end of the statement, before
        // anything can run the script.
        std::ofstream(path)
            << "#!/bin/sh\nprintf 'chromium' >> \"$QV_STANDIN_LOG\"\n"
               "for a in \"$@\"; do printf '\\t%s' \"$a\" >> \"$QV_STANDIN_LOG\"; done\n"
               "echo >> \"$QV_STANDIN_LOG\"\n"
               "for a in \"$@\"; do case \"$a\" in --print-to-pdf=*) out=\"${a#--print-to-pdf=}\";; esac; done\n"
            << body;
        fs::permissions(path, fs::perms::owner_all);
    }

    // A shell command that writes a whole PDF file of `bytes` bytes (at least 16) to $out:
    // the header, filling, and the end-of-file marker with a line feed after it.
    static std::string writePdf(int bytes) {
        // The header line takes 9 bytes and the line feed, marker and final line feed take 7,
        // which is the 16 subtracted here: 500 bytes means 484 spaces of filling. The percent
        // signs are doubled because the shell's printf reads them as format characters.
        return "{ printf '%%PDF-1.7\\n'; head -c " + std::to_string(bytes - 16) +
               " /dev/zero | tr '\\0' ' '; printf '\\n%%%%EOF\\n'; } > \"$out\"\n";
    }
};

// --- /api/play, /api/print and their pages -------------------------------------------------

TEST_F(JobsApi, PlayOpensAGameWindowOnItsJob) {
    LiveServer server({}, plainJobPages);
    Reply reply = api(server, "/api/play", "{\"data\":{\"packed\":\"p\",\"n\":7}}");
    EXPECT_EQ(reply.body, "{\"ok\":true}\n");
    // The log line is written by another process and may come after the HTTP reply, so the test
    // polls for it.
    ASSERT_TRUE(eventually([&] { return !starts("chromium").empty(); }));
    auto args = starts("chromium")[0];
    std::smatch match;
    ASSERT_FALSE(args.empty());
    std::string prefix = "--app=http://" + server.address() + "/play?job=";
    // Searching backwards from position 0 can only match at the start, which makes this a "starts
    // with" check. The rest of the argument is then the job ID.
    ASSERT_EQ(args[0].rfind(prefix, 0), 0u) << args[0];
    std::string id = args[0].substr(prefix.size());
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{20}"))) << id;
    EXPECT_NE(std::find(args.begin(), args.end(), "--window-size=1280,800"), args.end());
    EXPECT_NE(
        std::find(args.begin(), args.end(), "--user-data-dir=" + (home.cache / "Qelvorastimba" / "window").string()),
        args.end());

    for (int load = 0; load < 2; ++load) {  // a reload gives the same page
        Reply page = get(server, "/play?job=" + id);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
        EXPECT_NE(page.body.find("var DATA = {\"packed\":\"p\",\"n\":7}; var PARTS = null;"), std::string::npos);
    }
}

// The print window gets "auto=1" ahead of the job, and the page is fetched with the same query.
// The Hebrew title must reach the script unescaped, and the parts must arrive as an array in the
// order they were sent.
TEST_F(JobsApi, PrintOpensAPrintWindowWithTheTickedParts) {
    LiveServer server({}, plainJobPages);
    EXPECT_EQ(api(server, "/api/print", "{\"data\":{\"title\":\"א\"},\"parts\":[\"cards\",\"rules\"]}").body,
              "{\"ok\":true}\n");
    ASSERT_TRUE(eventually([&] { return !starts("chromium").empty(); }));
    auto args = starts("chromium")[0];
    std::string prefix = "--app=http://" + server.address() + "/kit?auto=1&job=";
    ASSERT_EQ(args[0].rfind(prefix, 0), 0u) << args[0];
    EXPECT_NE(std::find(args.begin(), args.end(), "--window-size=1000,800"), args.end());
    Reply page = get(server, "/kit?auto=1&job=" + args[0].substr(prefix.size()));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("var DATA = {\"title\":\"א\"}; var PARTS = [\"cards\",\"rules\"];"), std::string::npos);
}

TEST_F(JobsApi, JobPagesFillTheDataAsDataOnly) {
    struct Case {
        std::string request, expected;
    };
    const Case cases[] = {
        // A print job without parts, and a play job without data.
        {"{\"data\":{\"w\":\"</script><script>alert(1)\"}}",
         "var DATA = {\"w\":\"\\u003c/script>\\u003cscript>alert(1)\"}; var PARTS = null;"},
        {"{\"data\":\"__TOKEN__ __SIG__\",\"parts\":[]}", "var DATA = \"__TOKEN__ __SIG__\"; var PARTS = [];"},
        {"{}", "var DATA = null; var PARTS = null;"},
    };
    LiveServer server({}, plainJobPages);
    int opened = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(api(server, "/api/print", c.request).status, 200);
        ++opened;
        // Waiting for the exact count makes sure that back() below is the window of this case and
        // not of the one before.
        ASSERT_TRUE(eventually([&] { return static_cast<int>(starts("chromium").size()) == opened; }));
        std::string app = starts("chromium").back()[0];
        // The job ID is the last query member, so everything after the last "=" is the ID.
        Reply page = get(server, "/kit?job=" + app.substr(app.rfind('=') + 1));
        EXPECT_NE(page.body.find(c.expected), std::string::npos) << c.request;
        // The data of the second case contains "__TOKEN__". Had the filled-in data been searched
        // for marks again, the server's token would show up here.
        EXPECT_EQ(page.body.find(server.token()), std::string::npos);
    }
}

// The third target has a well-formed ID that was never filed, and the others have none, an empty
// one or one of the wrong form. All get the same answer, so the reply does not tell a malformed ID
// from an unknown one. The last differs from the third only in its upper-case letters and the
// page.
TEST_F(JobsApi, UnknownJobsAnswerTheGoneWindowText) {
    LiveServer server;
    for (const char* target : {"/kit", "/kit?job=", "/kit?auto=1&job=0123456789abcdef0123", "/play?job=../../x",
                               "/play?job=0123456789ABCDEF0123"}) {
        Reply reply = get(server, target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(reply.body, kGone) << target;
    }
}

TEST_F(JobsApi, WindowRequestsReadOnlyTheirOwnMembers) {
    LiveServer server({}, plainJobPages);
    for (const char* path : {"/api/play", "/api/print", "/api/pdf"}) {
        // An empty body, text that is not JSON, and JSON that is not an object.
        for (const char* body : {"", "nope", "[1]"}) {
            Reply reply = api(server, path, body);
            EXPECT_EQ(reply.status, 400) << path << " " << body;
            EXPECT_EQ(reply.body, kBad) << path << " " << body;
        }
    }
    // "/api/play" reads "data"; "/api/print" "data" and "parts"; "/api/pdf" also "name".
    // A member a route does not read is ignored, whatever it holds.
    struct Case {
        const char* path;
        const char* body;
        bool ok;
    };
    // Each accepted case sends data 1 and no usable parts, so a single expected page text serves
    // them all. The same wrong "parts" value passes for "/api/play" and fails for "/api/print",
    // which is the difference under test.
    const Case cases[] = {
        {"/api/play", R"({"data":1,"parts":"cards"})", true},
        {"/api/play", R"({"name":5,"data":1})", true},
        {"/api/play", R"({"data":1,"parts":[1]})", true},
        {"/api/print", R"({"name":5,"data":1})", true},
        {"/api/print", R"({"data":1,"parts":"cards"})", false},
        {"/api/print", R"({"parts":[1]})", false},
        {"/api/pdf", R"({"name":2})", false},
        {"/api/pdf", R"({"parts":"cards"})", false},
        {"/api/pdf", R"({"parts":[1]})", false},
    };
    int opened = 0;
    for (const auto& c : cases) {
        Reply reply = api(server, c.path, c.body);
        EXPECT_EQ(reply.body, c.ok ? "{\"ok\":true}\n" : kBad) << c.path << " " << c.body;
        if (!c.ok) continue;
        ++opened;
        ASSERT_TRUE(eventually([&] { return static_cast<int>(starts("chromium").size()) == opened; })) << c.body;
        std::string app = starts("chromium").back()[0];
        // Takes everything after the server address in the --app argument, such as "/play?job="
        // and the ID, so the same line fetches the game page and the print page.
        Reply page = get(server, app.substr(app.find(server.address()) + server.address().size()));
        EXPECT_NE(page.body.find("var DATA = 1; var PARTS = null;"), std::string::npos) << c.path << " " << c.body;
    }
    EXPECT_FALSE(server.host().busy());
    // The PDF requests in the table are all refused, so no headless start may be in the log: the
    // members are checked before a browser is run.
    for (const auto& start : starts("chromium")) {
        EXPECT_EQ(std::find(start.begin(), start.end(), "--headless=new"), start.end());
    }
}

// --- /api/pdf -----------------------------------------------------------------------------

TEST_F(JobsApi, PdfWithoutABrowserSaysSo) {
    fs::remove(home.bin / "chromium");
    ::setenv("PATH", home.bin.c_str(), 1);  // TempHome restores PATH afterwards
    LiveServer server;
    Reply reply = api(server, "/api/pdf", "{\"name\":\"Kit\",\"data\":{}}");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorText(reply), desktop::missingBrowserText());
    EXPECT_FALSE(server.host().busy());
    EXPECT_EQ(folderNames(output), std::vector<std::string>{});
}

TEST_F(JobsApi, OnlyAWholePdfOfFiveHundredBytesOrMoreIsKept) {
    struct Case {
        std::string what, script;
        bool kept;
    };
    // The two writePdf cases sit on either side of the 500-byte limit. "cut off" is 4009 bytes
    // with a header but no marker, so size alone does not pass. The last case is 614 bytes and
    // shows that the line feed after the marker is optional.
    const Case cases[] = {
        {"500 bytes", writePdf(500), true},
        {"499 bytes", writePdf(499), false},
        {"nothing", "", false},
        {"an empty file", ": > \"$out\"\n", false},
        {"no header", "head -c 600 /dev/zero > \"$out\"\n", false},
        {"cut off", "{ printf '%%PDF-1.7\\n'; head -c 4000 /dev/zero; } > \"$out\"\n", false},
        {"no line feed after the marker",
         "{ printf '%%PDF-1.7\\n'; head -c 600 /dev/zero; printf '%%%%EOF'; } > \"$out\"\n", true},
    };
    for (const Case& c : cases) {
        browserScript(c.script);
        LiveServer server;
        Reply reply = api(server, "/api/pdf", "{\"name\":\"Kit\",\"data\":{},\"parts\":[\"cards\"]}");
        // The busy state has to end on both outcomes, a kept file and a failed print.
        EXPECT_FALSE(server.host().busy());
        if (c.kept) {
            ASSERT_EQ(reply.status, 200) << c.what << reply.body;
            EXPECT_EQ(reply.body, "{\"path\":\"" + (output / "Kit.pdf").string() + "\"}\n");
            EXPECT_EQ(folderNames(output), std::vector<std::string>{"Kit.pdf"});
            ASSERT_TRUE(eventually([&] { return !starts("xdg-open").empty(); }));
            EXPECT_EQ(starts("xdg-open").back(), std::vector<std::string>{(output / "Kit.pdf").string()});
        } else {
            EXPECT_EQ(reply.status, 400) << c.what;
            EXPECT_EQ(errorText(reply), std::string(kPdfFailed)) << c.what;
            // A rejected print must also remove what the browser wrote, not only report the
            // failure.
            EXPECT_EQ(folderNames(output), std::vector<std::string>{}) << c.what;
        }
        // Clears the folder between cases. The first and last cases both keep a file, and without
        // this the last would be named "Kit (2).pdf".
        fs::remove_all(output);
    }
}

TEST_F(JobsApi, ATemporaryLeftByAnEarlierRunIsRemovedAndNeverHandedBack) {
    // A whole print left under a temporary name by a run that has ended, beside a file of
    // the user's with a name like the old temporaries and a folder under the program's
    // pattern; and a browser that writes nothing.
    pid_t gone = ::fork();
    // The child leaves through _exit so that it does not run the test program's exit handlers or
    // flush its copied buffers. Once it has been waited for, its process ID can stand for a run
    // that has ended.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    fs::create_directories(output);
    const std::string leftover = ".qelvorastimba-" + std::to_string(gone) + "-0123456789abcdef.part.pdf";
    // At 616 bytes with header and marker this would count as a whole PDF, so the size and marker
    // checks alone would not keep it from being handed back.
    std::ofstream(output / leftover) << "%PDF-1.7\n" << std::string(600, ' ') << "\n%%EOF\n";
    std::ofstream(output / "Kit.pdf.part.pdf") << "the user's";
    fs::create_directories(output / ".qelvorastimba-1-0123456789abcdef.part" / "inside");
    browserScript("");
    LiveServer server;
    Reply reply = api(server, "/api/pdf", "{\"name\":\"Kit\",\"data\":{}}");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(errorText(reply), std::string(kPdfFailed));
    // Only the leftover is gone. The user's file does not match the temporary pattern, and the
    // folder stays although its name begins like one.
    EXPECT_EQ(folderNames(output),
              (std::vector<std::string>{".qelvorastimba-1-0123456789abcdef.part", "Kit.pdf.part.pdf"}));
    EXPECT_TRUE(starts("xdg-open").empty());
}

// A die is 4 bytes in UTF-8, so the 60 sent make 240 bytes. The name is cut to 55 of them, 220
// bytes, at a character boundary. With " (2).pdf" the second name is 228 bytes, below the usual
// 255-byte limit for a file name on Linux.
TEST_F(JobsApi, ALongNameAndItsSecondPrintFitTheFileSystem) {
    std::string dice, dice55;
    for (int i = 0; i < 60; ++i) dice += "\U0001F3B2";
    for (int i = 0; i < 55; ++i) dice55 += "\U0001F3B2";
    browserScript(writePdf(600));
    LiveServer server;
    for (const std::string& file : {dice55 + ".pdf", dice55 + " (2).pdf"}) {
        Reply reply = api(server, "/api/pdf", "{\"name\":\"" + dice + "\",\"data\":{}}");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, "{\"path\":\"" + (output / file).string() + "\"}\n");
    }
    EXPECT_EQ(folderNames(output), (std::vector<std::string>{dice55 + " (2).pdf", dice55 + ".pdf"}));
}

TEST(PdfFile, WholeMeansHeaderFirstMarkerLastAndFiveHundredBytes) {
    const std::string filling(500, 'x');
    EXPECT_TRUE(isWholePdf("%PDF-1.4\n" + filling + "%%EOF"));
    // Whitespace after the marker is accepted, in any mix of line ends, spaces and tabs.
    EXPECT_TRUE(isWholePdf("%PDF-1.4\n" + filling + "%%EOF\r\n"));
    EXPECT_TRUE(isWholePdf("%PDF-1.4\n" + filling + "%%EOF\n \t\n"));
    EXPECT_TRUE(isWholePdf("%PDF-" + std::string(490, 'x') + "%%EOF"));  // exactly 500
    // 5 + 489 + 5 = 499 bytes, one too few although header and marker are right.
    EXPECT_FALSE(isWholePdf("%PDF-" + std::string(489, 'x') + "%%EOF"));
    EXPECT_FALSE(isWholePdf("%PDF-1.4\n" + filling));
    // Anything but whitespace after the marker fails, and so does a single space before the
    // header.
    EXPECT_FALSE(isWholePdf("%PDF-1.4\n" + filling + "%%EOF\nxref"));
    EXPECT_FALSE(isWholePdf(" %PDF-1.4\n" + filling + "%%EOF"));
    EXPECT_FALSE(isWholePdf(std::string(600, ' ')));
}

TEST_F(JobsApi, AHangingBrowserIsKilledWithEverythingItStarted) {
    fs::path pidFile = home.root / "browser.pid";
    // $$ is the shell's process ID, which the check below uses as the group ID. The background
    // sleep stands for a helper process of the browser, and the final sleep keeps the script from
    // ending before the limit.
    browserScript("echo $$ > '" + pidFile.string() + "'\nsleep 300 &\n" + writePdf(4000) + "sleep 300\n");
    LiveServer server([](Settings& settings) { settings.pdfLimit = std::chrono::milliseconds(1500); });
    // The request does not return before the print is over, so it runs on its own thread while
    // this one watches busy().
    auto reply =
        std::async(std::launch::async, [&] { return api(server, "/api/pdf", "{\"name\":\"Kit\",\"data\":{}}"); });
    // While the browser runs the host counts itself busy.
    EXPECT_TRUE(eventually([&] { return server.host().busy(); }, 5s));
    Reply answer = reply.get();
    EXPECT_FALSE(server.host().busy());
    // The file it left counts, since it is large enough; the run itself was cut off.
    ASSERT_EQ(answer.status, 200) << answer.body;

    int group = 0;
    std::ifstream(pidFile) >> group;
    ASSERT_GT(group, 0);
    // Counts the processes of the group from the stat files in /proc. The command name there is in
    // parentheses and may itself contain spaces or parentheses, so the fields are read after the
    // last ")". Zombies are left out: they have ended and only wait to be collected.
    auto live = [group] {
        int count = 0;
        DIR* proc = ::opendir("/proc");
        while (dirent* entry = ::readdir(proc)) {
            std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            // Also skips entries that are no process: "." leads to the system-wide stat file,
            // whose first line has no ")".
            if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
            char state = 0;
            int parent = 0, pgrp = 0;
            if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d %d", &state, &parent, &pgrp) == 3 &&
                pgrp == group && state != 'Z') {
                ++count;
            }
        }
        ::closedir(proc);
        return count;
    };
    EXPECT_TRUE(eventually([&] { return live() == 0; }, 5s));
}

// The first file is 100 bytes without a header. The second has a header and 4009 bytes but no
// marker, and is still held open by the inner sleep when the limit strikes. Unlike the whole file
// of the previous test, neither may be kept.
TEST_F(JobsApi, AHangingBrowserWithoutAWholeFileFailsAndLeavesNothing) {
    // A small file, and a large one cut off by the time limit in the middle of writing.
    for (const char* cut : {"head -c 100 /dev/zero > \"$out\"\n",
                            "{ printf '%%PDF-1.7\\n'; head -c 4000 /dev/zero; sleep 300; } > \"$out\"\n"}) {
        browserScript(std::string(cut) + "sleep 300\n");
        LiveServer server([](Settings& settings) { settings.pdfLimit = std::chrono::milliseconds(800); });
        Reply reply = api(server, "/api/pdf", "{\"name\":\"Kit\",\"data\":{}}");
        EXPECT_EQ(reply.status, 400) << cut;
        EXPECT_EQ(errorText(reply), std::string(kPdfFailed)) << cut;
        EXPECT_EQ(folderNames(output), std::vector<std::string>{}) << cut;
        EXPECT_FALSE(server.host().busy());
    }
}

// A print page of the test's own that shows the job's title and parts, so the real
// Chromium prints text that came from the job.
constexpr const char* kKitPage =
    "<!doctype html><html lang=\"he\" dir=\"rtl\"><head><meta charset=\"utf-8\">"
    "<style>@page{size:A4} body{font-family:'Noto Sans Hebrew','DejaVu Sans',sans-serif;font-size:28px}</style>"
    "</head><body><h1 id=\"t\"></h1><p id=\"p\"></p><script>var DATA = __DATA__; var PARTS = __PARTS__;"
    "document.getElementById('t').textContent = DATA.title;"
    "document.getElementById('p').textContent = PARTS.join(' ');</script></body></html>";

TEST_F(JobsApi, RealChromiumPrintsTheJobIntoAnA4Pdf) {
    // Needs both the browser and the PDF text tool, and is skipped where either is absent.
    if (!fs::exists("/usr/bin/chromium") || capture("command -v pdftotext").empty()) GTEST_SKIP() << "no chromium";
    LiveServer server({}, [](AppProfile& profile) { profile.kitHTML = kKitPage; });
    const std::string request =
        "{\"name\":\"ערב: חידון\",\"data\":{\"title\":\"חידון מילים לחנוכה\"},"
        "\"parts\":[\"cards\",\"rules\"]}";
    Reply first = api(server, "/api/pdf", request);
    ASSERT_EQ(first.status, 200) << first.body;
    // The colon of the requested name is dropped from the file name, while the space and the
    // Hebrew letters stay.
    fs::path pdf = output / "ערב חידון.pdf";
    EXPECT_EQ(first.body, "{\"path\":\"" + pdf.string() + "\"}\n");
    EXPECT_FALSE(server.host().busy());

    std::string info = capture("pdfinfo '" + pdf.string() + "'");
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
    std::string text = withoutBidiControls(capture("pdftotext -enc UTF-8 '" + pdf.string() + "' -"));
    EXPECT_NE(text.find("חידון מילים לחנוכה"), std::string::npos) << text;
    EXPECT_NE(text.find("cards rules"), std::string::npos) << text;

    // The browser got the nine arguments, the platform's own, and the page last.
    auto runs = starts("chromium");
    ASSERT_EQ(runs.size(), 1u);
    auto args = runs[0];
    fs::path profile = home.cache / "Qelvorastimba" / "print";
    // Eight of the nine are listed, since the ninth is the page address with its changing port and
    // job ID. The --print-to-pdf entry is only a prefix here and is checked by pattern below, so
    // just the first seven are compared as they stand.
    std::vector<std::string> nine = {"--headless=new",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-pdf-header-footer",
                                     "--user-data-dir=" + profile.string(),
                                     "--run-all-compositor-stages-before-draw",
                                     "--virtual-time-budget=8000",
                                     "--print-to-pdf="};
    ASSERT_GT(args.size(), nine.size());
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
              std::vector<std::string>(nine.begin(), nine.begin() + 7));
    // The print goes to a temporary of the program's own in the output folder.
    EXPECT_TRUE(std::regex_match(args[7], std::regex("--print-to-pdf=" + output.string() + "/\\.qelvorastimba-" +
                                                     std::to_string(::getpid()) + "-[0-9a-f]{16}\\.part\\.pdf")))
        << args[7];
    auto extra = desktop::extraBrowserArgs();
    // What lies between the eight fixed arguments and the final address has to be exactly the
    // platform's own list.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 8, args.end() - 1), extra);
    EXPECT_TRUE(std::regex_match(args.back(), std::regex("http://127\\.0\\.0\\.1:[0-9]+/kit\\?job=[0-9a-f]{20}")))
        << args.back();
    // Written by Chromium itself, which shows that it really used the program's print profile
    // folder.
    EXPECT_TRUE(fs::exists(profile / "Default" / "Preferences"));

    // The same name again lands beside the first file.
    Reply second = api(server, "/api/pdf", request);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(second.body, "{\"path\":\"" + (output / "ערב חידון (2).pdf").string() + "\"}\n");
    EXPECT_EQ(folderNames(output), (std::vector<std::string>{"ערב חידון (2).pdf", "ערב חידון.pdf"}));
    ASSERT_TRUE(eventually([&] { return starts("xdg-open").size() == 2; }));
}

TEST_F(JobsApi, PdfRequestsAtTheSameMomentEachGetTheirOwnFile) {
    // The short sleep makes the three runs likely to overlap, so that they compete for the same
    // name.
    browserScript("sleep 0.2\n" + writePdf(600));
    LiveServer server;
    std::vector<std::future<Reply>> replies;
    for (int i = 0; i < 3; ++i) {
        replies.push_back(
            std::async(std::launch::async, [&] { return api(server, "/api/pdf", "{\"name\":\"Kit\",\"data\":{}}"); }));
    }
    // A set drops duplicates, so a size of 3 means that no two requests were given the same path.
    std::set<std::string> paths;
    for (auto& reply : replies) {
        Reply r = reply.get();
        ASSERT_EQ(r.status, 200) << r.body;
        paths.insert(json::parse(r.body)["path"].get<std::string>());
    }
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(folderNames(output), (std::vector<std::string>{"Kit (2).pdf", "Kit (3).pdf", "Kit.pdf"}));
    EXPECT_FALSE(server.host().busy());
}

}  // namespace
}  // namespace qelvorastimba
