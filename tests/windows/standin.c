/* A stand-in planted where no program or library of the system may be taken from. Built as
 * a program (rundll32.exe, explorer.exe) it notes its command line when it runs; built as
 * a library with -DSTANDIN_LIBRARY (winhttp.dll, bcrypt.dll) it notes its loading. Each
 * note is one line appended to "planted.log" beside the stand-in's own file. The library
 * exports the functions the host uses from the real ones (standin.def), all doing nothing,
 * so that a program importing them would start with the stand-in loaded. */
#include <windows.h>

static void note(HMODULE self, const wchar_t* what) {
    wchar_t log[MAX_PATH + 16];
    wchar_t name[MAX_PATH];
    DWORD size = GetModuleFileNameW(self, name, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) return;
    lstrcpyW(log, name);
    wchar_t* slash = log;
    for (wchar_t* c = log; *c; ++c)
        if (*c == L'\\') slash = c + 1;
    lstrcpyW(slash, L"planted.log");
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    char line[4096];
    int at = WideCharToMultiByte(CP_UTF8, 0, name, -1, line, 2000, NULL, NULL);
    if (at > 0) {
        line[at - 1] = ' ';
        int more = WideCharToMultiByte(CP_UTF8, 0, what, -1, line + at, 2000, NULL, NULL);
        if (more > 0) {
            line[at + more - 1] = '\n';
            DWORD written;
            WriteFile(file, line, (DWORD)(at + more), &written, NULL);
        }
    }
    CloseHandle(file);
}

#ifdef STANDIN_LIBRARY
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) note(self, L"loaded");
    return TRUE;
}

int standin(void) { return 0; }
#else
int main(void) {
    note(NULL, GetCommandLineW());
    return 0;
}
#endif
