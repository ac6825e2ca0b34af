// Starting programs on Linux: detached or waited for (process_linux.hpp), and hidden runs,
// started in a process group of their own and bounded in time as a whole group. Every
// program starts without a shell, with no terminal and no inherited descriptors.
#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/desktop.hpp"
#include "desktop/process_linux.hpp"

extern char** environ;

namespace qelvorastimba::desktop {

namespace {

// Starts `program` (looked up on PATH when it holds no "/") without a shell: its standard
// streams on /dev/null, no other inherited descriptor, default handling of every signal
// (the host ignores SIGPIPE) and none blocked. `flags` adds spawn flags:
// POSIX_SPAWN_SETSID for a session of its own, POSIX_SPAWN_SETPGROUP for a process group
// of its own. False when it could not be started.
bool spawnQuiet(const std::string& program, const std::vector<std::string>& args, short flags, pid_t& pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    const bool named = program.find('/') == std::string::npos;
    int failed = named ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                       : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed == 0;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Waits until the leader `pid` has ended but is not yet reaped (so its ID, which names
// the group, cannot be reused meanwhile), or until `deadline`. True when it ended.
bool waitEnded(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ::close(pidfd);
                return false;
            }
            pollfd entry{pidfd, POLLIN, 0};
            int timeout = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
            int ready = ::poll(&entry, 1, timeout);
            if (ready > 0) {
                ::close(pidfd);
                return true;
            }
            if (ready < 0 && errno != EINTR) break;
        }
        ::close(pidfd);
    }
    // Without pidfd: ask without reaping, a little at a time.
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool startDetached(const std::string& program, const std::vector<std::string>& args,
                   std::function<void(int status)> done) {
    pid_t pid = 0;
    if (!spawnQuiet(program, args, POSIX_SPAWN_SETSID, pid)) return false;
    std::thread([pid, done = std::move(done)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (done) done(status);
    }).detach();
    return true;
}

int runAndWait(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = 0;
    if (!spawnQuiet(program, args, 0, pid)) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The hidden runs under way, by the ID of their leader, which names their process group.
// A leader stays in the set only while it is not yet reaped, so its ID cannot have been
// reused by then. Once `stopping` is set no run starts.
struct HiddenRuns::State {
    std::mutex lock;
    std::set<pid_t> runs;
    bool stopping = false;
};

HiddenRuns::HiddenRuns() : state_(std::make_unique<State>()) {}
HiddenRuns::~HiddenRuns() = default;

RunResult HiddenRuns::run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
    RunResult result;
    pid_t pid = 0;
    {
        // Started under the lock, so that stop() either prevents the run or finds it.
        std::lock_guard lock(state_->lock);
        if (state_->stopping || !spawnQuiet(program, args, POSIX_SPAWN_SETPGROUP, pid)) return result;
        state_->runs.insert(pid);
    }
    result.started = true;

    auto deadline = std::chrono::steady_clock::now() + limit;
    if (!waitEnded(pid, deadline)) result.timedOut = true;
    {
        // The leader has ended or is out of time; either way nothing it started may outlive
        // the run (a left-over browser process would hold its profile). The group's ID is
        // still held by the unreaped leader, so this reaches that group only.
        std::lock_guard lock(state_->lock);
        state_->runs.erase(pid);
        ::kill(-pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!result.timedOut) result.exitCode = exitCodeOf(status);
    return result;
}

void HiddenRuns::stop() {
    std::lock_guard lock(state_->lock);
    state_->stopping = true;
    for (pid_t pid : state_->runs) ::kill(-pid, SIGKILL);
}

long processID() { return static_cast<long>(::getpid()); }

bool processExists(long id) {
    if (id <= 0 || id != static_cast<pid_t>(id)) return true;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

}  // namespace qelvorastimba::desktop
