// The desktop layer on Windows: known folders, Edge, the file-protocol handler, Explorer,
// the message box, and the random source. Text meets the system as UTF-16 everywhere
// (wintext.hpp). Programs are started by full path only (process_windows.hpp) and libraries
// come from the system folder only (winlibrary.hpp), never from the executable's folder or
// the current one.
#include "desktop/desktop.hpp"

#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

#include <cstdlib>
#include <system_error>

#include "desktop/process_windows.hpp"
#include "desktop/rules.hpp"
#include "desktop/winlibrary.hpp"
#include "desktop/wintext.hpp"

namespace qelvorastimba::desktop {

namespace {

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
// explorer.exe in the Windows folder. Empty when the system names no folder, which
// startDetached() refuses.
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

std::string edgePath() {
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

void openApp(const std::string& url, int width, int height, bool fallback, std::string_view appID,
             std::function<void()> noWindow) {
    std::string edge = edgePath();
    if (!edge.empty()) {
        std::vector<std::wstring> arguments =
            appWindowArguments(wide(url), (localDir(appID) / L"window").native(), width, height);
        if (startDetached(wide(edge), arguments, false)) return;
    }
    if (fallback && startDetached(rundll32Path(), {L"url.dll,FileProtocolHandler", wide(url)}, true)) return;
    if (noWindow) noWindow();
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
    // An OK button and the information icon; the text is Hebrew, so it stands right-aligned
    // and reads from right to left.
    constexpr UINT kStyle = MB_OK | MB_ICONINFORMATION | MB_RIGHT | MB_RTLREADING;
    if (show) show(nullptr, wide(text).c_str(), wide(caption).c_str(), kStyle);
}

void randomBytes(void* out, std::size_t size) {
    static const auto generate = systemFunction<decltype(&BCryptGenRandom)>(L"bcrypt.dll", "BCryptGenRandom");
    // Without a random source no secret can be drawn; nothing may go on with a guessable token.
    if (!generate ||
        generate(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        std::abort();
}

}  // namespace qelvorastimba::desktop
