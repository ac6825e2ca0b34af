// A console program around the Windows peer check (desktop/peer_windows.cpp): it makes a
// loopback connection to itself and prints one line per fact, "<fact> <value>", so a script
// can see what the system's TCP table tells and what the check makes of it:
//   table-own-end / table-peer-end   the owning process the table gives each end (-1: absent)
//   module-table / module-peer-made  whether the owner-module form of the table can be read
//                                    (1/0), and when it says the connecting end was made
//                                    (a FILETIME; -1: absent)
//   self-started                     when this process started, by its times (a FILETIME)
//   self                             this process's id
//   peer-accepted / peer-connected   peerIsOwnUser on the accepted and the connecting socket
//   user-self / user-child / user-zero / user-none
//                                    processOfOwnUser on this process, on a child process of
//                                    the same user, on process 0 and on a process that is not
// With the argument "wait" it only waits to be ended (the child of the test above).
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/peer.hpp"

namespace {

long ownerOf(const sockaddr_in& local, const sockaddr_in& remote) {
    HMODULE library = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto table = reinterpret_cast<decltype(&GetExtendedTcpTable)>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetExtendedTcpTable")));
    if (!table) return -2;
    DWORD size = 0;
    table(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    std::vector<unsigned char> bytes(size + 4096);
    size = static_cast<DWORD>(bytes.size());
    if (table(bytes.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) != NO_ERROR) return -3;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const auto& r = rows->table[i];
        if (r.dwLocalAddr == local.sin_addr.s_addr && static_cast<u_short>(r.dwLocalPort) == local.sin_port &&
            r.dwRemoteAddr == remote.sin_addr.s_addr && static_cast<u_short>(r.dwRemotePort) == remote.sin_port)
            return static_cast<long>(r.dwOwningPid);
    }
    return -1;
}

// The creation time that the owner-module form gives the row local -> remote: -1 when the
// row is absent, -2 when that form cannot be read.
long long madeOf(const sockaddr_in& local, const sockaddr_in& remote) {
    HMODULE library = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto table = reinterpret_cast<decltype(&GetExtendedTcpTable)>(
        reinterpret_cast<void*>(GetProcAddress(library, "GetExtendedTcpTable")));
    if (!table) return -2;
    DWORD size = 0;
    table(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_MODULE_ALL, 0);
    std::vector<unsigned char> bytes(size + 4096);
    size = static_cast<DWORD>(bytes.size());
    if (table(bytes.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_MODULE_ALL, 0) != NO_ERROR) return -2;
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_MODULE*>(bytes.data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
        const auto& r = rows->table[i];
        if (r.dwLocalAddr == local.sin_addr.s_addr && static_cast<u_short>(r.dwLocalPort) == local.sin_port &&
            r.dwRemoteAddr == remote.sin_addr.s_addr && static_cast<u_short>(r.dwRemotePort) == remote.sin_port)
            return r.liCreateTimestamp.QuadPart;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
        Sleep(60000);
        return 0;
    }
    using qelvorastimba::desktop::peerIsOwnUser;
    using qelvorastimba::desktop::processOfOwnUser;
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listening, reinterpret_cast<sockaddr*>(&server), sizeof server);
    listen(listening, 1);
    int size = sizeof server;
    getsockname(listening, reinterpret_cast<sockaddr*>(&server), &size);
    SOCKET connecting = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(connecting, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        std::printf("connect failed %d\n", WSAGetLastError());
        return 1;
    }
    SOCKET accepted = accept(listening, nullptr, nullptr);
    sockaddr_in client{};
    size = sizeof client;
    getsockname(connecting, reinterpret_cast<sockaddr*>(&client), &size);

    std::printf("table-own-end %ld\n", ownerOf(server, client));
    std::printf("table-peer-end %ld\n", ownerOf(client, server));
    std::printf("self %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    const long long made = madeOf(client, server);
    std::printf("module-table %d\n", made == -2 ? 0 : 1);
    std::printf("module-peer-made %lld\n", made < 0 ? -1 : made);
    FILETIME began, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &began, &exited, &kernel, &user);
    std::printf("self-started %llu\n",
                static_cast<unsigned long long>(began.dwHighDateTime) << 32 | began.dwLowDateTime);
    std::printf("peer-accepted %d\n", peerIsOwnUser(static_cast<long long>(accepted)) ? 1 : 0);
    std::printf("peer-connected %d\n", peerIsOwnUser(static_cast<long long>(connecting)) ? 1 : 0);

    // A child of the same user: this program again, waiting to be ended.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const bool started =
        CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    std::printf("user-self %d\n", processOfOwnUser(GetCurrentProcessId()) ? 1 : 0);
    std::printf("user-child %d\n", started && processOfOwnUser(child.dwProcessId) ? 1 : 0);
    std::printf("user-zero %d\n", processOfOwnUser(0) ? 1 : 0);
    std::printf("user-none %d\n", processOfOwnUser(0x7FFFFFF0ul) ? 1 : 0);
    if (started) {
        TerminateProcess(child.hProcess, 0);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    closesocket(accepted);
    closesocket(connecting);
    closesocket(listening);
    return 0;
}
