// The owner of a connection's other end on Windows: the TCP table (GetExtendedTcpTable with
// the owning process of every row) gives the process at the peer end of exactly this
// connection; that process's token must carry the user SID of this process's token.
// iphlpapi and advapi32 are loaded from the system folder (winlibrary.hpp), never imported.
//
// Wine names process 0 as the owner of any socket whose process it cannot find (often the
// accepted end of a loopback connection, sometimes both ends), so only there (ntdll exports
// wine_get_version, which no Windows ntdll does) process 0 counts as an unknown owner and
// is served. On Windows a row of our own socket always names this process, and anything
// that cannot be established is refused (rules.hpp, peerVerdict).
#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "desktop/peer.hpp"
#include "desktop/rules.hpp"
#include "desktop/winlibrary.hpp"

namespace qelvorastimba::desktop {

namespace {

struct Calls {
    decltype(&::GetExtendedTcpTable) tcpTable = nullptr;
    decltype(&::OpenProcessToken) openToken = nullptr;
    decltype(&::GetTokenInformation) tokenInformation = nullptr;
    decltype(&::EqualSid) equalSid = nullptr;
};

const Calls& calls() {
    static const Calls loaded = [] {
        Calls c;
        c.tcpTable = systemFunction<decltype(&::GetExtendedTcpTable)>(L"iphlpapi.dll", "GetExtendedTcpTable");
        c.openToken = systemFunction<decltype(&::OpenProcessToken)>(L"advapi32.dll", "OpenProcessToken");
        c.tokenInformation = systemFunction<decltype(&::GetTokenInformation)>(L"advapi32.dll", "GetTokenInformation");
        c.equalSid = systemFunction<decltype(&::EqualSid)>(L"advapi32.dll", "EqualSid");
        return c;
    }();
    return loaded;
}

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE* out() { return &handle_; }

private:
    HANDLE handle_;
};

// The TOKEN_USER of a process's token, as bytes; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process) {
    const Calls& c = calls();
    if (!c.openToken || !c.tokenInformation) return {};
    Handle token;
    if (!c.openToken(process, TOKEN_QUERY, token.out())) return {};
    DWORD size = 0;
    c.tokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER) || size > 4096) return {};
    std::vector<unsigned char> user(size);
    if (!c.tokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
    return user;
}

PSID sidOf(const std::vector<unsigned char>& user) {
    return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

bool onWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::optional<TcpEnd> endOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return TcpEnd{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return std::nullopt;
        std::uint32_t v4;
        std::memcpy(&v4, &in6.sin6_addr.s6_addr[12], 4);
        return TcpEnd{ntohl(v4), ntohs(in6.sin6_port)};
    }
    return std::nullopt;
}

// The system's table of TCP sockets of one address family with each row's owning process,
// IPv6 rows that are not IPv4-mapped left out. Empty when it cannot be read.
std::vector<TcpRow> tcpRows(ULONG family) {
    const Calls& c = calls();
    std::vector<TcpRow> rows;
    if (!c.tcpTable) return rows;
    std::vector<unsigned char> table;
    DWORD size = 0;
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the call that sizes it and the one that fills it, by
    // thousands of rows on a busy machine (under wine one call takes seconds there): each try
    // leaves room for a quarter more than the size last given.
    for (int attempt = 0; attempt < 8 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size + size / 4 + 4096);
        size = static_cast<DWORD>(table.size());
        status = c.tcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (status != NO_ERROR) return rows;
    if (family == AF_INET) {
        const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const auto& r = t->table[i];
            rows.push_back({{ntohl(r.dwLocalAddr), ntohs(static_cast<u_short>(r.dwLocalPort))},
                            {ntohl(r.dwRemoteAddr), ntohs(static_cast<u_short>(r.dwRemotePort))},
                            r.dwState == MIB_TCP_STATE_LISTEN,
                            r.dwOwningPid});
        }
    } else {
        const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table.data());
        auto mapped = [](const UCHAR* a) -> std::optional<std::uint32_t> {
            static const UCHAR prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
            if (std::memcmp(a, prefix, 12) != 0) return std::nullopt;
            return static_cast<std::uint32_t>(a[12]) << 24 | static_cast<std::uint32_t>(a[13]) << 16 |
                   static_cast<std::uint32_t>(a[14]) << 8 | a[15];
        };
        for (DWORD i = 0; i < t->dwNumEntries; ++i) {
            const auto& r = t->table[i];
            auto local = mapped(r.ucLocalAddr);
            auto remote = mapped(r.ucRemoteAddr);
            if (!local || !remote) continue;
            rows.push_back({{*local, ntohs(static_cast<u_short>(r.dwLocalPort))},
                            {*remote, ntohs(static_cast<u_short>(r.dwRemotePort))},
                            r.dwState == MIB_TCP_STATE_LISTEN,
                            r.dwOwningPid});
        }
    }
    return rows;
}

}  // namespace

bool processOfOwnUser(unsigned long process) {
    const Calls& c = calls();
    if (!c.equalSid || process == 0) return false;
    static const std::vector<unsigned char> own = tokenUser(GetCurrentProcess());
    if (own.empty()) return false;
    Handle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process)));
    if (!handle.get()) return false;
    std::vector<unsigned char> theirs = tokenUser(handle.get());
    if (theirs.empty()) return false;
    return c.equalSid(sidOf(own), sidOf(theirs)) != FALSE;
}

// Every question reads the system's table afresh; there is nothing to keep between them.
struct PeerCheck::State {};

PeerCheck::PeerCheck() : state_(std::make_unique<State>()) {}
PeerCheck::~PeerCheck() = default;

bool PeerCheck::ownUser(long long socket) {
    const SOCKET s = static_cast<SOCKET>(socket);
    sockaddr_storage ours{}, theirs{};
    int size = sizeof ours;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&ours), &size) != 0) return false;
    size = sizeof theirs;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&theirs), &size) != 0) return false;
    const auto own = endOf(ours);
    const auto peer = endOf(theirs);
    if (!own || !peer) return false;
    std::vector<TcpRow> rows = tcpRows(AF_INET);
    // A dual-stack socket's connection to an IPv4 address may be listed in the IPv6 table.
    if (!connectionRow(rows, *own, *peer) || !connectionRow(rows, *peer, *own)) {
        auto more = tcpRows(AF_INET6);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return peerVerdict(rows, *own, *peer, GetCurrentProcessId(), onWine(), processOfOwnUser);
}

bool peerIsOwnUser(long long socket) { return PeerCheck().ownUser(socket); }

}  // namespace qelvorastimba::desktop
