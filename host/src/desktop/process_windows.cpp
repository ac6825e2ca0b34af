// Starting programs on Windows: detached (process_windows.hpp), and hidden runs in a job
// object bounded in time as a whole. Every program is started by its full path, with its
// arguments quoted for the standard splitting (winargs.hpp).
#include "desktop/process_windows.hpp"

#include <windows.h>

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

RunResult runHidden(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    RunResult result;
    // Only a full path, handed over as the application name, as in startDetached().
    const std::wstring application = wide(program);
    if (!fs::path(application).is_absolute()) return result;
    // Everything the program starts belongs to one job object; closing it kills them all.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    std::vector<std::wstring> arguments;
    for (const std::string& argument : args) arguments.push_back(wide(argument));

    // Suspended until it is in the job, so that nothing it starts escapes the job.
    PROCESS_INFORMATION process{};
    if (!create(application, arguments, CREATE_SUSPENDED, true, process)) {
        if (job) CloseHandle(job);
        return result;
    }
    result.started = true;
    if (job) AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count()));
    if (waited == WAIT_TIMEOUT) {
        result.timedOut = true;
        if (job)
            TerminateJobObject(job, 1);
        else
            TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
    } else {
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
        // Children left behind by the program go with it.
        if (job) TerminateJobObject(job, 0);
    }
    CloseHandle(process.hProcess);
    if (job) CloseHandle(job);
    return result;
}

}  // namespace qelvorastimba::desktop
