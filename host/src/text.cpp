/*
 * Converts between bytes and characters for UTF-8, white space, hexadecimal and Base64, keeping no
 * state between calls. Trimming relies on the UTF-8 decoder's strictness: it returns a length of 0
 * for malformed bytes, which stops the trim at that end. The two Base64 directions share the
 * alphabet's order, one indexing the table and the other computing the same positions from
 * character ranges, so a change to either must be made in both.
 */
#include "text.hpp"

#include <cstdint>

namespace qelvorastimba {

std::size_t decodeUTF8(std::string_view text, std::size_t at, char32_t& cp) {
    // Going through unsigned char matters where char is signed: a byte such as 0xE2 would
    // otherwise be negative and fail the range tests.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The lead byte gives the length; the second byte's range excludes overlong forms,
    // surrogates (ED A0..BF) and code points past U+10FFFF (F4 90..BF).
    std::size_t n;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80, which belong in one
    // byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The subtraction cannot wrap as long as `at` is inside the text. This check must precede the
    // loop, which reads up to n - 1 bytes further on.
    if (text.size() - at < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = byte(k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts at 0x02, becomes 0x82 and ends as
        // 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    cp = value;
    return n;
}

// The value is not checked here, so a surrogate would be written as three bytes that decodeUTF8
// refuses. For U+00E9 the two-byte branch gives C3 A9.
void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isUnicodeSpace(char32_t cp) {
    switch (cp) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trimSpace(std::string_view text) {
    char32_t cp = 0;
    while (!text.empty()) {
        const std::size_t n = decodeUTF8(text, 0, cp);
        // A length of 0 must be tested first, since cp then still holds the value of an earlier
        // character.
        if (n == 0 || !isUnicodeSpace(cp)) break;
        text.remove_prefix(n);
    }
    // From the end: the longest white-space character takes three bytes.
    for (std::size_t n = 1; n <= 3 && n <= text.size();) {
        // The decoded length must equal n, so that the character ends exactly where the text does.
        // With "b a", n = 2 finds the space but decodes only one byte, and nothing is cut; with a
        // final C2 A0, n = 1 fails and n = 2 removes both bytes.
        if (decodeUTF8(text, text.size() - n, cp) == n && isUnicodeSpace(cp)) {
            text.remove_suffix(n);
            // The character now at the end may be shorter than the one removed, so the search
            // starts again at one byte.
            n = 1;
        } else {
            ++n;
        }
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // "=" lands here too, so padding anywhere but the last two places of the final group is
    // refused as a foreign character.
    return -1;
}

}  // namespace

std::string base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kBase64Alphabet[n >> 18];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    if (const std::size_t rest = bytes.size() - i) {
        // Missing bytes count as zero bits: "M" gives 0x4D0000, whose first two sextets are 19 and
        // 16, and the result is "TQ==".
        const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += kBase64Alphabet[n >> 18];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Empty text succeeds with empty output. On failure `out` may hold the bytes of groups decoded
// before the bad one, so callers must not use it.
bool decodeBase64(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false;  // a character after padding
            v[k] = base64Value(c);
            if (v[k] < 0) return false;
        }
        const std::uint32_t group = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                    (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        out += static_cast<char>((group >> 16) & 0xFF);
        // Each "=" stands for one byte less: "TQ==" has two and yields just "M", while a group
        // without padding yields three bytes.
        if (pad < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(group & 0xFF);
    }
    return true;
}

}  // namespace qelvorastimba
