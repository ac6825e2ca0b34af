// The job table's lifetime rule and the hidden-process runner under its time limit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "desktop/desktop.hpp"
#include "output/jobs.hpp"
#include "store/saved.hpp"
#include "support/support.hpp"

namespace qelvorastimba {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The filing time is passed in, so hours go by without waiting. Age is checked when a job is added
// and not when one is looked up.
TEST(JobTable, JobsLiveUntilAFilingFindsThemOlderThanTwoHours) {
    JobTable jobs;
    auto t0 = std::chrono::steady_clock::now();
    std::string first = jobs.addJob("{\"a\":1}", std::nullopt, t0);
    EXPECT_TRUE(isItemID(first));
    std::string second = jobs.addJob("[1]", std::vector<std::string>{"cards", "rules"}, t0 + 1h);

    // Exactly two hours is not more than two hours.
    jobs.addJob("1", std::nullopt, t0 + 2h);
    auto kept = jobs.getJob(first);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->data, "{\"a\":1}");
    EXPECT_FALSE(kept->parts);

    // Older, but no filing since: still served, and looking up removes nothing.
    EXPECT_TRUE(jobs.getJob(first));
    EXPECT_TRUE(jobs.getJob(first));

    // At this filing the first job is one second over two hours old and goes, while the second,
    // filed an hour later, is 1 h 1 s old and stays.
    jobs.addJob("2", std::nullopt, t0 + 2h + 1s);
    EXPECT_FALSE(jobs.getJob(first));
    auto print = jobs.getJob(second);
    ASSERT_TRUE(print);
    EXPECT_EQ(print->parts, (std::vector<std::string>{"cards", "rules"}));

    // An empty ID and a well-formed one that was never filed both give no job.
    EXPECT_FALSE(jobs.getJob(""));
    EXPECT_FALSE(jobs.getJob("0123456789abcdef0123"));
}

class Scratch : public ::testing::Test {
protected:
    // The stream is a temporary that closes before the script is made executable; Linux refuses to
    // run a file that is still open for writing.
    fs::path script(const std::string& name, const std::string& body) {
        fs::path path = folder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Declared before folder, which takes its path from it.
    qvtest::TempDir scratch{"qv-run"};
    fs::path folder = scratch.path();
};

// Process IDs of live (not zombie) processes in group `group`.
std::vector<int> membersNow(int group) {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        // atoi gives 0 for names that are not numbers, such as "self" or "..".
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        // A process may end between the listing and this read, so a missing stat file is skipped.
        if (!std::getline(in, line)) continue;
        // The command name may contain ")" itself, so only the last one ends it.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z' && state != 'X') found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// A killed process takes a moment to turn into a zombie; give the kernel up to 5 s.
std::vector<int> liveMembers(int group) {
    // Returns as soon as the group is empty. Otherwise it gives the processes still there after 5
    // s, so a failed comparison prints their IDs.
    auto until = std::chrono::steady_clock::now() + 5s;
    std::vector<int> found = membersNow(group);
    while (!found.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        found = membersNow(group);
    }
    return found;
}

TEST_F(Scratch, RunHiddenPassesArgumentsWithoutAShellAndGivesTheExitCode) {
    fs::path log = folder / "args";
    fs::path program =
        script("record", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\nexit 3\n");
    // A shell would expand or run each of these. They must arrive as four separate arguments,
    // unchanged, with the space in the first kept.
    auto result = desktop::HiddenRuns().run(program.string(), {"a b", "$(touch x)", "; rm -rf /", "*"}, 10s);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3);
    std::string all = qvtest::readText(log);
    EXPECT_EQ(all, "a b\n$(touch x)\n; rm -rf /\n*\n");
    EXPECT_FALSE(fs::exists(folder / "x"));
}

// A failed start is reported in the result and not as an exit code of the program.
TEST_F(Scratch, RunHiddenReportsAProgramThatCannotStart) {
    auto result = desktop::HiddenRuns().run((folder / "missing").string(), {}, 1s);
    EXPECT_FALSE(result.started);
}

TEST_F(Scratch, RunHiddenKillsTheWholeGroupAtTheLimit) {
    fs::path pidFile = folder / "pid";
    // The program starts a child of its own that would outlive it, then hangs.
    fs::path program = script("hang", "sleep 300 &\necho $$ > '" + pidFile.string() + "'\nsleep 300\n");
    auto start = std::chrono::steady_clock::now();
    auto result = desktop::HiddenRuns().run(program.string(), {}, 700ms);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.timedOut);
    // Generous for a slow machine, yet far below the 300 s of the sleeps, so it tells a kill from
    // waiting for them to end.
    EXPECT_LT(took, 30s);
    int group = 0;
    std::ifstream(pidFile) >> group;
    ASSERT_GT(group, 0);
    EXPECT_EQ(liveMembers(group), std::vector<int>{});
}

// The program ends by itself with code 0 and leaves a sleep behind. The run counts as normal, but
// the rest of its group has to be ended all the same.
TEST_F(Scratch, RunHiddenLeavesNothingOfTheGroupAfterANormalEnd) {
    fs::path pidFile = folder / "pid";
    fs::path program = script("leave", "sleep 300 &\necho $$ > '" + pidFile.string() + "'\nexit 0\n");
    auto result = desktop::HiddenRuns().run(program.string(), {}, 10s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    int group = 0;
    std::ifstream(pidFile) >> group;
    ASSERT_GT(group, 0);
    EXPECT_EQ(liveMembers(group), std::vector<int>{});
}

TEST_F(Scratch, StoppedHiddenRunsEndTheRunUnderWayAndStartNoMore) {
    fs::path pidFile = folder / "pid";
    fs::path program = script("hang", "sleep 300 &\necho $$ > '" + pidFile.string() + "'\nsleep 300\n");
    desktop::HiddenRuns runs;
    desktop::RunResult result;
    // The run blocks its thread for up to 300 s, so only stop() can end it soon. The result is
    // read after join(), when the thread no longer writes to it.
    std::thread run([&] { result = runs.run(program.string(), {}, 300s); });
    // The group is known once the program has written its ID; stop() is then sure to find it.
    int group = 0;
    // Waits up to 30 s, 1500 tries of 20 ms, for the script to write its ID.
    for (int tries = 0; tries < 1500 && group <= 0; ++tries) {
        std::this_thread::sleep_for(20ms);
        std::ifstream(pidFile) >> group;
    }
    runs.stop();
    run.join();
    // Checked only after join(): a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable would terminate the whole program.
    ASSERT_GT(group, 0);
    EXPECT_TRUE(result.started);
    // An end through stop() is told apart from reaching the time limit.
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(liveMembers(group), std::vector<int>{});
    // The stop is lasting: the same object refuses later runs as well.
    EXPECT_FALSE(runs.run(program.string(), {}, 10s).started);
    // Another owner's runs are not stopped with these.
    EXPECT_TRUE(desktop::HiddenRuns().run("/bin/true", {}, 10s).started);
}

}  // namespace
}  // namespace qelvorastimba
