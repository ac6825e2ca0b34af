// JSON in and out.
//
// Reading: one scanner reads JSON as text. It checks the grammar (RFC 8259, strings in
// UTF-8, where an escape of a lone surrogate such as "\ud800" is valid and reads as U+FFFD),
// finds where a value and the members of an object begin and end, and writes the compact form
// of kept files, so that everything the host passes on or keeps stays byte for byte as it was
// sent. The JSON library (nlohmann) reads the values whose members an operation looks at.
//
// Writing: one writer, JSONWriter, writes answers and kept records that the host puts
// together itself, and (through writeJSON) values of the JSON library; one escaper,
// appendJSONString, writes every string of either, with "<", ">" and "&" as \u003c, \u003e
// and \u0026, so that no answer holds markup.
//
// Every function here is pure; any thread may call them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qelvorastimba {

using json = nlohmann::json;                  // maps sort their keys bytewise
using ordered_json = nlohmann::ordered_json;  // records keep their declared member order

// How deeply values may nest: a value may stand inside at most this many objects and arrays.
// Bodies that arrive: no game comes near it, and it keeps the library's values, whose writer and
// comparison recurse, far from the end of a connection thread's stack. Kept files: the store
// reads them as text only, and the user may put files into the settings folder by hand, so
// their bound is far wider. The scanner itself does not recurse.
inline constexpr int kBodyDepth = 512;
inline constexpr int kStoredDepth = 10000;

// The host's reading of a whole JSON text into a library value: the library's own grammar,
// except that an escape of a lone surrogate is valid and reads as U+FFFD. Discarded
// (is_discarded()) when the text is not one JSON value.
json parseJSON(std::string_view text);

struct FirstValue {
    std::string raw;  // the first value's text exactly as sent
    json value;       // the same value, read by the library
    // For an object: the raw text of each top-level member's value (the last of
    // duplicate names wins, as in `value`). Empty for other kinds of value.
    std::map<std::string, std::string, std::less<>> members;
};

// The first JSON value of a request body, nested at most kBodyDepth deep; anything after it
// is ignored. Nothing when the text is empty, not JSON, cut off, too deep, or holds a number
// the library cannot read (beyond the range of a double).
std::optional<FirstValue> firstValue(std::string_view text);

// `text` when it is exactly one JSON value nested at most kStoredDepth deep (white space
// around it allowed), written compactly: insignificant white space dropped, "<", ">", "&",
// U+2028 and U+2029 inside strings written as their \u escapes; every other byte of every
// token is kept. Nothing when the text is not one valid JSON value.
std::optional<std::string> compactJSON(std::string_view text);

// True when `text` is exactly one valid JSON value nested at most kStoredDepth deep.
bool validJSON(std::string_view text);

// One top-level member of an object: its name decoded, and its value's text as written.
struct JSONMember {
    std::string name;
    std::string_view value;
};

// The top-level members of a text that is exactly one valid JSON value nested at most
// kStoredDepth deep, in the order written (a repeated name appears each time). Nothing when
// the text is not one valid value; no members when the value is no object.
std::optional<std::vector<JSONMember>> topMembers(std::string_view text);

// The text of a valid JSON string literal (quotes included) with its escapes decoded; an
// escape of a lone surrogate becomes U+FFFD.
std::string decodeJSONString(std::string_view literal);

// Appends `text` as a JSON string literal: quotes and backslashes escaped, \n, \r and \t by
// their short forms, other control characters and "<", ">", "&", U+2028, U+2029 as \u
// escapes; a byte that starts no whole UTF-8 character becomes U+FFFD.
void appendJSONString(std::string& out, std::string_view text);

// The characters that valid JSON text may hold inside strings but that a page must not
// read literally: "<", ">" and "&" start markup, "<" also ends a script block, and U+2028
// and U+2029 end a line in one. Each writer escapes the set its readers need.
enum JSONEscapes : unsigned {
    kEscapeLessThan = 1,
    kEscapeGreaterAmp = 2,
    kEscapeSeparators = 4,
    kAnswerEscapes = kEscapeLessThan | kEscapeGreaterAmp,
    kScriptEscapes = kEscapeLessThan | kEscapeSeparators,
    kAllEscapes = kAnswerEscapes | kEscapeSeparators,
};

// Appends the JSON text `jsonText` with the characters of `escapes` written as their \u
// escapes, which leaves the value the same (outside strings valid JSON holds none of them).
void appendEscaped(std::string& out, std::string_view jsonText, unsigned escapes);

// A library value written compactly by JSONWriter, maps in their key order, numbers as the
// library writes them, strings through appendJSONString. No final line feed.
std::string writeJSON(const json& value);
std::string writeJSON(const ordered_json& value);

// The host's own records written piece by piece: compactly for answers, or, with an indent,
// one member or item to a line, each level `indent` spaces deeper than the one around it and
// each member as "name": value (the layout of kept files). Strings go through
// appendJSONString.
//   JSONWriter w;
//   w.beginObject(); w.name("id"); w.string(id); w.endObject();
//   std::string text = w.take();  // {"id":"..."}
class JSONWriter {
public:
    explicit JSONWriter(int indent = 0) : indent_(indent) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The name of the next member of the open object.
    void name(std::string_view name);
    void string(std::string_view text);
    void boolean(bool value);
    // A value given as JSON text, written as it stands.
    void raw(std::string_view jsonText);
    // A library value, written as writeJSON describes.
    void value(const json& value);
    void value(const ordered_json& value);

    std::string take() { return std::move(out_); }

private:
    template <typename Value>
    void libraryValue(const Value& value);
    void open(char bracket);
    void close(char bracket);
    void nextEntry();
    void beforeValue();

    std::string out_;
    int indent_;
    std::vector<bool> empty_;  // for each open object or array: nothing in it yet
    bool named_ = false;       // a member's name stands before the next value
};

// Member readers for request records: missing or null gives the zero value; a member of
// another type, or an `object` that is no object, makes the whole request fail (false).
bool memberText(const json& object, std::string_view key, std::string& out);
bool memberRaw(const FirstValue& body, std::string_view key, std::string& out);  // raw text, "" when missing

// Reads a record that may be left out: null counts as an empty record (true, and
// `readMembers` is not called), an object gives what `readMembers(object)` gives, and any
// other value fails (false).
template <typename ReadMembers>
bool readRecord(const json& value, ReadMembers&& readMembers) {
    if (value.is_null()) return true;
    return value.is_object() && readMembers(value);
}

}  // namespace qelvorastimba
