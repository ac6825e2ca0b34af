// The pure pieces of the host: the token, the copy probe's reading of a page, the page
// assembly, the watcher's rule.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "desktop/desktop.hpp"
#include "json.hpp"
#include "lifecycle.hpp"
#include "pages.hpp"
#include "support/support.hpp"
#include "text.hpp"

using namespace qelvorastimba;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The digits must be lowercase because the token is later read back by pattern: in the probe cases
// below an upper-case token comes out empty. Fifty draws that all land in the set as separate
// entries show that no token is reused.
TEST(Token, FortyEightLowercaseHexDigitsAndNewEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string token = newToken();
        ASSERT_EQ(token.size(), 48u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// probePage searches the raw text by pattern and parses no HTML, so the pages here can be
// fragments. The name decides first: when it does not match, version and token stay empty even if
// the page holds both. When it does match, either of them may still be empty without making the
// page less of a copy.
TEST(CopyProbe, ReadsAppVersionAndTokenByTheirPatterns) {
    struct Case {
        const char* page;
        bool isCopy;
        const char* version;
        const char* token;
    } cases[] = {
        {R"(<html data-app="Qelvorastimba" data-version="1.0.0"><script>var TOKEN = "abc123";</script>)", true, "1.0.0",
         "abc123"},
        // Only the first match of each pattern counts.
        {R"(<html data-app="Qelvorastimba" data-version="0.9"><p data-version="2.0">var TOKEN = "ff"; var TOKEN = "00")",
         true, "0.9", "ff"},
        // Another program, or a name that is not letters only.
        {R"(<html data-app="Other" data-version="1.0.0">var TOKEN = "ab")", false, "", ""},
        {R"(<html data-app="Qelvorastimba1">)", false, "", ""},
        {R"(<html data-app="">var TOKEN = "ab")", false, "", ""},
        {"", false, "", ""},
        // A copy without a token line, with an upper-case token, or without a version.
        {R"(<html data-app="Qelvorastimba" data-version="1.0.0">)", true, "1.0.0", ""},
        {R"(<html data-app="Qelvorastimba">var TOKEN = "ABCDEF";)", true, "", ""},
        {R"(<html data-app="Qelvorastimba" data-version="1.0-beta">)", true, "", ""},
        // A broken first match does not hide a later good one.
        {R"(data-app="Qe-x" data-app="Qelvorastimba" data-version="" data-version="3")", true, "3", ""},
    };
    for (const auto& c : cases) {
        CopyInfo info = probePage(c.page, "Qelvorastimba");
        EXPECT_EQ(info.isCopy, c.isCopy) << c.page;
        EXPECT_EQ(info.version, c.version) << c.page;
        EXPECT_EQ(info.token, c.token) << c.page;
    }
}

// This ties the two sides together: what fillPage puts into the editor page must be what probePage
// looks for. A change to the page's attributes or its TOKEN line that the patterns no longer fit
// fails here, although each side could still pass its own tests.
TEST(CopyProbe, ReadsTheEditorPageThisProgramServes) {
    Host host;
    host.profile = builtinProfile();
    host.token = newToken();
    std::string page = fillPage(host, host.profile.editorHTML, std::nullopt, std::nullopt);
    CopyInfo info = probePage(page, host.profile.appID);
    EXPECT_TRUE(info.isCopy);
    EXPECT_EQ(info.version, host.profile.appVersion);
    EXPECT_EQ(info.token, host.token);
}

namespace {

// Fills a host with tiny page pieces that still contain placeholders, so a test can see which pass
// replaced what. The token is a fixed run of 48 letters, which makes it easy to expect in a page
// or to search for.
void pageHost(Host& host) {
    host.token = std::string(48, 'a');
    host.profile.frameHTML = "<frame>__TITLE__ __VERSION__ __SIG__</frame>";
    host.profile.themeCSS = "body{}";
    host.profile.baseJS = "var TOKEN = \"__TOKEN__\";";
    host.profile.coreJS = "core()";
    host.profile.signatureHTML = "<sig src=\"__EMBLEM__\">";
    host.profile.emblemPNG = "ab";
    host.profile.logoPNG = "xyz";
    // This has to come after the picture bytes are set, since the pages use the encoded form: "ab"
    // becomes YWI= and "xyz" becomes eHl6.
    encodePictures(host.profile);
}

}  // namespace

// The longest chain needs all three passes: __BASEHTML__ brings in the frame, the frame's __SIG__
// brings in the signature, and the signature's __EMBLEM__ brings in the picture. With one pass
// less, the last placeholder would stay in the page. Absent data and parts are both written as
// null.
TEST(FillPage, ThreePassesFillWhatEarlierPassesBringIn) {
    Host host;
    pageHost(host);
    std::string page =
        fillPage(host, "__BASEHTML__|__BASECSS__|__BASEJS__|__CORE__|__LOGO__|__APPID__|__DATA__|__PARTS__",
                 std::nullopt, std::nullopt);
    EXPECT_EQ(page, "<frame>קומברית 1.0.0 <sig src=\"data:image/png;base64,YWI=\"></frame>|body{}|var TOKEN = \"" +
                        host.token + "\";|core()|data:image/png;base64,eHl6|Qelvorastimba|null|null");
}

TEST(FillPage, UserTextStaysAsTypedAndCannotCloseTheScript) {
    Host host;
    pageHost(host);
    std::string data = R"({"title":"__TOKEN__ __SIG__ __DATA__ </script><script>alert(1)</script>","n":"a)"
                       "\xE2\x80\xA8"
                       "b"
                       "\xE2\x80\xA9"
                       R"("})";
    std::vector<std::string> parts = {"cards", "__PARTS__</script>"};
    std::string page = fillPage(host, "<script>var d = __DATA__; var p = __PARTS__;</script>", data, parts);
    EXPECT_EQ(
        page,
        R"(<script>var d = {"title":"__TOKEN__ __SIG__ __DATA__ \u003c/script>\u003cscript>alert(1)\u003c/script>","n":"a\u2028b\u2029"}; )"
        R"(var p = ["cards","__PARTS__\u003c/script\u003e"];</script>)");
    // The title asks for __TOKEN__, so finding the token anywhere would mean user text had been
    // expanded.
    EXPECT_EQ(page.find(host.token), std::string::npos);
}

// An empty data string counts as no data and gives null, because nothing at all after "var d ="
// would break the script. An empty parts list is different from an absent one: it gives [], not
// null.
TEST(FillPage, EmptyDataAndEmptyPartsList) {
    Host host;
    pageHost(host);
    EXPECT_EQ(fillPage(host, "__DATA__ __PARTS__", std::string(), std::vector<std::string>{}), "null []");
    // Underscores that are no placeholder stay; a placeholder right after them is found.
    EXPECT_EQ(fillPage(host, "___APPID__ __X__ ____", std::nullopt, std::nullopt), "_Qelvorastimba __X__ ____");
}

// One, two and three bytes cover both paddings and none. The last case reaches the two signs
// outside letters and digits: fb ff bf splits into the six-bit values 62, 63, 62, 63, which is
// "+/+/".
TEST(Base64, StandardAlphabetWithPadding) {
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

// idleOver takes the current time as an argument, so 45 seconds and 15 minutes are tested without
// waiting. Busy is a count and not a flag: after two +1 calls, a single -1 still holds the host
// open.
TEST(Watcher, EndsOnlyAfterTheIdleLimitAndWhileNothingIsBusy) {
    Host host;
    host.settings.idleLimit = 45000ms;
    host.seen();
    const auto start = host.lastSeen();
    EXPECT_FALSE(idleOver(host, start + 45000ms));  // strictly more than the limit
    EXPECT_TRUE(idleOver(host, start + 45001ms));
    host.setBusy(+1);
    host.setBusy(+1);
    EXPECT_FALSE(idleOver(host, start + 900000ms));
    host.setBusy(-1);
    EXPECT_FALSE(idleOver(host, start + 900000ms));
    host.setBusy(-1);
    EXPECT_TRUE(idleOver(host, start + 900000ms));
}

// Runs the real loop on its own thread with short times. The host is marked busy before the thread
// starts; otherwise the loop could end before the first check.
TEST(Watcher, CallsTheEndOnceIdleInProcess) {
    Host host;
    host.settings.idleLimit = 100ms;
    host.settings.watchPeriod = 20ms;
    host.seen();
    host.setBusy(+1);
    // Atomic because the watcher's thread raises it while the test's thread reads it.
    std::atomic<int> ended{0};
    qvtest::TestThread watcher([&] { watchWindows(host, [&] { ++ended; }); });
    // Busy: the watcher keeps going well past the idle limit.
    std::this_thread::sleep_for(300ms);
    // 300 ms is three times the idle limit and leaves room for several looks of 20 ms, so only the
    // busy count can have held the end back.
    EXPECT_EQ(ended, 0);
    host.setBusy(-1);
    // Idle and no longer busy: it calls the end at its next look, and only once.
    watcher.join(10s, "the watcher of a host idle for 100 ms and no longer busy");
    EXPECT_EQ(ended, 1);
    // Nothing called seen() again, so the last sign of life is still the one from the start.
    EXPECT_GT(std::chrono::steady_clock::now() - host.lastSeen(), 100ms);
}

TEST(Desktop, MessageBoxGoesToZenityWithCaptionAndText) {
    qvtest::TempHome home;
    home.installStandIns();
    fs::copy_file(home.bin / "chromium", home.bin / "zenity");
    desktop::messageBox("התוכנה לא הצליחה להיפתח.", "קומברית");
    auto starts = home.standInStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], (std::vector<std::string>{"zenity", "--info", "--title=קומברית",
                                                   "--text=התוכנה לא הצליחה להיפתח.", "--no-markup"}));
}

// Takes the sources away one by one to show their order: the environment variable, then for
// documents the user-dirs.dirs file, then a folder under the home, and last the temporary folder.
// Each call has to read the environment afresh for this to work.
TEST(Desktop, FoldersFollowTheXdgVariablesAndFallBack) {
    qvtest::TempHome home;
    EXPECT_EQ(desktop::configBase(), home.config);
    EXPECT_EQ(desktop::localDir("Qelvorastimba"), home.cache / "Qelvorastimba");
    EXPECT_EQ(desktop::documentsDir(), home.documents);

    ::unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_EQ(desktop::documentsDir(), home.home / "Documents");
    {
        // The inner block closes the stream, so the lines are on disk before documentsDir reads
        // them. The file's $HOME is replaced by the home folder, and the comment and the desktop
        // line are passed over.
        std::ofstream dirs(home.config / "user-dirs.dirs");
        dirs << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                "XDG_DOCUMENTS_DIR=\"$HOME/מסמכים\"\n";
    }
    EXPECT_EQ(desktop::documentsDir(), home.home / "מסמכים");

    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(desktop::configBase(), home.home / ".config");
    EXPECT_EQ(desktop::localDir("Qelvorastimba"), home.home / ".cache" / "Qelvorastimba");
    ::setenv("HOME", "", 1);
    // An empty HOME counts as none. The configuration base is then the temporary folder itself,
    // without a ".config" below it.
    EXPECT_EQ(desktop::localDir("Qelvorastimba"), fs::temp_directory_path() / "Qelvorastimba");
    EXPECT_EQ(desktop::configBase(), fs::temp_directory_path());
    EXPECT_EQ(desktop::documentsDir(), fs::temp_directory_path() / "Documents");
}
