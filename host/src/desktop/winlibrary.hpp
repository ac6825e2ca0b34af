// Functions of Windows' own libraries, looked up at run time in the system folder only.
//
// The executable imports nothing but libraries that Windows always maps from its own
// folder (kernel32, msvcrt, ws2_32). Every other library (winhttp, bcrypt, user32, shell32,
// ole32) is loaded here with LOAD_LIBRARY_SEARCH_SYSTEM32, so a file of the same name
// beside the executable or in the current folder is never loaded. A library or function
// that is missing gives a null pointer, which the caller treats as a failure of its own.
#pragma once

#include <windows.h>

namespace qelvorastimba::desktop {

// The function `name` of the system library `library`; null when either is missing. The
// library stays loaded for the life of the process.
template <typename Function>
Function systemFunction(const wchar_t* library, const char* name) {
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace qelvorastimba::desktop
