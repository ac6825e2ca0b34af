// Kept files: the settings folder, writeFileSafe under failure and under concurrent
// writers, the preferences file layout and the stored-JSON reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <list>
#include <set>
#include <thread>
#include <vector>

#include "json.hpp"
#include "store/files.hpp"
#include "store/prefs.hpp"
#include "store/saved.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

namespace fs = std::filesystem;

using qvtest::readText;
using qvtest::writeText;

// A temporary home with its own configuration folder for one test.
class StoreHome : public ::testing::Test {
protected:
    // Members are built in the order they stand, so the temporary home and its environment
    // variables exist before root is copied from it and before host is made.
    qvtest::TempHome home;
    fs::path root = home.root;
    Host host;
};

TEST_F(StoreHome, ConfigDirFollowsTheConfigurationFolderOnEveryCall) {
    EXPECT_EQ(configDir(host), root / "config" / "Qelvorastimba");
    ::setenv("XDG_CONFIG_HOME", (root / "other").c_str(), 1);
    // The same host gives a new answer once the variable changes, so the folder may not be
    // remembered in the host or in a static.
    EXPECT_EQ(configDir(host), root / "other" / "Qelvorastimba");
    ::unsetenv("XDG_CONFIG_HOME");
    // With the variable gone, the folder falls back to .config under HOME, which also lies in the
    // temporary home.
    EXPECT_EQ(configDir(host), home.home / ".config" / "Qelvorastimba");
}

TEST_F(StoreHome, WriteFileSafeCreatesTheFolderAndLeavesNoTemporaryFile) {
    ::umask(022);
    fs::path target = configDir(host) / "saved" / "a.json";
    // The first write has to make both saved and the settings folder above it; the second goes
    // over a file that already exists.
    ASSERT_FALSE(writeFileSafe(target, "{\"x\":1}").failed());
    ASSERT_FALSE(writeFileSafe(target, "[2]").failed());
    EXPECT_EQ(readText(target), "[2]");
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(target.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"a.json"});
    // The user's alone, whatever the umask lets others have: every folder made on the way
    // and the file.
    for (const fs::path& folder : {target.parent_path(), configDir(host)})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    // The mask leaves just the nine permission bits. Under umask 022 a plain creation would give
    // 0755 for folders and 0644 for files, so 0700 and 0600 have to be asked for explicitly.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// What a start finds in the settings folder: the folder made the user's alone, and every
// temporary that no write uses any more removed. Nothing else is touched.
TEST_F(StoreHome, TheStartTidiesTheSettingsFolder) {
    const fs::path folder = configDir(host);
    const fs::path saved = savedDir(host);
    fs::create_directories(saved);
    // Opened up to 0755 first, so that the 0700 expected at the end can come from nothing but the
    // tidying.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // A process that has ended, for its ID.
    pid_t ended = ::fork();
    // _exit skips the exit handlers and the flushing of buffers copied from the parent, so the
    // child cannot repeat any test output.
    if (ended == 0) ::_exit(0);
    // The child has to be waited for: until then it is a zombie that still holds its process ID
    // and would pass for a running process.
    int status = 0;
    ::waitpid(ended, &status, 0);
    const std::string hex = "0123456789abcdef";
    // The parent, which started this test, serves as another process that is still running.
    const std::string running = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    struct Entry {
        fs::path path;
        bool stays;
    };
    // Temporaries are named after the target, then the process ID, a dash, 16 lowercase hex digits
    // and .tmp; the older form has the digits alone. The last two entries each break one part: 12x
    // is no process ID, and substr(1) leaves 15 digits.
    const std::vector<Entry> entries = {
        {saved / ("aaaaaaaaaaaaaaaaaaaa.json." + std::to_string(ended) + "-" + hex + ".tmp"), false},
        {folder / ("draft.json." + std::to_string(ended) + "-" + hex + ".tmp"), false},
        // This process has written nothing yet: its own ID is an earlier process's.
        {folder / ("prefs.json." + self + "-" + hex + ".tmp"), false},
        // A running process may be writing it.
        {folder / ("draft.json." + running + "-" + hex + ".tmp"), true},
        // The older form names no process: removed only once it is old.
        {folder / ("draft.json." + hex + ".tmp"), true},
        {saved / ("bbbbbbbbbbbbbbbbbbbb.json." + hex + ".tmp"), false},
        // Not temporaries of ours.
        {folder / "draft.json", true},
        {saved / "bbbbbbbbbbbbbbbbbbbb.json", true},
        {folder / "notes.tmp", true},
        {folder / ("draft.json.12x-" + hex + ".tmp"), true},
        {folder / ("draft.json." + std::to_string(ended) + "-" + hex.substr(1) + ".tmp"), true},
    };
    // writeText is the tests' own helper, so these files do not count as kept files written by
    // this process, and the entry with its own ID still looks left over from an earlier one.
    for (const Entry& e : entries) writeText(e.path, "{}");
    // Set after the writing, which would renew the time. Of the two temporaries in the older form,
    // this one is now two hours old and goes, while the other was written a moment ago and stays.
    fs::last_write_time(saved / ("bbbbbbbbbbbbbbbbbbbb.json." + hex + ".tmp"),
                        fs::file_time_type::clock::now() - std::chrono::hours(2));
    // A folder under a temporary's name is none of ours.
    const fs::path folderLike = folder / ("x.json." + std::to_string(ended) + "-" + hex + ".tmp");
    fs::create_directory(folderLike);

    tidySettings(host);
    for (const Entry& e : entries) EXPECT_EQ(fs::exists(e.path), e.stays) << e.path;
    EXPECT_TRUE(fs::is_directory(folderLike));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A kept file's temporary names the process that writes it.
TEST_F(StoreHome, TemporariesOfKeptFilesNameTheirProcess) {
    long process = 0;
    EXPECT_TRUE(isKeptTemporary("draft.json.4242-0123456789abcdef.tmp", &process));
    EXPECT_EQ(process, 4242);
    // In order: no process ID, a dash without digits before it, no target name, uppercase hex, and
    // another ending. The older form is refused here although tidySettings removes it once it is
    // old.
    for (const char* name :
         {"draft.json.0123456789abcdef.tmp", "draft.json.-0123456789abcdef.tmp", ".4242-0123456789abcdef.tmp",
          "draft.json.4242-0123456789ABCDEF.tmp", "draft.json.4242-0123456789abcdef.part"})
        EXPECT_FALSE(isKeptTemporary(name)) << name;
}

// Root ignores permission bits, so the writes are made to fail by a file standing where
// a folder has to be, or a folder standing where the file has to be.
TEST_F(StoreHome, FailedWritesReportTheSystemsTextAndKeepTheOldFile) {
    fs::path config = configDir(host);
    // A neighbour of the targets below, read again at the end to show that failed writes leave
    // other files as they were.
    writeText(config / "prefs.json", "old");

    // The folder of the target is a file.
    writeText(root / "blocked", "x");
    auto written = writeFileSafe(root / "blocked" / "sub" / "f.json", "new");
    ASSERT_TRUE(written.failed());
    // The match is case sensitive, so the system's text is expected in lower case, not with the
    // capital that strerror gives it.
    EXPECT_NE(written.error().find("not a directory"), std::string::npos) << written.error();

    // The target is a folder that cannot be replaced by a file.
    fs::create_directories(config / "draft.json" / "inside");
    written = writeFileSafe(config / "draft.json", "new");
    ASSERT_TRUE(written.failed());
    // A file cannot be renamed over a folder, so this write fails at its last step, when the
    // temporary already exists. The loop below checks that it is removed on that path too.
    EXPECT_NE(written.error().find("rename"), std::string::npos) << written.error();
    EXPECT_TRUE(fs::is_directory(config / "draft.json" / "inside"));
    EXPECT_EQ(readText(config / "prefs.json"), "old");
    for (auto& entry : fs::directory_iterator(config)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(StoreHome, ConcurrentWritersOfOneTargetEachLeaveOneWholeVersion) {
    fs::path target = configDir(host) / "draft.json";
    constexpr int kWriters = 16;
    std::vector<std::string> versions;
    for (int i = 0; i < kWriters; ++i) {
        // Versions large enough that a torn write would mix them.
        versions.push_back("{\"writer\":" + std::to_string(i) + ",\"pad\":\"" + std::string(200000, 'a' + i % 26) +
                           "\"}");
    }
    // A TestThread can be neither copied nor moved, so it needs a list, which builds each one in
    // place and never shifts it as a vector would.
    std::list<qvtest::TestThread> writers;
    // Sized before the threads start: each writer touches its own slot alone, so no lock is
    // needed, and the slots are read after the join.
    std::vector<std::optional<std::string>> results(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is by
        // reference and has to outlive the threads.
        writers.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                // An error in one round is kept even if later rounds succeed.
                if (auto written = writeFileSafe(target, versions[i]); written.failed()) results[i] = written.error();
            }
        });
    }
    qvtest::joinAll(writers, std::chrono::seconds(120), "sixteen writers of one file");
    for (auto& result : results) EXPECT_EQ(result, std::nullopt);
    std::string kept = readText(target);
    EXPECT_TRUE(validJSON(kept));
    // Which writer comes last is open, but the file has to equal one version byte for byte; being
    // valid JSON would not rule out a mixture of two pads.
    EXPECT_NE(std::find(versions.begin(), versions.end(), kept), versions.end());
    int files = 0;
    for (auto& entry : fs::directory_iterator(target.parent_path())) {
        (void)entry;
        ++files;
    }
    // The target alone is left after 80 writes, so none of them left its temporary behind.
    EXPECT_EQ(files, 1);
}

TEST(PrefsFile, LayoutIsIndentedByOneSpaceWithoutAFinalLineFeed) {
    Prefs prefs;
    // An empty seen is left out of the file altogether.
    EXPECT_EQ(prefsFileText(prefs), "{\n \"accepted\": false\n}");
    prefs.accepted = true;
    prefs.seen["ad-7"] = true;
    EXPECT_EQ(prefsFileText(prefs), "{\n \"accepted\": true,\n \"seen\": {\n  \"ad-7\": true\n }\n}");
    // Keys come out in byte order, so the capital A (0x41) goes before the small a (0x61), and the
    // less-than sign is written as an escape.
    prefs.seen["Ab<"] = true;
    EXPECT_EQ(prefsFileText(prefs),
              "{\n \"accepted\": true,\n \"seen\": {\n  \"Ab\\u003c\": true,\n  \"ad-7\": true\n }\n}");
}

TEST_F(StoreHome, LoadPrefsReadsAnyLayoutAndFallsBackToDefaults) {
    struct Case {
        const char* file;
        bool accepted;
        std::set<std::string> seen;
    };
    // The two fields are read independently: a value of the wrong type resets its own field and
    // leaves the other. Text that is cut off, empty or not an object gives the defaults for both.
    const Case cases[] = {
        {"{\"accepted\":true,\"seen\":{\"b\":true,\"a\":true},\"other\":3}", true, {"a", "b"}},
        {"  {\n\"seen\" : {\"x\" : true}}  ", false, {"x"}},
        {"{\"accepted\":\"yes\",\"seen\":{\"x\":true}}", false, {"x"}},
        {"{\"accepted\":true,\"seen\":[1]}", true, {}},
        {"[true]", false, {}},
        {"42", false, {}},
        {"{\"accepted\":tr", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        writeText(configDir(host) / "prefs.json", c.file);
        Prefs prefs = loadPrefs(host);
        EXPECT_EQ(prefs.accepted, c.accepted) << c.file;
        std::set<std::string> seen;
        for (auto& [key, flag] : prefs.seen) seen.insert(key);
        EXPECT_EQ(seen, c.seen) << c.file;
    }
    // A missing file is no error either; it reads as the defaults.
    fs::remove(configDir(host) / "prefs.json");
    EXPECT_FALSE(loadPrefs(host).accepted);
}

TEST_F(StoreHome, SavePrefsWritesTheExactFile) {
    Prefs prefs;
    // Put in as n2, n1 and expected in the file as n1, n2.
    prefs.seen["n2"] = true;
    prefs.seen["n1"] = true;
    ASSERT_FALSE(savePrefs(host, prefs).failed());
    EXPECT_EQ(readText(configDir(host) / "prefs.json"),
              "{\n \"accepted\": false,\n \"seen\": {\n  \"n1\": true,\n  \"n2\": true\n }\n}");
}

TEST(StoredJSON, ListTextsTakeOnlyTitleAndSummary) {
    struct Case {
        std::string file, title, summary;
    };
    const Case cases[] = {
        {"{\"title\":\"משחק\",\"cards\":[{\"w\":\"x\"}],\"_summary\":\"3 \\\"cards\\\"\"}", "משחק", "3 \"cards\""},
        {"{\"title\":5,\"_summary\":\"s\"}", "", "s"},
        {"{\"title\":\"\\ud83d\\ude00<\"}", "\xF0\x9F\x98\x80<", ""},
        {"{\"title\":\"a\",\"title\":\"b\"}", "b", ""},
        {"{\"title\":\"a\\ud800b\\udc00\",\"_summary\":\"\\udbff\\udfff\\udbff\"}", "a\uFFFDb\uFFFD",
         "\U0010FFFF\uFFFD"},
        {"{\"title\":\"a\"", "", ""},
        {"{\"title\":\"a\"}}", "", ""},
        {"[\"title\"]", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        ListTexts texts = skimListTexts(c.file);
        EXPECT_EQ(texts.title, c.title) << c.file;
        EXPECT_EQ(texts.summary, c.summary) << c.file;
    }
}

TEST(ItemID, FreshIDsAreTwentyLowercaseHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = newID();
        EXPECT_TRUE(isItemID(id)) << id;
        seen.insert(id);
    }
    // The set drops repeats, so 200 entries mean that no ID came twice.
    EXPECT_EQ(seen.size(), 200u);
    // After the empty text come 19 and 21 digits. The others are exactly 20 characters long and so
    // have to fail on a character: uppercase, a line feed, path separators or a g.
    for (const char* bad :
         {"", "0123456789abcdef012", "0123456789abcdef01234", "0123456789ABCDEF0123", "0123456789abcdef012\n",
          "../3456789abcdef0123", "/tmp/56789abcdef0123", "0123456789abcdefg123"}) {
        EXPECT_FALSE(isItemID(bad)) << bad;
    }
}

TEST(ListTime, RFC3339InLocalTimeWithTrimmedFraction) {
    ::setenv("TZ", "Asia/Jerusalem", 1);
    ::tzset();
    // 1700000000 is 22:13:20 UTC on 14 November, so two hours of winter offset carry it into the
    // next day; 120000000 nanoseconds shorten to .12.
    EXPECT_EQ(rfc3339Local(true, 1700000000, 120000000), "2023-11-15T00:13:20.12+02:00");
    // A July time takes the summer offset of three hours, and a zero fraction loses its point as
    // well.
    EXPECT_EQ(rfc3339Local(true, 1690000000, 0), "2023-07-22T07:26:40+03:00");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // One nanosecond needs all nine digits, and a zero offset is written as Z.
    EXPECT_EQ(rfc3339Local(true, 1700000000, 1), "2023-11-14T22:13:20.000000001Z");
    // With false as the first argument the result is the first moment of year 1, not the 1970 date
    // that zero seconds would give.
    EXPECT_EQ(rfc3339Local(false, 0, 0), "0001-01-01T00:00:00Z");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace qelvorastimba
