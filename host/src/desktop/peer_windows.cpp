// The owner of a connection's other end on Windows: the TCP table (GetExtendedTcpTable with
// the owning process and the creation time of every row) gives the process at the peer end
// of exactly this connection; that process's token must carry the user SID of this
// process's token, and it must have started before the socket was made (a row keeps the
// process ID of its socket's maker after that process has gone, and IDs are used again).
// One reading of the table is shared by the refusals of the accepts that follow it
// closely (SharedTcpTable), so another user's flood costs a reading per burst.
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

#include <atomic>
#include <cstddef>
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

// A table of one class and family as GetExtendedTcpTable writes it; empty when it cannot be
// read. Each call scans the whole machine's table (under wine it takes seconds on a busy
// machine), so the first call is given room for the size the last reading needed.
std::vector<unsigned char> rawTable(ULONG family, TCP_TABLE_CLASS tableClass) {
    const Calls& c = calls();
    std::vector<unsigned char> table;
    if (!c.tcpTable) return table;
    static std::atomic<DWORD> lastSize{64 * 1024};
    DWORD size = lastSize.load();
    DWORD status = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the call that sizes it and the one that fills it, by
    // thousands of rows on a busy machine (under wine one call takes seconds there): each try
    // leaves room for a quarter more than the size last given.
    for (int attempt = 0; attempt < 8 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        table.resize(size + size / 4 + 4096);
        size = static_cast<DWORD>(table.size());
        status = c.tcpTable(table.data(), &size, FALSE, family, tableClass, 0);
    }
    if (status != NO_ERROR) {
        table.clear();
    } else if (size > lastSize.load() && size < 64u * 1024 * 1024) {
        lastSize = size;
    }
    return table;
}

std::optional<std::uint32_t> mappedV4(const UCHAR* a) {
    static const UCHAR prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, prefix, 12) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(a[12]) << 24 | static_cast<std::uint32_t>(a[13]) << 16 |
           static_cast<std::uint32_t>(a[14]) << 8 | a[15];
}

std::uint64_t fileTime(const LARGE_INTEGER& time) {
    return time.QuadPart > 0 ? static_cast<std::uint64_t>(time.QuadPart) : 0;
}

// The rows of one table; `Table` is one of the four MIB_TCP(6)TABLE_OWNER_PID/_MODULE forms.
template <typename Table>
void addRows(const std::vector<unsigned char>& raw, std::vector<TcpRow>& rows) {
    if (raw.size() < offsetof(Table, table)) return;
    const auto* t = reinterpret_cast<const Table*>(raw.data());
    const std::size_t room = (raw.size() - offsetof(Table, table)) / sizeof(t->table[0]);
    const std::size_t count = t->dwNumEntries < room ? t->dwNumEntries : room;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& r = t->table[i];
        TcpRow row;
        if constexpr (requires { r.dwLocalAddr; }) {
            row.local = {ntohl(r.dwLocalAddr), ntohs(static_cast<u_short>(r.dwLocalPort))};
            row.remote = {ntohl(r.dwRemoteAddr), ntohs(static_cast<u_short>(r.dwRemotePort))};
        } else {
            auto local = mappedV4(r.ucLocalAddr);
            auto remote = mappedV4(r.ucRemoteAddr);
            if (!local || !remote) continue;
            row.local = {*local, ntohs(static_cast<u_short>(r.dwLocalPort))};
            row.remote = {*remote, ntohs(static_cast<u_short>(r.dwRemotePort))};
        }
        row.listening = r.dwState == MIB_TCP_STATE_LISTEN;
        row.owner = r.dwOwningPid;
        if constexpr (requires { r.liCreateTimestamp; }) row.created = fileTime(r.liCreateTimestamp);
        rows.push_back(row);
    }
}

// The system's table of TCP sockets of one address family with each row's owning process
// and, in the owner-module form, when each socket was made; the owner-PID form, with no
// such times, where the other cannot be read. IPv6 rows that are not IPv4-mapped are left
// out. Empty when no form can be read. Wine's tables say no creation times, and each
// reading there is slow, so wine is asked for the owner-PID form alone.
std::vector<TcpRow> tcpRows(ULONG family) {
    std::vector<TcpRow> rows;
    const bool v4 = family == AF_INET;
    std::vector<unsigned char> raw;
    if (!onWine()) raw = rawTable(family, TCP_TABLE_OWNER_MODULE_ALL);
    if (!raw.empty()) {
        if (v4)
            addRows<MIB_TCPTABLE_OWNER_MODULE>(raw, rows);
        else
            addRows<MIB_TCP6TABLE_OWNER_MODULE>(raw, rows);
    } else if (auto older = rawTable(family, TCP_TABLE_OWNER_PID_ALL); !older.empty()) {
        if (v4)
            addRows<MIB_TCPTABLE_OWNER_PID>(older, rows);
        else
            addRows<MIB_TCP6TABLE_OWNER_PID>(older, rows);
    }
    return rows;
}

std::uint64_t fileTime(const FILETIME& time) {
    return static_cast<std::uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Whether `process` runs as our user, and when it started.
std::optional<ProcessFacts> processFacts(unsigned long process) {
    const Calls& c = calls();
    if (!c.equalSid || process == 0) return std::nullopt;
    static const std::vector<unsigned char> own = tokenUser(GetCurrentProcess());
    if (own.empty()) return std::nullopt;
    Handle opened;
    HANDLE handle = GetCurrentProcess();
    if (process != GetCurrentProcessId()) {
        *opened.out() = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
        if (!opened.get()) return std::nullopt;
        handle = opened.get();
    }
    std::vector<unsigned char> theirs = tokenUser(handle);
    if (theirs.empty()) return std::nullopt;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(handle, &created, &exited, &kernel, &user)) return std::nullopt;
    return ProcessFacts{c.equalSid(sidOf(own), sidOf(theirs)) != FALSE, fileTime(created)};
}

}  // namespace

bool processOfOwnUser(unsigned long process) {
    const auto facts = processFacts(process);
    return facts && facts->ourUser;
}

// The table, shared between the accepts that follow one another closely (rules.hpp).
struct PeerCheck::State {
    SharedTcpTable table{[](TcpEnd ours, TcpEnd theirs) {
        std::vector<TcpRow> rows = tcpRows(AF_INET);
        // A dual-stack socket's connection to an IPv4 address may be listed in the IPv6 table.
        if (!connectionRow(rows, ours, theirs) || !connectionRow(rows, theirs, ours)) {
            auto more = tcpRows(AF_INET6);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        return rows;
    }};
};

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
    const unsigned long self = GetCurrentProcessId();
    return state_->table.served(*own, *peer, [&](const std::vector<TcpRow>& rows) {
        return peerVerdict(rows, *own, *peer, self, onWine(), processFacts);
    });
}

bool peerIsOwnUser(long long socket) { return PeerCheck().ownUser(socket); }

}  // namespace qelvorastimba::desktop
