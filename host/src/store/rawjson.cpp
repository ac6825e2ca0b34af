/*
 * Checks JSON text in a single forward pass without building a tree. A Scanner moves p_ towards
 * end_ through methods that call each other, and on success each leaves p_ just past what it read.
 * The first byte that breaks the grammar gives a false that travels straight up, after which
 * neither p_ nor the output means anything. The entry points at the end choose what else the pass
 * yields: compact text, a yes or no, or two decoded members. quoteJSON goes the other way, from
 * plain text to a literal, and shares just the UTF-8 check.
 */
#include "store/rawjson.hpp"

#include <cstdint>

namespace qelvorastimba {

namespace {

// Bounds the recursion, since nested brackets cost stack. The outermost bracket counts as 1, so
// 10000 nested arrays pass and 10001 fail.
constexpr int kMaxDepth = 10000;

// The length of the UTF-8 sequence at `at` (a lead byte of 0x80 or more), or 0 when
// the bytes there are not a whole, shortest-form character.
std::size_t utf8Length(const char* at, std::size_t left) {
    auto byte = [at](std::size_t i) { return static_cast<unsigned char>(at[i]); };
    unsigned char b0 = byte(0);
    // Checks the bound before the byte, so a character cut off by the end of the text gives 0 and
    // not a read past it.
    auto cont = [&](std::size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could start only overlong forms of ASCII, so they fall through to the final 0,
    // as do stray continuation bytes and 0xF5 and above.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        unsigned char b1 = byte(1);
        // E0 followed by 80 to 9F would spell a code point below U+0800 in three bytes; ED
        // followed by A0 or more would spell a surrogate, which UTF-8 excludes.
        if (b0 == 0xE0 && b1 < 0xA0) return 0;
        if (b0 == 0xED && b1 >= 0xA0) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        unsigned char b1 = byte(1);
        // F0 needs a second byte of 0x90 or more to reach U+10000, and F4 90 would already lie
        // past U+10FFFF.
        if (b0 == 0xF0 && b1 < 0x90) return 0;
        if (b0 == 0xF4 && b1 >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// One pass over a JSON text. With `out` set, the compact form is appended to it.
class Scanner {
public:
    // Keeps pointers into `text` and to `out` without owning either, so both must outlive the
    // scanner.
    Scanner(std::string_view text, std::string* out) : p_(text.data()), end_(text.data() + text.size()), out_(out) {}

    // Reaching the very end is what refuses "1 2": the first value is fine, but p_ then stops
    // short of end_. An empty text fails in value().
    bool whole() {
        skipSpace();
        if (!value(0)) return false;
        skipSpace();
        return p_ == end_;
    }

    // The top level of a stored game: the texts of "title" and "_summary".
    bool skimObject(ListTexts& texts) {
        skipSpace();
        // A text that is not an object can still be valid JSON; whole() settles that, and the
        // texts stay empty either way.
        if (p_ == end_ || *p_ != '{') return whole();
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            skipSpace();
            return p_ == end_;
        }
        std::string key;
        for (;;) {
            skipSpace();
            key.clear();
            // The name is decoded before it is compared, so a "title" spelled with escapes matches
            // too.
            if (p_ == end_ || *p_ != '"' || !string(&key)) return false;
            skipSpace();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skipSpace();
            std::string* target = key == "title" ? &texts.title : key == "_summary" ? &texts.summary : nullptr;
            if (target && p_ < end_ && *p_ == '"') {
                // string() appends to what it is given, so a fresh local keeps a repeated key from
                // joining two texts.
                std::string text;
                if (!string(&text)) return false;
                *target = std::move(text);
            } else {
                // The last of duplicate keys counts, as in every JSON reader here; a later
                // value that is no text leaves the member empty.
                if (target) target->clear();
                // Depth 1, because the top object read here by hand counts as the first level; the
                // nesting limit is then the same as in whole().
                if (!value(1)) return false;
            }
            skipSpace();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            skipSpace();
            return p_ == end_;
        }
    }

private:
    // The next unread byte. p_ <= end_ holds throughout, and every read is preceded by a bound
    // check, so the text need not end in a null byte.
    const char* p_;
    const char* end_;
    std::string* out_;

    void emit(char c) {
        if (out_) out_->push_back(c);
    }
    void emit(const char* from, const char* to) {
        if (out_) out_->append(from, to);
    }

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool literal(std::string_view word) {
        // The length is compared first, since a view of the word's size could reach past end_.
        // What follows the word is left to the caller: "truex" fails there on the "x".
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        emit(p_, p_ + word.size());
        p_ += word.size();
        return true;
    }

    // Expects p_ on the first byte of the value, white space already skipped. `depth` counts the
    // brackets open around it, so just the two bracket cases add one.
    bool value(int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return string(nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        // number() refuses a byte that starts no number, which is also how the "]" in "[1,]"
        // fails.
        default: return number();
        }
    }

    // An object or an array, from its opening bracket at p_ to the matching `close`;
    // `entry` reads one member or item, starting after any white space.
    template <typename Entry>
    bool sequence(int depth, char open, char close, Entry entry) {
        if (depth > kMaxDepth) return false;
        ++p_;
        emit(open);
        skipSpace();
        if (p_ < end_ && *p_ == close) {
            ++p_;
            emit(close);
            return true;
        }
        for (;;) {
            skipSpace();
            if (!entry()) return false;
            skipSpace();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                emit(',');
                continue;
            }
            if (*p_ != close) return false;
            ++p_;
            emit(close);
            return true;
        }
    }

    bool object(int depth) {
        return sequence(depth, '{', '}', [&] {
            // With a null argument string() writes the name to out_ in compact mode and merely
            // checks it otherwise.
            if (p_ == end_ || *p_ != '"' || !string(nullptr)) return false;
            skipSpace();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            emit(':');
            skipSpace();
            return value(depth);
        });
    }

    bool array(int depth) {
        return sequence(depth, '[', ']', [&] { return value(depth); });
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Checks the digits without converting them and emits them as they stand, so 1.50e+03 or a
    // 30-digit integer loses nothing.
    bool number() {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ == end_) return false;
        // A leading zero ends the integer part: in "012" the number is "0", and the caller then
        // meets "1" where it wants a comma, a bracket or the end.
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && digit(*p_)) ++p_;
        } else {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        emit(start, p_);
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(const char* at, std::uint32_t& out) const {
        if (end_ - at < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(at[i]);
            if (h < 0) return false;
            // Shifts in one digit at a time: "05d0" gives 0, 5, 93 and 1488, which is 0x05D0.
            out = out * 16 + static_cast<std::uint32_t>(h);
        }
        return true;
    }

    // The \u escape at `at` and, for a high surrogate, the low one after it: its code
    // point and how many bytes it takes. A surrogate without its partner is valid JSON and
    // reads as U+FFFD, as in every other reader of the host (parseJSON). False when it is
    // not a whole escape.
    bool unicodeEscape(const char* at, std::uint32_t& cp, std::size_t& length) const {
        std::uint32_t unit = 0;
        if (!hex4(at + 2, unit)) return false;
        length = 6;
        cp = unit;
        if (unit < 0xD800 || unit > 0xDFFF) return true;
        cp = 0xFFFD;
        std::uint32_t low = 0;
        // `length` stays 6 unless a fitting low half follows, so whatever comes after a lone
        // surrogate is read again on its own and not swallowed.
        if (unit <= 0xDBFF && end_ - at >= 12 && at[6] == '\\' && at[7] == 'u' && hex4(at + 8, low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
            // Ten bits from each half: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            length = 12;
        }
        return true;
    }

    // Gets no surrogates, since unicodeEscape joins a pair and replaces a lone one. U+05D0 takes
    // the two-byte branch: 0xC0 | 0x17 and 0x80 | 0x10, the bytes D7 90.
    static void appendUTF8(std::string& to, std::uint32_t cp) {
        if (cp < 0x80) {
            to.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            to.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            to.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            to.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            to.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            to.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            to.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // A string at p_ (on its opening quote), checked and passed over: the list reads
    // every stored game whole, so this loop carries most of its time.
    bool skipString() {
        // Unsigned, so that bytes of 0x80 and up compare as such where plain char is signed. p_
        // itself moves only at the closing quote.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(p_) + 1;
        const unsigned char* end = reinterpret_cast<const unsigned char*>(end_);
        while (p < end) {
            unsigned char c = *p;
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++p;
                continue;
            }
            if (c == '"') {
                p_ = reinterpret_cast<const char*>(p + 1);
                return true;
            }
            if (c >= 0xC2 && c <= 0xDF && p + 1 < end && (p[1] & 0xC0) == 0x80) {
                p += 2;  // two-byte characters (Hebrew) inline
                continue;
            }
            if (c >= 0x80) {
                std::size_t n = utf8Length(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
                if (n == 0) return false;
                p += n;
                continue;
            }
            // What is left here is a control character, which JSON wants escaped, or a backslash,
            // which needs a byte after it.
            if (c < 0x20 || end - p < 2) return false;
            // An escape.
            unsigned char e = p[1];
            if (e == 'u') {
                std::uint32_t cp = 0;
                std::size_t length = 0;
                if (!unicodeEscape(reinterpret_cast<const char*>(p), cp, length)) return false;
                p += length;
                continue;
            }
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') return false;
            p += 2;
        }
        return false;
    }

    // A string at p_ (on its opening quote). With `decoded` set, its text is decoded
    // into it instead of being written to the compact form.
    bool string(std::string* decoded) {
        // Decoding switches writing off, and with neither wanted skipString() makes the same
        // checks. The two must go on accepting the same strings, or validJSON and compactJSON
        // would disagree.
        std::string* out = decoded ? nullptr : out_;
        if (!out && !decoded) return skipString();
        ++p_;
        if (out) out->push_back('"');
        for (;;) {
            // Gathers the longest stretch that needs no change and appends it in one go. The three
            // ASCII characters that the compact form rewrites stop it, as do all bytes of 0x80 or
            // more, which need the UTF-8 check.
            const char* run = p_;
            while (p_ < end_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80 || c == '<' || c == '>' || c == '&') break;
                ++p_;
            }
            if (out) out->append(run, p_);
            if (decoded) decoded->append(run, p_);
            if (p_ == end_) return false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                if (out) out->push_back('"');
                return true;
            }
            if (c < 0x20) return false;
            if (c == '<' || c == '>' || c == '&') {
                if (out) out->append(c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026");
                if (decoded) decoded->push_back(static_cast<char>(c));
                ++p_;
                continue;
            }
            if (c >= 0x80) {
                std::size_t n = utf8Length(p_, static_cast<std::size_t>(end_ - p_));
                if (n == 0) return false;
                // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. They are escaped in the compact
                // form but decoded unchanged.
                bool separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(p_[1]) == 0x80 &&
                                 (static_cast<unsigned char>(p_[2]) == 0xA8 || static_cast<unsigned char>(p_[2]) == 0xA9);
                if (out) {
                    if (separator) out->append(static_cast<unsigned char>(p_[2]) == 0xA8 ? "\\u2028" : "\\u2029");
                    else out->append(p_, p_ + n);
                }
                if (decoded) decoded->append(p_, p_ + n);
                p_ += n;
                continue;
            }
            // An escape.
            if (end_ - p_ < 2) return false;
            char e = p_[1];
            switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                // Both bytes are kept, so an escaped slash stays escaped in the compact form.
                if (out) out->append(p_, p_ + 2);
                if (decoded) {
                    char plain = e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
                    decoded->push_back(plain);
                }
                p_ += 2;
                continue;
            case 'u': {
                std::uint32_t cp = 0;
                std::size_t length = 0;
                if (!unicodeEscape(p_, cp, length)) return false;
                if (out) out->append(p_, p_ + length);
                if (decoded) appendUTF8(*decoded, cp);
                p_ += length;
                continue;
            }
            default:
                return false;
            }
        }
    }
};

}  // namespace

std::optional<std::string> compactJSON(std::string_view text) {
    std::string out;
    // A first guess at the size; escaping "<" turns one byte into six, so the result can outgrow
    // it.
    out.reserve(text.size());
    Scanner scanner(text, &out);
    if (!scanner.whole()) return std::nullopt;
    return out;
}

bool validJSON(std::string_view text) {
    Scanner scanner(text, nullptr);
    return scanner.whole();
}

ListTexts skimListTexts(std::string_view text) {
    ListTexts texts;
    Scanner scanner(text, nullptr);
    // An error can come after a title was already taken, so the half-filled record is dropped for
    // an empty one.
    if (!scanner.skimObject(texts)) return {};
    return texts;
}

std::string quoteJSON(std::string_view text) {
    static const char* digits = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(digits[c >> 4]);
                out.push_back(digits[c & 0xF]);
            } else if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                std::size_t n = utf8Length(text.data() + i, text.size() - i);
                // Refuses nothing, unlike the scanner. `i` moves on by one byte here, so what
                // follows a broken lead byte is judged anew: E2 28 gives U+FFFD and then "(".
                if (n == 0) {
                    out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no character
                } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                    out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out.append(text.data() + i, n);
                    // One less than the length, because the loop's ++i adds the last step.
                    i += n - 1;
                }
            }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace qelvorastimba
