// The stored-game reader that works on text: validation and compaction of kept JSON, and
// the skim of the list's two members. A text is valid exactly when the JSON library reads
// it whole, with escaped lone surrogates read as U+FFFD (the library itself refuses them,
// the host does not); its compact form reads as the same value and is safe inside a
// script block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json.hpp"
#include "store/saved.hpp"

using namespace qelvorastimba;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = validJSON(text);
    auto compact = compactJSON(text);
    FUZZ_CHECK(valid == compact.has_value());

    // The library refuses numbers beyond the double range (1e400), which the grammar
    // allows and the store keeps as written; such texts are only checked for themselves.
    json value;
    bool parsed = false, overflow = false;
    try {
        value = json::parse(loneSurrogatesReplaced(text));
        parsed = true;
    } catch (const json::out_of_range&) {
        overflow = true;
    } catch (const json::exception&) {
    }
    // The library also stops at a NUL byte as at the end of its input; JSON has no place
    // for a raw NUL at all.
    const bool bom = text.substr(0, 3) == "\xEF\xBB\xBF";
    const bool nul = text.find('\0') != std::string_view::npos;
    if (nul) FUZZ_CHECK(!valid);
    if (!bom && !overflow && !nul) FUZZ_CHECK(valid == parsed);

    ListTexts texts = skimListTexts(text);
    if (!valid) {
        FUZZ_CHECK(texts.title.empty() && texts.summary.empty());
        return 0;
    }
    FUZZ_CHECK(compact->find('<') == std::string::npos);
    FUZZ_CHECK(compact->find("\xE2\x80\xA8") == std::string::npos &&
               compact->find("\xE2\x80\xA9") == std::string::npos);
    FUZZ_CHECK(compactJSON(*compact) == compact);
    if (!parsed) return 0;
    json back = json::parse(loneSurrogatesReplaced(*compact), nullptr, false);
    FUZZ_CHECK(!back.is_discarded() && back == value);
    FUZZ_CHECK(parseJSON(text) == value);

    if (value.is_object()) {
        auto title = value.find("title");
        auto summary = value.find("_summary");
        FUZZ_CHECK(texts.title == (title != value.end() && title->is_string() ? title->get<std::string>() : ""));
        FUZZ_CHECK(texts.summary ==
                   (summary != value.end() && summary->is_string() ? summary->get<std::string>() : ""));
    }
    std::string quoted;
    appendJSONString(quoted, texts.title);
    json q = json::parse(quoted, nullptr, false);
    FUZZ_CHECK(q.is_string() && q.get<std::string>() == texts.title);
    return 0;
}
