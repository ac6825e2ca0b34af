/*
 * Decides which hosts count as loopback or reserved, and whose process or user stands behind a TCP
 * connection. Text of the kernel's socket table is cut into lines and fields, and each end is
 * decoded to an IPv4 address and port in host order. Rows from such a table are then searched for
 * both directions of one connection, and the peer's row yields a verdict. The shared table keeps
 * its last reading behind a mutex and reads again unless that reading already refuses the
 * connection.
 */
#include "desktop/rules.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <optional>
#include <utility>

namespace qelvorastimba::desktop {

namespace {

// Works on ASCII letters alone, so the result does not depend on the locale.
char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// At most eight digits are taken, so the shifts never push a digit out of 32 bits. Signs, spaces
// and a "0x" prefix are refused.
std::optional<std::uint32_t> hexWord(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                           : -1;
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The four bytes of a kernel word as they lie in memory: the text is the word printed in
// the machine's byte order.
std::array<unsigned char, 4> wordBytes(std::uint32_t word) {
    std::array<unsigned char, 4> bytes{static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                       static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    // On a little-endian machine 0100007F is first split into 01 00 00 7F; the swaps turn it into
    // 7F 00 00 01, which is 127.0.0.1.
    if constexpr (std::endian::native == std::endian::little)
        std::swap(bytes[0], bytes[3]), std::swap(bytes[1], bytes[2]);
    return bytes;
}

// "0100007F:B014" (or 32 hex digits before the colon for tcp6) as an IPv4 end.
std::optional<TcpEnd> procEnd(std::string_view text, bool v6) {
    const std::size_t colon = text.find(':');
    // The exact colon position guarantees full groups of eight digits for the loop below.
    if (colon == std::string_view::npos || colon != (v6 ? 32u : 8u)) return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    const std::size_t words = v6 ? 4 : 1;
    for (std::size_t i = 0; i < words; ++i) {
        auto word = hexWord(text.substr(8 * i, 8));
        if (!word) return std::nullopt;
        auto four = wordBytes(*word);
        for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = four[b];
    }
    std::size_t at = 0;
    if (v6) {
        // An IPv4-mapped address is ten zero bytes, then FF FF, then the four IPv4 bytes from
        // index 12.
        for (std::size_t b = 0; b < 10; ++b)
            if (bytes[b] != 0) return std::nullopt;
        if (bytes[10] != 0xFF || bytes[11] != 0xFF) return std::nullopt;
        at = 12;
    }
    // The port is printed as a plain number, so its bytes are not reordered: B014 is 45076. The
    // range check is needed because hexWord() accepts up to eight digits.
    auto port = hexWord(text.substr(colon + 1));
    if (!port || *port > 0xFFFF) return std::nullopt;
    TcpEnd end;
    end.address = static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
                  static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    end.port = static_cast<std::uint16_t>(*port);
    return end;
}

}  // namespace

bool loopbackHost(std::string_view host) {
    if (host == "127.0.0.1" || host == "[::1]") return true;
    constexpr std::string_view kLocalhost = "localhost";
    // Equal length keeps the indexing below in bounds and rules out longer names.
    if (host.size() != kLocalhost.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (lowerASCII(host[i]) != kLocalhost[i]) return false;
    }
    return true;
}

bool reservedName(std::string_view host) {
    std::string name;
    name.reserve(host.size());
    for (char c : host) name += lowerASCII(c);
    // Just one final dot is dropped, so "a.test." matches and "a.test.." does not.
    if (!name.empty() && name.back() == '.') name.pop_back();
    for (std::string_view tld : {".example", ".invalid", ".test"}) {
        if (name == tld.substr(1)) return true;
        // The suffix includes its dot, so "a.test" matches but "mytest" does not.
        if (name.size() > tld.size() && name.compare(name.size() - tld.size(), tld.size(), tld) == 0) return true;
    }
    return false;
}

std::vector<TcpRow> procNetTcpRows(std::string_view text, bool v6) {
    std::vector<TcpRow> rows;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        std::vector<std::string_view> fields;
        // Runs of spaces count as one separator, and reading stops at the eighth field, the uid.
        while (fields.size() < 8) {
            const std::size_t start = line.find_first_not_of(' ');
            if (start == std::string_view::npos) break;
            line.remove_prefix(start);
            const std::size_t end = line.find(' ');
            fields.push_back(line.substr(0, end));
            line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
        }
        // The heading line is dropped here, as its first field does not end in a colon.
        if (fields.size() < 8 || fields[0].empty() || fields[0].back() != ':') continue;
        auto local = procEnd(fields[1], v6);
        auto remote = procEnd(fields[2], v6);
        auto state = hexWord(fields[3]);
        if (!local || !remote || !state || fields[7].empty()) continue;
        // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. A non-digit may
        // wrap the sum, but `digits` then discards the row.
        if (fields[7].size() > 10) continue;
        unsigned long long uid = 0;
        bool digits = true;
        for (char c : fields[7]) {
            if (c < '0' || c > '9') digits = false;
            uid = uid * 10 + static_cast<unsigned long long>(c - '0');
        }
        if (!digits || uid > 0xFFFFFFFFull) continue;
        rows.push_back({*local, *remote, *state == 0x0A, static_cast<unsigned long>(uid)});
    }
    return rows;
}

const TcpRow* connectionRow(const std::vector<TcpRow>& rows, TcpEnd local, TcpEnd remote) {
    for (const TcpRow& row : rows)
        if (!row.listening && row.local == local && row.remote == remote) return &row;
    return nullptr;
}

PeerOwner peerVerdict(const std::vector<TcpRow>& rows, TcpEnd ours, TcpEnd theirs, unsigned long ownProcess,
                      bool ownersUnknown, const ProcessQuestion& ask) {
    const TcpRow* own = connectionRow(rows, ours, theirs);
    // With both ends on one machine, the peer's socket has its own row with the ends swapped.
    const TcpRow* peer = connectionRow(rows, theirs, ours);
    if (!own || !peer) return PeerOwner::missing;
    // Process 0 marks an unowned row, so as our own ID it would match such rows.
    if (ownProcess == 0) return PeerOwner::other;
    if (!ownersUnknown && own->owner != ownProcess) return PeerOwner::other;
    if (peer->owner == 0) return ownersUnknown ? PeerOwner::ours : PeerOwner::other;
    const auto facts = ask(peer->owner);
    if (!facts || !facts->ourUser) return PeerOwner::other;
    // A start time equal to the socket's creation passes; a later one means the ID now belongs to
    // another process.
    if (peer->created == 0 ? !ownersUnknown : facts->started > peer->created) return PeerOwner::other;
    return PeerOwner::ours;
}

SharedTcpTable::SharedTcpTable(Read read, std::chrono::milliseconds reuse, std::function<Clock::time_point()> now)
    : read_(std::move(read)), reuse_(reuse), now_(std::move(now)) {}

// The lock is held while `verdict` and `read_` run, so neither may call served() on the same
// table.
bool SharedTcpTable::served(TcpEnd ours, TcpEnd theirs, const Verdict& verdict) {
    std::lock_guard hold(lock_);
    const Clock::time_point now = now_();
    // With a reuse of 20 ms, a reading 15 ms old may refuse, but `ours` or `missing` from it leads
    // to a new reading.
    if (readAt_ && now - *readAt_ <= reuse_ && verdict(rows_) == PeerOwner::other) return false;
    // Taken before the read, so the time spent reading counts towards its age.
    readAt_ = now;
    rows_ = read_(ours, theirs);
    return verdict(rows_) == PeerOwner::ours;
}

}  // namespace qelvorastimba::desktop
