// JSON in and out. Request bodies are read as their first JSON value, keeping the raw
// text of that value and of its top-level members byte for byte; answers are written
// compactly with "<", ">" and "&" escaped inside strings.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qelvorastimba {

using json = nlohmann::json;                 // maps sort their keys bytewise
using ordered_json = nlohmann::ordered_json; // records keep their declared member order

struct FirstValue {
    std::string raw;   // the first value's text exactly as sent
    json value;        // the same value, parsed
    // For an object: the raw text of each top-level member's value (the last of
    // duplicate keys wins, as in `value`). Empty for other kinds of value.
    std::map<std::string, std::string, std::less<>> members;
};

// The host's one reading of a whole JSON text: the grammar of RFC 8259 with strings in
// UTF-8, where an escape of a lone surrogate ("\ud800" with no partner) is valid and reads
// as U+FFFD. Discarded (is_discarded()) when the text is not one JSON value.
json parseJSON(std::string_view text);

// The first JSON value of `text`; anything after it is ignored. Nothing when the text is
// empty, not JSON, or cut off.
std::optional<FirstValue> firstValue(std::string_view text);

// The body reader of the envelope: the first value of the body, or nothing when the body
// was over the limit or is not JSON. Operations answer kBadRequest for nothing.
std::optional<FirstValue> readBody(const struct Request& request);

// Compact JSON with "<", ">", "&" written as \u003c, \u003e, \u0026; invalid UTF-8 is
// replaced. No final line feed.
std::string writeJSON(const json& value);
std::string writeJSON(const ordered_json& value);

// Member readers for request records: missing or null gives the zero value; a member of
// another type makes the whole request fail (false).
bool memberText(const json& object, std::string_view key, std::string& out);
bool memberRaw(const FirstValue& body, std::string_view key, std::string& out);  // raw text, "" when missing

}  // namespace qelvorastimba
