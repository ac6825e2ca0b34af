/*
 * Names the places of the draft and the saved games and builds the list of those games. listSaved
 * takes each row's id from the file name, its time from the file and its texts from the content,
 * then sorts the rows; writeSavedList turns them into JSON, with rfc3339Local making the time
 * text. Nothing is cached, so each listing reads the files again.
 */
#include "store/saved.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "desktop/desktop.hpp"
#include "desktop/files.hpp"
#include "store/files.hpp"

namespace qelvorastimba {

std::string newID() { return desktop::randomHex(10); }

bool isItemID(std::string_view text) {
    if (text.size() != 20) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path savedDir(const Host& host) { return configDir(host) / "saved"; }
fs::path draftPath(const Host& host) { return configDir(host) / "draft.json"; }

std::string rfc3339Local(bool known, std::int64_t seconds, std::int32_t nanos) {
    if (!known) return "0001-01-01T00:00:00Z";
    auto local = desktop::localTime(seconds);
    if (!local) return "0001-01-01T00:00:00Z";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local->year, local->month, local->day,
                  local->hour, local->minute, local->second);
    std::string out = text;
    if (nanos > 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%09d", static_cast<int>(nanos));
        // 120000000 nanoseconds print as ".120000000" and shrink to ".12". The loop stops before
        // the point, since a value above zero has a nonzero digit.
        std::string digits = fraction;
        while (digits.back() == '0') digits.pop_back();
        out += digits;
    }
    long offset = local->offsetSeconds;
    if (offset == 0) {
        out += "Z";
    } else {
        char zone[32];
        char sign = offset < 0 ? '-' : '+';
        // Whole minutes, made positive because the sign is written apart: -12600 seconds give 210
        // and then "-03:30". The remainder by 6000 keeps the hours to two digits.
        int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (100 * 60));
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
        out += zone;
    }
    return out;
}

std::vector<savedItem> listSaved(const Host& host) {
    std::vector<savedItem> items;
    fs::path folder = savedDir(host);
    for (const std::string& name : desktop::folderNames(folder)) {
        // The length test comes first, as size() - 5 would wrap round for a shorter name.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        // Only regular files are read, so a pipe or device under a ".json" name cannot
        // stall the list; an entry that vanished or cannot be read is left out.
        desktop::FileTime modified;
        auto text = desktop::readRegularFile(folder / desktop::pathFrom(name), &modified);
        if (!text) continue;
        savedItem item;
        item.id = name.substr(0, name.size() - 5);
        item.timeKnown = modified.known;
        item.seconds = modified.seconds;
        item.nanos = modified.nanos;
        ListTexts texts = skimListTexts(*text);
        item.title = std::move(texts.title);
        item.summary = std::move(texts.summary);
        items.push_back(std::move(item));
    }
    // A file without a known time gets the lowest key and so ends up last.
    auto key = [](const savedItem& item) {
        return item.timeKnown ? std::pair{item.seconds, item.nanos}
                              : std::pair<std::int64_t, std::int32_t>{INT64_MIN, 0};
    };
    std::sort(items.begin(), items.end(), [&](const savedItem& a, const savedItem& b) {
        auto ka = key(a), kb = key(b);
        // Seconds decide first, then nanoseconds. The id settles equal times, so the order does
        // not depend on how the folder was enumerated.
        if (ka != kb) return ka > kb;
        return a.id < b.id;
    });
    return items;
}

ListTexts skimListTexts(std::string_view text) {
    ListTexts texts;
    auto members = topMembers(text);
    if (!members) return texts;
    // Each match assigns anew, so the later of two members with the same name replaces the
    // earlier: a title "a" followed by a title 5 ends up empty.
    for (const auto& member : *members) {
        std::string* target = member.name == "title"      ? &texts.title
                              : member.name == "_summary" ? &texts.summary
                                                          : nullptr;
        if (!target) continue;
        // A later member that is no text leaves the member empty.
        *target = member.value.starts_with('"') ? decodeJSONString(member.value) : std::string();
    }
    return texts;
}

void writeSavedList(JSONWriter& out, const std::vector<savedItem>& items) {
    out.beginArray();
    for (const auto& item : items) {
        out.beginObject();
        out.name("id");
        out.string(item.id);
        out.name("title");
        out.string(item.title);
        out.name("summary");
        out.string(item.summary);
        out.name("updated");
        out.string(rfc3339Local(item.timeKnown, item.seconds, item.nanos));
        out.endObject();
    }
    out.endArray();
}

std::string savedListJSON(const std::vector<savedItem>& items) {
    JSONWriter out;
    writeSavedList(out, items);
    return out.take();
}

}  // namespace qelvorastimba
