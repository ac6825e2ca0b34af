// Item IDs, the draft and the saved-games folder with its list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host.hpp"
#include "json.hpp"

namespace qelvorastimba {

namespace fs = std::filesystem;

// 20 lowercase hexadecimal digits from 10 random bytes.
std::string newID();
// Exactly 20 characters, each 0-9 or a-f; nothing before or after.
bool isItemID(std::string_view text);

fs::path savedDir(const Host& host);
fs::path draftPath(const Host& host);

// One row of the saved-games list.
struct savedItem {
    std::string id;
    std::string title;
    std::string summary;
    bool timeKnown = false;    // false: the zero time
    std::int64_t seconds = 0;  // since the Unix epoch
    std::int32_t nanos = 0;
};

// Every "*.json" file of the saved-games folder, newest first. Never fails: a missing
// folder gives no rows, a damaged file a row with empty texts.
std::vector<savedItem> listSaved(const Host& host);

// The list as the answers write it: a JSON array, "[]" when empty.
void writeSavedList(JSONWriter& out, const std::vector<savedItem>& items);
std::string savedListJSON(const std::vector<savedItem>& items);

// The two list members of a stored game: its "title" and "_summary" texts. Both stay
// empty when the text is not one valid JSON value; a member that is missing or not a
// text stays empty while the other is still taken, and of repeated members the last
// counts. An escaped lone surrogate in them becomes U+FFFD.
struct ListTexts {
    std::string title;
    std::string summary;
};
ListTexts skimListTexts(std::string_view text);

// RFC 3339 in local time with trailing zeros of the fraction dropped; the zero time is
// "0001-01-01T00:00:00Z".
std::string rfc3339Local(bool known, std::int64_t seconds, std::int32_t nanos);

}  // namespace qelvorastimba
