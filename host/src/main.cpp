// קומברית: the host process. It reads no command-line arguments; the application profile
// is built in (profile.cpp) and the start sequence is `run` (lifecycle.cpp).
#ifdef _WIN32
#include <windows.h>
#endif

#include "lifecycle.hpp"

int main() {
#ifdef _WIN32
    // Before anything else: every library loaded from here on by name, by this program or
    // by the system on its behalf, comes from the system folder, never from the program's
    // own folder or the current one.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
#endif
    return qelvorastimba::run();
}
