// The desktop layer on Windows: known folders, Edge, the file-protocol handler, Explorer,
// the message box, hidden processes in a job object, and the random source. Text meets
// the system as UTF-16 everywhere. Programs are started by full path only and libraries
// come from the system folder only (winlibrary.hpp), never from the executable's folder or
// the current one.
#include "desktop/desktop.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

#include <cstdlib>
#include <system_error>

#include "desktop/winargs.hpp"
#include "desktop/winlibrary.hpp"

namespace qelvorastimba::desktop {

namespace {

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring environment(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD written = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(written);
    return value;
}

fs::path tempFolder() {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    return error ? fs::path(L"C:\\Windows\\Temp") : temp;
}

// A folder the system names through `ask` (GetSystemDirectoryW, GetSystemWindowsDirectoryW);
// empty when it names none.
template <typename Ask>
std::wstring systemFolder(Ask ask) {
    UINT size = ask(nullptr, 0);
    if (size == 0) return {};
    std::wstring folder(size, L'\0');
    UINT written = ask(folder.data(), size);
    if (written == 0 || written >= size) return {};
    folder.resize(written);
    return folder;
}

// The programs that come with Windows, by full path: rundll32.exe in the system folder,
// explorer.exe in the Windows folder. Empty when the system names no folder, which start()
// refuses.
const std::wstring& rundll32Path() {
    static const std::wstring path = [] {
        std::wstring folder = systemFolder(GetSystemDirectoryW);
        return folder.empty() ? folder : (fs::path(folder) / L"rundll32.exe").native();
    }();
    return path;
}

const std::wstring& explorerPath() {
    static const std::wstring path = [] {
        std::wstring folder = systemFolder(GetSystemWindowsDirectoryW);
        return folder.empty() ? folder : (fs::path(folder) / L"explorer.exe").native();
    }();
    return path;
}

// Starts a program without waiting for it. Gives the process handle (to be closed by the
// caller) or nothing when it could not be started. The program is named by its full path
// and handed to the system as the application name, so no search takes place: given a bare
// or partial name, CreateProcessW would look in the executable's folder and the current
// folder first.
HANDLE start(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hidden) {
    if (!fs::path(program).is_absolute()) return nullptr;
    std::wstring line = commandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION process{};
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | (hidden ? CREATE_NO_WINDOW : 0);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                        &process))
        return nullptr;
    CloseHandle(process.hThread);
    return process.hProcess;
}

void startDetached(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hidden) {
    if (HANDLE process = start(program, arguments, hidden)) CloseHandle(process);
}

}  // namespace

std::string pathText(const fs::path& path) { return narrow(path.native()); }

fs::path pathFrom(std::string_view utf8) { return fs::path(wide(utf8)); }

fs::path configBase() {
    std::wstring appData = environment(L"AppData");
    return appData.empty() ? tempFolder() : fs::path(appData);
}

fs::path localDir(std::string_view appID) {
    std::wstring local = environment(L"LocalAppData");
    return (local.empty() ? tempFolder() : fs::path(local)) / wide(appID);
}

fs::path documentsDir() {
    using GetKnownFolder = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
    using FreeMemory = void(WINAPI*)(void*);
    static const auto getKnownFolder = systemFunction<GetKnownFolder>(L"shell32.dll", "SHGetKnownFolderPath");
    static const auto freeMemory = systemFunction<FreeMemory>(L"ole32.dll", "CoTaskMemFree");
    // FOLDERID_Documents {FDD39AD0-238F-46AF-ADB4-6C85480369C7}
    static const GUID documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
    if (getKnownFolder) {
        PWSTR found = nullptr;
        if (SUCCEEDED(getKnownFolder(documents, 0, nullptr, &found)) && found) {
            std::size_t length = 0;
            while (length < 32768 && found[length] != L'\0') ++length;
            std::wstring path(found, length);
            if (freeMemory) freeMemory(found);
            if (!path.empty()) return fs::path(path);
        } else if (found && freeMemory) {
            freeMemory(found);
        }
    }
    return fs::path(environment(L"USERPROFILE")) / L"Documents";
}

std::string browserPath() {
    for (const wchar_t* variable : {L"ProgramFiles(x86)", L"ProgramFiles", L"LocalAppData"}) {
        std::wstring base = environment(variable);
        // A relative value would make the path point into the current folder.
        if (base.empty() || !fs::path(base).is_absolute()) continue;
        fs::path candidate = fs::path(base) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
        std::error_code error;
        if (fs::exists(candidate, error)) return pathText(candidate);
    }
    return {};
}

std::string missingBrowserText() {
    return "לשמירה כ-PDF צריך את הדפדפן Edge שמגיע עם ווינדוס. אפשר להשתמש ב\"הדפסה\" ולבחור שם \"Microsoft "
           "Print to PDF\".";
}

std::vector<std::string> extraBrowserArgs() { return {}; }

void prepareProfile(const fs::path&) {}

void openApp(const std::string& url, int width, int height, bool fallback, std::string_view appID) {
    std::string edge = browserPath();
    if (!edge.empty()) {
        wchar_t size[64];
        swprintf(size, 64, L"--window-size=%d,%d", width, height);
        std::vector<std::wstring> arguments = {
            L"--app=" + wide(url),
            L"--user-data-dir=" + (localDir(appID) / L"window").native(),
            L"--no-first-run",
            L"--no-default-browser-check",
            L"--disable-features=Translate",
            L"--autoplay-policy=no-user-gesture-required",
            size,
        };
        if (HANDLE process = start(wide(edge), arguments, false)) {
            CloseHandle(process);
            return;
        }
    }
    if (fallback) openBrowser(url);
}

void openBrowser(const std::string& url) {
    startDetached(rundll32Path(), {L"url.dll,FileProtocolHandler", wide(url)}, true);
}

void openFile(const fs::path& path) {
    startDetached(rundll32Path(), {L"url.dll,FileProtocolHandler", path.native()}, true);
}

void selectInFolder(const fs::path& file) { startDetached(explorerPath(), {L"/select,", file.native()}, false); }

void messageBox(const std::string& text, const std::string& caption) {
    using ShowMessage = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    static const auto show = systemFunction<ShowMessage>(L"user32.dll", "MessageBoxW");
    if (show) show(nullptr, wide(text).c_str(), wide(caption).c_str(), 0x00180040);
}

RunResult runHidden(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    RunResult result;
    // Only a full path, handed over as the application name, as in start().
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

    std::wstring line = commandLine(application, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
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

void randomBytes(void* out, std::size_t size) {
    static const auto generate = systemFunction<decltype(&BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
    // Without a random source no secret can be drawn; nothing may go on with a guessable token.
    if (!generate ||
        generate(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        std::abort();
}

}  // namespace qelvorastimba::desktop
