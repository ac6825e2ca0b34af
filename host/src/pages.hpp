// Page assembly: the templates filled with the frame, the scripts, the pictures, the
// token and one window's data.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"

namespace qelvorastimba {

// A placeholder of a page template (its name begins with "__") and the text that takes its place.
struct Placeholder {
    std::string_view name;
    std::string_view text;
};

// `page` with every placeholder of `keys` replaced, in one scan from start to end: what is put
// in is never scanned again. The one way a template's placeholders are filled.
std::string replaceOnce(std::string_view page, std::initializer_list<Placeholder> keys);

// `data` is raw JSON text (nothing gives null); `parts` a list of texts (nothing gives null).
std::string fillPage(const Host& host, std::string_view pageTemplate, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts);
// The same with `token` at __TOKEN__ in place of the run's token (the editor page as a
// page's script gets it: with an empty token).
std::string fillPage(const Host& host, std::string_view pageTemplate, const std::optional<std::string>& data,
                     const std::optional<std::vector<std::string>>& parts, std::string_view token);

// Sets the profile's picture addresses from its pictures' bytes.
void encodePictures(AppProfile& profile);

// JSON text made safe to stand inside a script block: "<" as \u003c, U+2028 and U+2029
// as their escapes.
std::string safeJSON(std::string_view jsonText);

}  // namespace qelvorastimba
