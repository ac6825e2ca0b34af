// File names in the output folder: the cleaning of titles and the choice of a free name,
// also under writers racing for one name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "desktop/files.hpp"
#include "output/names.hpp"
#include "store/files.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

namespace fs = std::filesystem;

using qvtest::readText;

// Counts characters, not bytes: a UTF-8 continuation byte has the form 10xxxxxx, so masking it
// with 0xC0 gives 0x80 and it adds nothing. The two bytes D7 90 of an alef count as 1.
std::size_t codePoints(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(SafeName, CleansTitlesIntoStems) {
    const std::string alef = "\xD7\x90";  // א
    std::string hebrew70, hebrew60;
    for (int i = 0; i < 70; ++i) hebrew70 += alef;
    for (int i = 0; i < 60; ++i) hebrew60 += alef;
    // 70 characters with the space as the 60th, so the cut falls right behind it. The expected
    // stem keeps that space: trimming at the end applies to the title, not to what the cut leaves.
    std::string spaceAt60 = std::string(59, 'a') + " " + std::string(10, 'b');
    struct Case {
        std::string name, stem;
    };
    // A run of forbidden characters, control characters or wide spaces becomes one space, and
    // spaces and dots at the end go. Dots at the front stay, as in ".. .. etc passwd". A title
    // with nothing left gives the fallback, here the Hebrew word passed as the second argument.
    const Case cases[] = {
        {"a/b:c", "a b c"},
        {"  two   words  ", "two words"},
        {"Game...", "Game"},
        {"Game. . .", "Game"},
        {"???", "קומברית"},
        {"", "קומברית"},
        {" . ", "קומברית"},
        {"..", "קומברית"},
        {"../../etc/passwd", ".. .. etc passwd"},
        {"a<>:\"/\\|?*b", "a b"},
        {std::string("x\x01\x1fy"), "x y"},
        {"tab\there\nnew", "tab here new"},
        {"nbsp\xC2\xA0wide\xE3\x80\x80"
         "end\xE2\x80\x83",
         "nbsp wide end"},
        {std::string(70, 'x'), std::string(60, 'x')},
        {hebrew70, hebrew60},
        {spaceAt60, std::string(59, 'a') + " "},
        {std::string(59, 'a') + "." + "bbb", std::string(59, 'a') + "."},
        {"משחק המילים", "משחק המילים"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeName(c.name, "קומברית"), c.stem) << c.name;
    // The limit of 60 counts characters: 70 alefs are 140 bytes and the 60 that stay are still
    // 120.
    EXPECT_EQ(codePoints(safeName(hebrew70, "f")), 60u);
}

TEST(SafeName, NeverGivesAWindowsDeviceName) {
    struct Case {
        std::string name, stem;
    };
    // The part before the first dot decides, in either case, and the underscore goes right behind
    // it so that the ending survives: "con.txt" gives "con_.txt". The test comes after the
    // cleaning, since "nul:" and "PRN..." are device names only once their ends are trimmed.
    // Windows also takes the superscripts 1, 2 and 3 as port digits, but not the superscript 4
    // (U+2074).
    const Case cases[] = {
        {"NUL", "NUL_"},
        {"nul", "nul_"},
        {"  Con  ", "Con_"},
        {"con.txt", "con_.txt"},
        {"aux .tar.gz", "aux_ .tar.gz"},
        {"PRN...", "PRN_"},
        {"nul:", "nul_"},
        {"COM0", "COM0_"},
        {"com1", "com1_"},
        {"LPT9.log", "LPT9_.log"},
        {"COM\u00B9", "COM\u00B9_"},
        {"lpt\u00B2", "lpt\u00B2_"},
        {"LPT\u00B3.x", "LPT\u00B3_.x"},
        {"CONIN$", "CONIN$_"},
        {"conout$.txt", "conout$_.txt"},
        // Names that only look alike stay as they are.
        {"COM10", "COM10"},
        {"COM\u2074", "COM\u2074"},
        {"LPT", "LPT"},
        {"NULL", "NULL"},
        {"CONSOLE", "CONSOLE"},
        {"a.nul", "a.nul"},
        {"nul_", "nul_"},
        {"נול", "נול"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeName(c.name, "קומברית"), c.stem) << c.name;
}

// Besides the 60 characters there is a limit in bytes, which only characters of four bytes reach
// here: 60 dice are 240 bytes and are cut to 55, which are 220.
TEST(SafeName, StemsLeaveRoomForEveryNameMadeOfThem) {
    std::string dice60, dice55;
    for (int i = 0; i < 60; ++i) dice60 += "\U0001F3B2";
    for (int i = 0; i < 55; ++i) dice55 += "\U0001F3B2";
    EXPECT_EQ(safeName(dice60, "f"), dice55);  // cut on a character boundary
    // With the one-byte "a" the 55 dice make 221 bytes and still fit, while 56 dice alone, 224
    // bytes, do not. The byte limit therefore lies between 221 and 223.
    EXPECT_EQ(safeName("a" + dice60, "f"), "a" + dice55);
    std::string cjk60;
    for (int i = 0; i < 60; ++i) cjk60 += "\u6F22";
    EXPECT_EQ(safeName(cjk60, "f"), cjk60);  // 180 bytes fit whole
}

// The UTF-16 length of a UTF-8 text.
std::size_t utf16Units(const std::string& text) {
    std::size_t n = 0;
    // A lead byte from 0xF0 up starts a four-byte character, which UTF-16 writes as a surrogate
    // pair: a die counts 2, an alef 1, a continuation byte 0.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
    return n;
}

class OutputFolder : public ::testing::Test {
protected:
    qvtest::TempDir scratch{"qv-names"};
    // Members are built in the order they are declared, so scratch has to stand before folder, and
    // end before files, which is constructed from it.
    fs::path folder = scratch.path();
    EndOfRun end;
    UserFiles files{end};
};

TEST_F(OutputFolder, FreePathCountsUpFromTwo) {
    EXPECT_EQ(freePath(folder, "Game", ".mirvo"), folder / "Game.mirvo");
    std::ofstream(folder / "Game.mirvo") << "x";
    EXPECT_EQ(freePath(folder, "Game", ".mirvo"), folder / "Game (2).mirvo");
    std::ofstream(folder / "Game (2).mirvo") << "x";
    fs::create_directory(folder / "Game (3).mirvo");
    // A check that follows links would find nothing at "nowhere", take this name for free and
    // return number 4.
    fs::create_symlink(folder / "nowhere", folder / "Game (4).mirvo");  // a dangling link is taken too
    EXPECT_EQ(freePath(folder, "Game", ".mirvo"), folder / "Game (5).mirvo");
    // The numbers are counted for each extension apart: four taken .mirvo names leave the plain
    // .pdf name free.
    EXPECT_EQ(freePath(folder, "Game", ".pdf"), folder / "Game.pdf");
}

TEST_F(OutputFolder, TheLongestNamesFit) {
    std::string dice;
    for (int i = 0; i < 60; ++i) dice += "\U0001F3B2";
    std::string mixed = "a" + dice;
    // The titles press on different limits: dice on the bytes, "a" with dice on the odd byte more,
    // and 300 x on the 60 characters.
    for (const std::string& title : {dice, mixed, std::string(300, 'x')}) {
        const std::string stem = safeName(title, "f");
        // The game file's stem and the others, at the last number.
        for (const std::string& name :
             {candidateName(stem + " - משחק", kFreeNameLimit, ".html"), candidateName(stem, kFreeNameLimit, ".pdf"),
              candidateName(stem, kFreeNameLimit, ".mirvo"), candidateName(stem, kFreeNameLimit, ".docx")}) {
            // File systems count a name in bytes or, as on Windows, in UTF-16 units, so both are
            // held to the limit. For "a" and 55 dice with the Hebrew ending that is 221 + 11
            // bytes, but only 111 + 7 units, before the number and the extension. Creating the
            // file then asks the real file system.
            EXPECT_LE(name.size(), kNameBytes) << name;
            EXPECT_LE(utf16Units(name), kNameBytes) << name;
            std::ofstream(folder / name) << "x";
            EXPECT_TRUE(fs::exists(folder / name)) << name;
        }
    }
}

TEST_F(OutputFolder, FreePathGivesUpAtItsBound) {
    // A folder that is a file: every question fails with "not a directory".
    std::ofstream(folder / "file") << "x";
    // No candidate can be shown to be free here, so the search has to end without a path instead
    // of counting on forever or offering one that cannot be written.
    EXPECT_EQ(freePath(folder / "file", "Game", ".pdf"), std::nullopt);
}

TEST_F(OutputFolder, WriteFreeNeverOverwritesAndRacingWritersLandOnSeparateFiles) {
    std::ofstream(folder / "Game.html") << "first";
    auto second = files.writeFree(folder, "Game", ".html", "second");
    ASSERT_FALSE(second.failed()) << second.error();
    EXPECT_EQ(second.value(), folder / "Game (2).html");
    EXPECT_EQ(readText(folder / "Game.html"), "first");

    constexpr int kWriters = 12;
    std::list<qvtest::TestThread> writers;
    // Sized before the threads start, so each writer fills its own slot without a lock and no slot
    // moves. The slots are read only after joinAll.
    std::vector<std::optional<fs::path>> paths(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        // The number is captured by value because the loop goes on changing i while the threads
        // run.
        writers.emplace_back([&, i] {
            auto written = files.writeFree(folder, "Race", ".html", "writer " + std::to_string(i));
            if (!written.failed()) paths[i] = written.value();
        });
    }
    qvtest::joinAll(writers, std::chrono::seconds(60), "twelve racing writers");
    std::set<fs::path> distinct;
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_TRUE(paths[i]);
        distinct.insert(*paths[i]);
        // Two writers on one path would leave a single text there, and this would fail for one of
        // them, even if both calls reported success.
        EXPECT_EQ(readText(*paths[i]), "writer " + std::to_string(i));
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
}

TEST_F(OutputFolder, WriteFreeReportsAMissingFolder) {
    auto written = files.writeFree(folder / "missing", "Game", ".html", "x");
    ASSERT_TRUE(written.failed());
    const std::string& text = written.error();
    // The text goes to a temporary in the target folder first, so the error names that file and
    // not Game.html. Part of its name varies, which is why only the start and the end of the
    // message are compared.
    EXPECT_TRUE(text.starts_with("write " + (folder / "missing").string() + "/.qelvorastimba-")) << text;
    EXPECT_TRUE(text.ends_with(": " + desktop::errorText(std::make_error_code(std::errc::no_such_file_or_directory))))
        << text;
}

TEST_F(OutputFolder, MoveToFreeKeepsExistingFiles) {
    std::ofstream(folder / "Kit.pdf") << "old";
    std::ofstream(folder / "part") << "new";
    auto moved = moveToFree(folder / "part", folder, "Kit", ".pdf");
    ASSERT_FALSE(moved.failed()) << moved.error();
    EXPECT_EQ(moved.value(), folder / "Kit (2).pdf");
    EXPECT_EQ(readText(folder / "Kit.pdf"), "old");
    EXPECT_EQ(readText(moved.value()), "new");
    EXPECT_FALSE(fs::exists(folder / "part"));

    // A missing source must come back as an error about the source, and not be mistaken for a
    // taken name that calls for the next number.
    auto gone = moveToFree(folder / "gone", folder, "Kit", ".pdf");
    ASSERT_TRUE(gone.failed());
    EXPECT_EQ(gone.error(),
              systemText("rename", folder / "gone", std::make_error_code(std::errc::no_such_file_or_directory)));
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    // The iterator gives entries in no set order, hence the sort. It skips only "." and "..", so
    // temporaries with a leading dot are listed too.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The ID of a process that has ended.
long endedProcess() {
    // The number is free only once waitpid has reaped the child: until then a zombie holds it and
    // the process still seems to exist.
    pid_t pid = ::fork();
    // _exit skips the exit handlers and the buffered output that the child has copied from the
    // test process.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(OutputFolder, OnlyTheProgramsOwnTemporariesNoLongerInUseAreRemoved) {
    const std::string self = std::to_string(::getpid());
    const std::string ended = std::to_string(endedProcess());
    const std::string hex = "0123456789abcdef";
    // Stays alive to the end of the test, so its file counts as in use when removeLeftovers runs.
    Temporary inUse(files, folder, ".pdf");
    std::ofstream(inUse.path()) << "being printed";
    struct Case {
        std::string name;
        bool ours;  // of the temporaries' pattern
        bool removed;
    };
    // The pattern is the prefix, a process number, 16 lowercase hex digits and ".part", with
    // ".pdf" allowed behind it. The near misses break one element each, such as hex.substr(1) with
    // its 15 digits. Process 1 runs as long as the system does, so its file has to stay.
    const Case cases[] = {
        {inUse.path().filename().string(), true, false},               // this process's, in use
        {".qelvorastimba-" + self + "-" + hex + ".part", true, true},  // this process's, no longer in use
        {".qelvorastimba-" + ended + "-" + hex + ".part.pdf", true, true},
        {".qelvorastimba-1-" + hex + ".part", true, false},  // a process that runs
        // Names outside the pattern, however close: never the program's.
        {"Kit.pdf.part.pdf", false, false},
        {".qelvorastimba-" + ended + "-" + hex + ".part.docx", false, false},
        {".qelvorastimba-" + ended + "-0123456789ABCDEF.part", false, false},
        {".qelvorastimba-" + ended + "-" + hex.substr(1) + ".part", false, false},
        {".qelvorastimba--" + hex + ".part", false, false},
        {".Qelvorastimba-" + ended + "-" + hex + ".part", false, false},
        {"x.qelvorastimba-" + ended + "-" + hex + ".part", false, false},
        {".qelvorastimba-" + ended + "-" + hex + ".part.tmp", false, false},
    };
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        // The first row's file exists already, with its own content, and is not written again.
        if (c.name != cases[0].name) std::ofstream(folder / c.name) << "x";
        if (!c.removed) kept.push_back(c.name);
    }
    // A folder under the pattern is none of the program's files either.
    const std::string asFolder = ".qelvorastimba-" + ended + "-fedcba9876543210.part";
    // The name fits the pattern and its process has ended, so being a directory is all that keeps
    // it.
    fs::create_directory(folder / asFolder);
    kept.push_back(asFolder);
    std::sort(kept.begin(), kept.end());

    files.removeLeftovers(folder);
    EXPECT_EQ(namesIn(folder), kept);
    // The name alone is judged here: the rows in use and of process 1 fit the pattern although
    // their files stay.
    for (const Case& c : cases) EXPECT_EQ(isTemporaryName(c.name), c.ours) << c.name;
}

TEST_F(OutputFolder, WriteFreeLeavesOnlyTheFileAndClearsLeftoversFirst) {
    const std::string leftover = ".qelvorastimba-" + std::to_string(endedProcess()) + "-0123456789abcdef.part";
    std::ofstream(folder / leftover) << "cut";
    auto path = files.writeFree(folder, "Game", ".html", "<html></html>");
    ASSERT_FALSE(path.failed()) << path.error();
    // One comparison covers both: the old leftover is gone, and the write's own temporary has not
    // stayed.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Game.html"});
    EXPECT_EQ(readText(path.value()), "<html></html>");

    // A failed write leaves nothing behind either: here the folder is gone.
    fs::remove_all(folder);
    EXPECT_TRUE(files.writeFree(folder, "Game", ".html", "x").failed());
    // The write must not bring the removed folder back by creating it.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(WritesInProgress, TheEndWaitsForThemButNoLongerThanItsLimit) {
    using namespace std::chrono_literals;
    EndOfRun end;
    // No write: the end comes at once.
    auto start = std::chrono::steady_clock::now();
    bool ended = false;
    end.finish(5s, [&] { ended = true; });
    EXPECT_TRUE(ended);
    // Far below the 5 seconds allowed, so an end that merely waited out its limit would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    // A write under way: the end comes once it is done, not before.
    std::promise<void> release;
    std::promise<void> holding;
    std::atomic<bool> released{false};
    qvtest::TestThread writer([&] {
        EndOfRun::Write writing(end);
        // Signalled only after the Write exists, so finish cannot start before there is a write to
        // wait for.
        holding.set_value();
        release.get_future().wait();
        // Set while the Write is still held, as it is destroyed only when the lambda returns. An
        // end that waits for that must see true.
        released = true;
    });
    holding.get_future().wait();
    auto ending = std::async(std::launch::async, [&] {
        bool doneFirst = false;
        end.finish(10s, [&] { doneFirst = released; });
        return doneFirst;
    });
    EXPECT_EQ(ending.wait_for(200ms), std::future_status::timeout);
    release.set_value();
    // Five seconds is less than the limit of ten given to finish, so the end has to come from the
    // finished write and not from the limit.
    ASSERT_EQ(ending.wait_for(5s), std::future_status::ready) << "the end did not follow the write";
    EXPECT_TRUE(ending.get());
    writer.join(10s, "the writer");

    // A write that never ends holds the end only as long as the limit.
    std::promise<void> never;
    std::promise<void> stuck;
    qvtest::TestThread stalled([&] {
        EndOfRun::Write writing(end);
        stuck.set_value();
        never.get_future().wait();
    });
    stuck.get_future().wait();
    start = std::chrono::steady_clock::now();
    ended = false;
    end.finish(300ms, [&] { ended = true; });
    EXPECT_TRUE(ended);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The thread uses promises on this stack, so it is let go and joined before they are
    // destroyed.
    never.set_value();
    stalled.join(10s, "the stalled writer");
}

}  // namespace
}  // namespace qelvorastimba
