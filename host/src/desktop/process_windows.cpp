// Starting programs on Windows: detached (process_windows.hpp), and hidden runs in a job
// object bounded in time as a whole. Every program is started by its full path, with its
// arguments quoted for the standard splitting (winargs.hpp).
#include "desktop/process_windows.hpp"

#include <windows.h>

#include <mutex>
#include <set>

#include "desktop/desktop.hpp"
#include "desktop/winargs.hpp"
#include "desktop/wintext.hpp"

namespace qelvorastimba::desktop {

namespace {

// Creates the process of `program` (a full path, handed over as the application name) with
// `flags` added to the creation flags; with `hidden`, its window is hidden and it gets no
// console. False when it could not be created.
bool create(const std::wstring& program, const std::vector<std::wstring>& arguments, DWORD flags, bool hidden,
            PROCESS_INFORMATION& process) {
    std::wstring line = commandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        flags |= CREATE_NO_WINDOW;
    }
    return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | flags,
                          nullptr, nullptr, &startup, &process) != FALSE;
}

}  // namespace

bool startDetached(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hidden) {
    if (!fs::path(program).is_absolute()) return false;
    PROCESS_INFORMATION process{};
    if (!create(program, arguments, 0, hidden, process)) return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

namespace {

// A hidden run under way: its job object (null when the system gave none) and its process.
struct HiddenRun {
    HANDLE job;
    HANDLE process;
    bool operator<(const HiddenRun& other) const { return process < other.process; }
};

// Ends a run: the whole job, or the process alone when it has no job.
void endRun(const HiddenRun& run, UINT code) {
    if (run.job)
        TerminateJobObject(run.job, code);
    else
        TerminateProcess(run.process, code);
}

}  // namespace

// The runs under way. Once `stopping` is set no run starts.
struct HiddenRuns::State {
    std::mutex lock;
    std::set<HiddenRun> runs;
    bool stopping = false;
};

HiddenRuns::HiddenRuns() : state_(std::make_unique<State>()) {}
HiddenRuns::~HiddenRuns() = default;

RunResult HiddenRuns::run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
    RunResult result;
    // Only a full path, handed over as the application name, as in startDetached().
    const std::wstring application = wide(program);
    if (!fs::path(application).is_absolute()) return result;
    std::vector<std::wstring> arguments;
    for (const std::string& argument : args) arguments.push_back(wide(argument));

    // Everything the program starts belongs to one job object; closing it kills them all.
    HiddenRun run{CreateJobObjectW(nullptr, nullptr), nullptr};
    if (run.job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(run.job, JobObjectExtendedLimitInformation, &info, sizeof info);
    }

    PROCESS_INFORMATION process{};
    {
        // Started under the lock, so that stop() either prevents the run or finds it;
        // suspended until it is in the job, so that nothing it starts escapes the job.
        std::lock_guard lock(state_->lock);
        if (state_->stopping || !create(application, arguments, CREATE_SUSPENDED, true, process)) {
            if (run.job) CloseHandle(run.job);
            return result;
        }
        if (run.job && !AssignProcessToJobObject(run.job, process.hProcess)) {
            CloseHandle(run.job);
            run.job = nullptr;
        }
        run.process = process.hProcess;
        state_->runs.insert(run);
    }
    result.started = true;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count()));
    {
        std::lock_guard lock(state_->lock);
        state_->runs.erase(run);
    }
    if (waited == WAIT_TIMEOUT) {
        result.timedOut = true;
        endRun(run, 1);
        WaitForSingleObject(process.hProcess, 5000);
    } else {
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
        // Children left behind by the program go with it.
        if (run.job) TerminateJobObject(run.job, 0);
    }
    CloseHandle(process.hProcess);
    if (run.job) CloseHandle(run.job);
    return result;
}

void HiddenRuns::stop() {
    std::lock_guard lock(state_->lock);
    state_->stopping = true;
    for (const HiddenRun& run : state_->runs) endRun(run, 1);
}

long processID() { return static_cast<long>(GetCurrentProcessId()); }

bool processExists(long id) {
    if (id <= 0) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

}  // namespace qelvorastimba::desktop
