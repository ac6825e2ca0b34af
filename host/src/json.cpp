#include "json.hpp"

#include <cstdint>

#include "text.hpp"

namespace qelvorastimba {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The UTF-16 unit of a "\uXXXX" escape at `at`, or -1 when none stands there.
long escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        const int digit = hexDigit(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The "\u" escape at `at` and, for a high surrogate, the low one after it: its code point
// and how many bytes it takes. A surrogate without its partner reads as U+FFFD. False when
// no whole escape stands there.
bool unicodeEscape(std::string_view text, std::size_t at, char32_t& cp, std::size_t& length) {
    const long unit = escapedUnit(text, at);
    if (unit < 0) return false;
    length = 6;
    cp = static_cast<char32_t>(unit);
    if (unit < 0xD800 || unit > 0xDFFF) return true;
    cp = 0xFFFD;
    if (unit <= 0xDBFF) {
        const long low = escapedUnit(text, at + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            length = 12;
        }
    }
    return true;
}

// Where the next escape of a lone surrogate starts, from `from` on; npos when none does.
// Backslashes are taken in pairs from the left, as inside a string; outside strings a
// backslash is no JSON at all, whatever follows it.
std::size_t nextLoneSurrogate(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while ((i = text.find('\\', i)) != npos) {
        const long unit = escapedUnit(text, i);
        if (unit < 0) {
            i += 2;  // another escape, or a cut one
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long next = escapedUnit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 12;  // a whole pair
                continue;
            }
            return i;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return i;
        i += 6;
    }
    return npos;
}

// The \u escape of the character at `at` when it is in `escapes`, with the character's
// length in bytes in `length`; empty (and `length` untouched) for every other character.
std::string_view escapeAt(std::string_view text, std::size_t at, unsigned escapes, std::size_t& length) {
    switch (text[at]) {
    case '<': length = 1; return escapes & kEscapeLessThan ? "\\u003c" : "";
    case '>': length = 1; return escapes & kEscapeGreaterAmp ? "\\u003e" : "";
    case '&': length = 1; return escapes & kEscapeGreaterAmp ? "\\u0026" : "";
    case '\xE2':
        if (!(escapes & kEscapeSeparators) || at + 2 >= text.size() || text[at + 1] != '\x80') return "";
        if (text[at + 2] != '\xA8' && text[at + 2] != '\xA9') return "";
        length = 3;
        return text[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
    default: return "";
    }
}

// The one reader of JSON as text. A scan checks one value against the grammar and finds
// where it ends; on request it writes the compact form and notes the top-level members of
// an object. Nesting is kept on a stack of its own, never on the thread's.
class Scanner {
public:
    Scanner(std::string_view text, int maxDepth) : text_(text), maxDepth_(static_cast<std::size_t>(maxDepth)) {}

    std::string* compact = nullptr;              // the compact form is appended when set
    std::vector<JSONMember>* members = nullptr;  // an object's top-level members, when set

    std::size_t skipSpace(std::size_t at) const {
        while (at < text_.size() && isJSONSpace(text_[at])) ++at;
        return at;
    }

    // Reads the value that starts at `at`; gives where it ends, or npos when no whole valid
    // value nested at most maxDepth deep stands there.
    std::size_t value(std::size_t at) {
        std::vector<char> open;  // the closing bracket of every object and array around `at`
        std::size_t i = at;
        std::size_t memberStart = 0;
        for (;;) {
            // A value starts at i, inside open.size() objects and arrays.
            if (open.size() > maxDepth_ || i >= text_.size()) return npos;
            const char c = text_[i];
            if (c == '{' || c == '[') {
                const char close = c == '{' ? '}' : ']';
                emit(c);
                i = skipSpace(i + 1);
                if (i < text_.size() && text_[i] == close) {
                    emit(close);
                    ++i;
                } else {
                    open.push_back(close);
                    if (c == '{' && (i = memberName(i, open.size() == 1)) == npos) return npos;
                    if (open.size() == 1) memberStart = i;
                    continue;
                }
            } else if ((i = scalar(i)) == npos) {
                return npos;
            }
            // A value ends at i: go on to the next member or item, or close what ends here.
            for (;;) {
                if (open.empty()) return i;
                if (members && open.size() == 1 && open[0] == '}')
                    members->back().value = text_.substr(memberStart, i - memberStart);
                i = skipSpace(i);
                if (i >= text_.size()) return npos;
                if (text_[i] == ',') {
                    emit(',');
                    i = skipSpace(i + 1);
                    if (open.back() == '}' && (i = memberName(i, open.size() == 1)) == npos) return npos;
                    if (open.size() == 1) memberStart = i;
                    break;
                }
                if (text_[i] != open.back()) return npos;
                emit(text_[i]);
                ++i;
                open.pop_back();
            }
        }
    }

    // Decodes a string literal that a scan has found valid.
    static void decodeString(std::string_view literal, std::string& out) {
        for (std::size_t i = 1; i + 1 < literal.size();) {
            const std::size_t run = i;
            while (i + 1 < literal.size() && literal[i] != '\\') ++i;
            out.append(literal, run, i - run);
            if (i + 1 >= literal.size()) break;
            const char e = literal[i + 1];
            if (e == 'u') {
                char32_t cp = 0;
                std::size_t length = 0;
                unicodeEscape(literal, i, cp, length);
                appendUTF8(out, cp);
                i += length;
                continue;
            }
            out += e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            i += 2;
        }
    }

private:
    std::string_view text_;
    std::size_t maxDepth_;

    void emit(char c) {
        if (compact) compact->push_back(c);
    }

    // A member's name at `at`, the colon and the white space after it; gives where the
    // member's value starts. A name of the top-level object is noted when members are kept.
    std::size_t memberName(std::size_t at, bool topLevel) {
        if (at >= text_.size() || text_[at] != '"') return npos;
        const std::size_t end = string(at);
        if (end == npos) return npos;
        if (members && topLevel) {
            members->push_back({});
            decodeString(text_.substr(at, end - at), members->back().name);
        }
        const std::size_t colon = skipSpace(end);
        if (colon >= text_.size() || text_[colon] != ':') return npos;
        emit(':');
        return skipSpace(colon + 1);
    }

    std::size_t scalar(std::size_t at) {
        std::size_t end;
        switch (text_[at]) {
        case '"': return string(at);
        case 't': end = literal(at, "true"); break;
        case 'f': end = literal(at, "false"); break;
        case 'n': end = literal(at, "null"); break;
        default: end = number(at);
        }
        if (end != npos && compact) compact->append(text_, at, end - at);
        return end;
    }

    std::size_t literal(std::size_t at, std::string_view word) const {
        return text_.substr(at, word.size()) == word ? at + word.size() : npos;
    }

    std::size_t number(std::size_t at) const {
        auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
        auto digits = [&](std::size_t i) {
            while (digit(i)) ++i;
            return i;
        };
        std::size_t i = at;
        if (i < text_.size() && text_[i] == '-') ++i;
        if (!digit(i)) return npos;
        i = text_[i] == '0' ? i + 1 : digits(i);
        if (i < text_.size() && text_[i] == '.') {
            if (!digit(++i)) return npos;
            i = digits(i);
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            ++i;
            if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
            if (!digit(i)) return npos;
            i = digits(i);
        }
        return i;
    }

    // A string at `at` (on its opening quote), checked: gives where it ends. The list reads
    // every stored game whole, so this loop carries most of its time.
    std::size_t string(std::size_t at) {
        const unsigned char* const begin = reinterpret_cast<const unsigned char*>(text_.data());
        const unsigned char* const end = begin + text_.size();
        const unsigned char* p = begin + at + 1;
        while (p < end) {
            const unsigned char c = *p;
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++p;
                continue;
            }
            if (c == '"') {
                const std::size_t stop = static_cast<std::size_t>(p + 1 - begin);
                if (compact) appendEscaped(*compact, text_.substr(at, stop - at), kAllEscapes);
                return stop;
            }
            if (c >= 0xC2 && c <= 0xDF && p + 1 < end && (p[1] & 0xC0) == 0x80) {
                p += 2;  // two-byte characters (Hebrew) inline
                continue;
            }
            const std::size_t i = static_cast<std::size_t>(p - begin);
            if (c >= 0x80) {
                char32_t cp = 0;
                const std::size_t n = decodeUTF8(text_, i, cp);
                if (n == 0) return npos;
                p += n;
                continue;
            }
            if (c < 0x20 || end - p < 2) return npos;
            // An escape.
            const unsigned char e = p[1];
            if (e == 'u') {
                char32_t cp = 0;
                std::size_t length = 0;
                if (!unicodeEscape(text_, i, cp, length)) return npos;
                p += length;
                continue;
            }
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                return npos;
            p += 2;
        }
        return npos;
    }
};

// A scalar at the top of a body ends where these characters end: "12abc" and "truex" are
// no JSON value followed by something else, but no value at all.
bool continuesScalar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

// The one value that `text` holds, checked and written as `compact` (when given); false when
// the text is anything else.
bool wholeValue(std::string_view text, std::string* compact, std::vector<JSONMember>* members) {
    Scanner scanner(text, kStoredDepth);
    scanner.compact = compact;
    scanner.members = members;
    const std::size_t end = scanner.value(scanner.skipSpace(0));
    return end != npos && scanner.skipSpace(end) == text.size();
}

// `text` with every escape of a lone surrogate written as \ufffd instead.
std::string withoutLoneSurrogates(std::string_view text) {
    std::string out(text);
    for (std::size_t at = nextLoneSurrogate(out, 0); at != npos; at = nextLoneSurrogate(out, at + 6)) {
        out.replace(at + 2, 4, "fffd");
    }
    return out;
}

}  // namespace

json parseJSON(std::string_view text) {
    // The JSON library refuses lone surrogates; they are rare, so the text is copied only
    // when it holds one.
    if (nextLoneSurrogate(text, 0) == npos) return json::parse(text, nullptr, false);
    return json::parse(withoutLoneSurrogates(text), nullptr, false);
}

std::optional<FirstValue> firstValue(std::string_view text) {
    std::vector<JSONMember> members;
    Scanner scanner(text, kBodyDepth);
    scanner.members = &members;
    const std::size_t start = scanner.skipSpace(0);
    const std::size_t end = scanner.value(start);
    if (end == npos) return std::nullopt;
    const char first = text[start];
    if (first != '{' && first != '[' && first != '"' && end < text.size() && continuesScalar(text[end]))
        return std::nullopt;
    FirstValue result;
    result.raw.assign(text.substr(start, end - start));
    // The library reads the value; it refuses numbers beyond the range of a double.
    result.value = parseJSON(result.raw);
    if (result.value.is_discarded()) return std::nullopt;
    for (auto& member : members) result.members[std::move(member.name)] = std::string(member.value);
    return result;
}

std::optional<std::string> compactJSON(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (!wholeValue(text, &out, nullptr)) return std::nullopt;
    return out;
}

bool validJSON(std::string_view text) { return wholeValue(text, nullptr, nullptr); }

std::optional<std::vector<JSONMember>> topMembers(std::string_view text) {
    std::vector<JSONMember> members;
    if (!wholeValue(text, nullptr, &members)) return std::nullopt;
    return members;
}

std::string decodeJSONString(std::string_view literal) {
    std::string out;
    Scanner::decodeString(literal, out);
    return out;
}

void appendJSONString(std::string& out, std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (std::string_view escape = escapeAt(text, i, kAllEscapes, length); !escape.empty()) {
            out += escape;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char32_t cp = 0;
            length = decodeUTF8(text, i, cp);
            if (length == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no character
                length = 1;
            } else {
                out.append(text, i, length);
            }
        }
        i += length;
    }
    out += '"';
}

void appendEscaped(std::string& out, std::string_view jsonText, unsigned escapes) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < jsonText.size();) {
        std::size_t length = 1;
        const std::string_view escape = escapeAt(jsonText, i, escapes, length);
        if (escape.empty()) {
            ++i;
            continue;
        }
        out.append(jsonText, from, i - from);
        out += escape;
        i += length;
        from = i;
    }
    out.append(jsonText, from);
}

std::string writeJSON(const json& value) {
    JSONWriter out;
    out.value(value);
    return out.take();
}

std::string writeJSON(const ordered_json& value) {
    JSONWriter out;
    out.value(value);
    return out.take();
}

template <typename Value>
void JSONWriter::libraryValue(const Value& value) {
    switch (value.type()) {
    case Value::value_t::object:
        beginObject();
        for (auto it = value.begin(); it != value.end(); ++it) {
            name(it.key());
            libraryValue(it.value());
        }
        endObject();
        return;
    case Value::value_t::array:
        beginArray();
        for (const auto& item : value) libraryValue(item);
        endArray();
        return;
    case Value::value_t::string: string(value.template get_ref<const std::string&>()); return;
    default:
        // Numbers, true, false and null hold no text to escape.
        raw(value.dump());
        return;
    }
}

void JSONWriter::value(const json& value) { libraryValue(value); }
void JSONWriter::value(const ordered_json& value) { libraryValue(value); }

void JSONWriter::open(char bracket) {
    beforeValue();
    out_ += bracket;
    empty_.push_back(true);
}

void JSONWriter::close(char bracket) {
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (indent_ > 0 && !wasEmpty) {
        out_ += '\n';
        out_.append(empty_.size() * static_cast<std::size_t>(indent_), ' ');
    }
    out_ += bracket;
}

// A new member or item of the open object or array: the comma and, with an indent, the
// line of its own.
void JSONWriter::nextEntry() {
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    if (indent_ > 0) {
        out_ += '\n';
        out_.append(empty_.size() * static_cast<std::size_t>(indent_), ' ');
    }
}

void JSONWriter::beforeValue() {
    if (named_) {
        named_ = false;
        return;
    }
    nextEntry();
}

void JSONWriter::name(std::string_view name) {
    nextEntry();
    appendJSONString(out_, name);
    out_ += indent_ > 0 ? ": " : ":";
    named_ = true;
}

void JSONWriter::string(std::string_view text) {
    beforeValue();
    appendJSONString(out_, text);
}

void JSONWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}

void JSONWriter::raw(std::string_view jsonText) {
    beforeValue();
    out_ += jsonText;
}

bool memberText(const json& object, std::string_view key, std::string& out) {
    out.clear();
    if (!object.is_object()) return false;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool memberRaw(const FirstValue& body, std::string_view key, std::string& out) {
    out.clear();
    if (!body.value.is_object()) return false;
    auto it = body.members.find(key);
    if (it != body.members.end()) out = it->second;
    return true;
}

}  // namespace qelvorastimba
