#include "json.hpp"

#include "host.hpp"
#include "text.hpp"

namespace qelvorastimba {

namespace {

// Nesting deeper than this is refused: no game comes near it, and it keeps the parser and
// the writer (which recurse) far from the end of the stack.
constexpr int kMaxDepth = 512;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds where the JSON value starting at `pos` ends, without judging its details (the
// full parser does that afterwards). For the top-level object it records each member's
// key text and value span. Gives npos when the value is cut off or malformed in shape.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    struct Member {
        std::string_view key;  // with its quotes
        std::string_view value;
    };
    std::vector<Member> members;

    size_t value(size_t pos, int depth) {
        if (depth > kMaxDepth || pos >= text_.size()) return npos;
        char c = text_[pos];
        if (c == '"') return string(pos);
        if (c == '{' || c == '[') return container(pos, depth);
        size_t end = pos;
        while (end < text_.size() && isScalarChar(text_[end])) ++end;
        return end == pos ? npos : end;
    }

    size_t skipSpace(size_t pos) const {
        while (pos < text_.size() && isSpace(text_[pos])) ++pos;
        return pos;
    }

    static constexpr size_t npos = std::string_view::npos;

private:
    std::string_view text_;

    static bool isScalarChar(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
    }

    size_t string(size_t pos) const {
        for (size_t i = pos + 1; i < text_.size(); ++i) {
            if (text_[i] == '\\') {
                ++i;
            } else if (text_[i] == '"') {
                return i + 1;
            }
        }
        return npos;
    }

    size_t container(size_t pos, int depth) {
        const bool object = text_[pos] == '{';
        const char close = object ? '}' : ']';
        size_t i = skipSpace(pos + 1);
        if (i < text_.size() && text_[i] == close) return i + 1;
        for (;;) {
            std::string_view key;
            if (object) {
                if (i >= text_.size() || text_[i] != '"') return npos;
                size_t keyEnd = string(i);
                if (keyEnd == npos) return npos;
                key = text_.substr(i, keyEnd - i);
                i = skipSpace(keyEnd);
                if (i >= text_.size() || text_[i] != ':') return npos;
                i = skipSpace(i + 1);
            }
            size_t end = value(i, depth + 1);
            if (end == npos) return npos;
            if (object && depth == 0) members.push_back({key, text_.substr(i, end - i)});
            i = skipSpace(end);
            if (i >= text_.size()) return npos;
            if (text_[i] == close) return i + 1;
            if (text_[i] != ',') return npos;
            i = skipSpace(i + 1);
        }
    }
};

// The UTF-16 unit of a "\uXXXX" escape at `at`, or -1 when none stands there.
long escapedUnit(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
        int digit = hexDigit(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Where the next escape of a lone surrogate starts, from `from` on; npos when none does.
// Backslashes are taken in pairs from the left, as inside a string; outside strings a
// backslash is no JSON at all, whatever follows it.
size_t nextLoneSurrogate(std::string_view text, size_t from) {
    size_t i = from;
    while ((i = text.find('\\', i)) != std::string_view::npos) {
        long unit = escapedUnit(text, i);
        if (unit < 0) {
            i += 2;  // another escape, or a cut one
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            long next = escapedUnit(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                i += 12;  // a whole pair
                continue;
            }
            return i;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return i;
        i += 6;
    }
    return std::string_view::npos;
}

std::string escapeMarkup(std::string text) {
    // In compact JSON these three characters can only stand inside strings.
    size_t extra = 0;
    for (char c : text) extra += (c == '<' || c == '>' || c == '&') ? 5 : 0;
    if (extra == 0) return text;
    std::string out;
    out.reserve(text.size() + extra);
    for (char c : text) {
        switch (c) {
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

// `text` with every escape of a lone surrogate written as \ufffd instead.
std::string withoutLoneSurrogates(std::string_view text) {
    std::string out(text);
    for (size_t at = nextLoneSurrogate(out, 0); at != std::string::npos; at = nextLoneSurrogate(out, at + 6)) {
        out.replace(at + 2, 4, "fffd");
    }
    return out;
}

}  // namespace

json parseJSON(std::string_view text) {
    // The JSON library refuses lone surrogates; they are rare, so the text is copied only
    // when it holds one.
    if (nextLoneSurrogate(text, 0) == std::string_view::npos) return json::parse(text, nullptr, false);
    return json::parse(withoutLoneSurrogates(text), nullptr, false);
}

std::optional<FirstValue> firstValue(std::string_view text) {
    Scanner scanner(text);
    size_t start = scanner.skipSpace(0);
    size_t end = scanner.value(start, 0);
    if (end == Scanner::npos) return std::nullopt;
    FirstValue result;
    result.raw.assign(text.substr(start, end - start));
    result.value = parseJSON(result.raw);
    if (result.value.is_discarded()) return std::nullopt;
    if (result.value.is_object()) {
        for (const auto& member : scanner.members) {
            json key = parseJSON(member.key);
            if (!key.is_string()) return std::nullopt;
            result.members[key.get<std::string>()] = std::string(member.value);
        }
    }
    return result;
}

std::optional<FirstValue> readBody(const Request& request) {
    if (request.bodyTooLarge) return std::nullopt;
    return firstValue(request.body);
}

std::string writeJSON(const json& value) {
    return escapeMarkup(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string writeJSON(const ordered_json& value) {
    return escapeMarkup(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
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
