// The request body reader: the first JSON value of a body, its raw text and the raw text
// of each top-level member, and the answer writer on what it read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/routes.hpp"
#include "json.hpp"

using namespace qelvorastimba;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Request request;
    request.body.assign(text);
    auto read = readBody(request);
    auto first = firstValue(text);
    FUZZ_CHECK(read.has_value() == first.has_value());

    // A body that is exactly one JSON value is read whole, as that value; escaped lone
    // surrogates are valid and read as U+FFFD, which the library needs written out.
    // (The library skips a leading byte-order mark; the host does not read such a body.)
    json whole = json::parse(loneSurrogatesReplaced(text), nullptr, false);
    json host = parseJSON(text);
    FUZZ_CHECK(host.is_discarded() == whole.is_discarded());
    if (!whole.is_discarded()) FUZZ_CHECK(host == whole);
    if (!whole.is_discarded() && text.substr(0, 3) != "\xEF\xBB\xBF") {
        FUZZ_CHECK(first.has_value());
        FUZZ_CHECK(first->value == whole);
    }
    request.bodyTooLarge = true;
    FUZZ_CHECK(!readBody(request).has_value());

    if (!first) return 0;
    // The raw text is the value's own bytes, as they stand after the leading white space.
    const std::size_t at = text.find_first_not_of(" \t\r\n");
    FUZZ_CHECK(at != std::string_view::npos);
    FUZZ_CHECK(text.substr(at, first->raw.size()) == first->raw);
    json again = json::parse(loneSurrogatesReplaced(first->raw), nullptr, false);
    FUZZ_CHECK(!again.is_discarded() && again == first->value);

    if (first->value.is_object()) {
        FUZZ_CHECK(first->members.size() == first->value.size());
        for (const auto& [key, raw] : first->members) {
            auto it = first->value.find(key);
            FUZZ_CHECK(it != first->value.end());
            json member = json::parse(loneSurrogatesReplaced(raw), nullptr, false);
            FUZZ_CHECK(!member.is_discarded() && member == *it);
            std::string out;
            FUZZ_CHECK(memberRaw(*first, key, out) && out == raw);
            const bool textual = it->is_null() || it->is_string();
            FUZZ_CHECK(memberText(first->value, key, out) == textual);
            if (it->is_string()) FUZZ_CHECK(out == it->get<std::string>());
        }
        std::string id;
        auto idIt = first->value.find("id");
        bool textual = idIt == first->value.end() || idIt->is_null() || idIt->is_string();
        FUZZ_CHECK(memberText(first->value, "id", id) == textual);
    } else {
        FUZZ_CHECK(first->members.empty());
    }

    // The answer writer: one line of JSON that reads back as the same value and never
    // holds a character that could end a script block or start markup.
    std::string written = writeJSON(first->value);
    FUZZ_CHECK(written.find_first_of("<>&\n") == std::string::npos);
    json back = json::parse(written, nullptr, false);
    FUZZ_CHECK(!back.is_discarded() && back == first->value);
    return 0;
}
