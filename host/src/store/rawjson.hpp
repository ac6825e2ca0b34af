// Stored JSON read as text: validating, compacting and skimming without building a tree,
// so that numbers, escapes and member order stay exactly as they were written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelvorastimba {

// `text` when it is exactly one JSON value (white space around it allowed), written
// compactly: insignificant white space dropped, "<", ">", "&" inside strings written as
// \u003c, \u003e, \u0026 and U+2028, U+2029 as their escapes; every other byte of every
// token is kept. Nothing when the text is not one valid JSON value in UTF-8. Valid means
// what parseJSON (json.hpp) reads: an escaped lone surrogate is valid and kept as written.
std::optional<std::string> compactJSON(std::string_view text);

// True when `text` is exactly one valid JSON value.
bool validJSON(std::string_view text);

// The two list members of a stored game: its "title" and "_summary" texts. Both stay
// empty when the text is not one valid JSON value; a member that is missing or not a
// text stays empty while the other is still taken. An escaped lone surrogate in them
// becomes U+FFFD.
struct ListTexts {
    std::string title;
    std::string summary;
};
ListTexts skimListTexts(std::string_view text);

// A JSON string literal for `text`, escaped the way answers are written.
std::string quoteJSON(std::string_view text);

}  // namespace qelvorastimba
