// A console program around the Windows site client (desktop/https_windows.cpp): for each
// address on its command line it makes one GET and prints one line,
//   <address> ok=<0|1> status=<code> body=<first 16 bytes> error=<text>
// so a script can see which hosts plain http reaches and what the client answers. It
// restricts the library search first, as the program's main does.
#include <windows.h>

#include <cstdio>
#include <string>

#include "desktop/desktop.hpp"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    for (int i = 1; i < argc; ++i) {
        auto result = qelvorastimba::desktop::httpGet(argv[i], {}, 5000ms, 1024, "");
        std::printf("%s ok=%d status=%d body=%s error=%s\n", argv[i], result.ok ? 1 : 0, result.status,
                    result.body.substr(0, 16).c_str(), result.error.c_str());
    }
    return 0;
}
