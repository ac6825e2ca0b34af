/* Stand-ins for the Windows tests. Each note is one line appended to a log file beside the
 * stand-in's own file.
 *
 * Planted where no program or library of the system may be taken from: built as a program
 * (rundll32.exe, explorer.exe) it notes its path and command line in "planted.log" when it
 * runs; built as a library with -DSTANDIN_LIBRARY (winhttp.dll, bcrypt.dll) it notes its
 * loading there. The library exports the functions the host uses from the real ones
 * (standin.def), all doing nothing, so that a program importing them would start with the
 * stand-in loaded.
 *
 * Built with -DSTANDIN_ARGUMENTS it stands in for a program that is meant to run (msedge.exe):
 * each start notes, in "started.log", the arguments as the program receives them (split by
 * the system's own rules, CommandLineToArgvW), separated by tabs. */
#include <windows.h>
#ifdef STANDIN_ARGUMENTS
#include <shellapi.h>
#endif

static void append(HMODULE self, const wchar_t* logName, const wchar_t* text) {
    wchar_t log[MAX_PATH + 16];
    DWORD size = GetModuleFileNameW(self, log, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) return;
    wchar_t* slash = log;
    for (wchar_t* c = log; *c; ++c)
        if (*c == L'\\') slash = c + 1;
    lstrcpyW(slash, logName);
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* line = length > 0 ? (char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)length) : NULL;
    if (line && WideCharToMultiByte(CP_UTF8, 0, text, -1, line, length, NULL, NULL) == length) {
        line[length - 1] = '\n';
        DWORD written;
        WriteFile(file, line, (DWORD)length, &written, NULL);
    }
    if (line) HeapFree(GetProcessHeap(), 0, line);
    CloseHandle(file);
}

#if !defined(STANDIN_ARGUMENTS)
/* "<own path> <what>" in planted.log. */
static void note(HMODULE self, const wchar_t* what) {
    wchar_t line[MAX_PATH + 4096];
    DWORD size = GetModuleFileNameW(self, line, MAX_PATH);
    if (size == 0 || size >= MAX_PATH) return;
    line[size] = L' ';
    lstrcpynW(line + size + 1, what, 4096);
    append(self, L"planted.log", line);
}
#endif

#ifdef STANDIN_LIBRARY
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) note(self, L"loaded");
    return TRUE;
}

int standin(void) { return 0; }
#elif defined(STANDIN_ARGUMENTS)
int main(void) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments) return 1;
    int length = 1;
    for (int i = 1; i < count; ++i) length += lstrlenW(arguments[i]) + 1;
    wchar_t* line = (wchar_t*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)length * sizeof(wchar_t));
    if (!line) return 1;
    for (int i = 1; i < count; ++i) {
        if (i > 1) lstrcatW(line, L"\t");
        lstrcatW(line, arguments[i]);
    }
    append(NULL, L"started.log", line);
    return 0;
}
#else
int main(void) {
    note(NULL, GetCommandLineW());
    return 0;
}
#endif
