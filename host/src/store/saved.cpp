#include "store/saved.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/desktop.hpp"
#include "store/files.hpp"
#include "store/rawjson.hpp"

namespace qelvorastimba {

std::string newID() {
    static const char* digits = "0123456789abcdef";
    unsigned char raw[10];
    desktop::randomBytes(raw, sizeof raw);
    std::string id;
    id.reserve(20);
    for (unsigned char byte : raw) {
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0xF]);
    }
    return id;
}

bool isItemID(std::string_view text) {
    if (text.size() != 20) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path savedDir(const Host& host) { return configDir(host) / "saved"; }
fs::path draftPath(const Host& host) { return configDir(host) / "draft.json"; }

std::string rfc3339Local(bool known, std::int64_t seconds, std::int32_t nanos) {
    if (!known) return "0001-01-01T00:00:00Z";
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!::localtime_r(&when, &local)) return "0001-01-01T00:00:00Z";
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = text;
    if (nanos > 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%09d", static_cast<int>(nanos));
        std::string digits = fraction;
        while (digits.back() == '0') digits.pop_back();
        out += digits;
    }
    long offset = local.tm_gmtoff;
    if (offset == 0) {
        out += "Z";
    } else {
        char zone[32];
        char sign = offset < 0 ? '-' : '+';
        int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (100 * 60));
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", sign, minutes / 60, minutes % 60);
        out += zone;
    }
    return out;
}

namespace {

// Reads one stored file whole into `buffer` (kept from file to file, so the list
// allocates only while files grow), with its time from the same descriptor. False when
// the entry cannot be read (a folder, a vanished file).
bool readEntry(int folder, const char* name, std::vector<char>& buffer, std::string_view& text, savedItem& item) {
    // Non-blocking, so that a pipe or device under a ".json" name cannot stall the list;
    // only regular files are read.
    int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool haveStat = ::fstat(fd, &st) == 0;
    if (haveStat && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::size_t expected = haveStat && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (buffer.size() < expected + 1) buffer.resize(expected + 4096);
    std::size_t used = 0;
    for (;;) {
        if (used == buffer.size()) buffer.resize(buffer.size() * 2);
        ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text = std::string_view(buffer.data(), used);
    if (haveStat) {
        item.timeKnown = true;
        item.seconds = st.st_mtim.tv_sec;
        item.nanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
    }
    return true;
}

}  // namespace

std::vector<savedItem> listSaved(const Host& host) {
    std::vector<savedItem> items;
    fs::path folder = savedDir(host);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return items;
    int folderFd = ::dirfd(dir);
    std::vector<char> buffer(1 << 16);
    std::string_view text;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() < 5 || name.substr(name.size() - 5) != ".json") continue;
        savedItem item;
        if (!readEntry(folderFd, entry->d_name, buffer, text, item)) continue;
        item.id = std::string(name.substr(0, name.size() - 5));
        ListTexts texts = skimListTexts(text);
        item.title = std::move(texts.title);
        item.summary = std::move(texts.summary);
        items.push_back(std::move(item));
    }
    ::closedir(dir);
    auto key = [](const savedItem& item) {
        return item.timeKnown ? std::pair{item.seconds, item.nanos} : std::pair<std::int64_t, std::int32_t>{INT64_MIN, 0};
    };
    std::sort(items.begin(), items.end(), [&](const savedItem& a, const savedItem& b) {
        auto ka = key(a), kb = key(b);
        if (ka != kb) return ka > kb;
        return a.id < b.id;
    });
    return items;
}

std::string savedListJSON(const std::vector<savedItem>& items) {
    std::string out = "[";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ",";
        first = false;
        out += "{\"id\":";
        out += quoteJSON(item.id);
        out += ",\"title\":";
        out += quoteJSON(item.title);
        out += ",\"summary\":";
        out += quoteJSON(item.summary);
        out += ",\"updated\":";
        out += quoteJSON(rfc3339Local(item.timeKnown, item.seconds, item.nanos));
        out += "}";
    }
    out += "]";
    return out;
}

}  // namespace qelvorastimba
