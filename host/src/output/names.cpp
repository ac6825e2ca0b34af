#include "output/names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "desktop/desktop.hpp"
#include "desktop/files.hpp"
#include "json.hpp"
#include "store/files.hpp"
#include "text.hpp"

namespace qelvorastimba {

fs::path outputDir(const Host& host) {
    fs::path folder = desktop::documentsDir() / desktop::pathFrom(host.profile.appFolder);
    static_cast<void>(makeFolders(folder));
    return folder;
}

namespace {

bool isForbidden(char32_t c) {
    return c < 0x20 || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' || c == U'\\' || c == U'|' ||
           c == U'?' || c == U'*';
}

// The characters of `text`; each byte that starts no whole character reads as U+FFFD.
std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = decodeUTF8(text, i, cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::string encode(const std::u32string& text) {
    std::string out;
    for (char32_t cp : text) appendUTF8(out, cp);
    return out;
}

char32_t asciiUpper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

// Windows takes these names for devices, in any case, with any extension and with spaces
// before the extension: "nul", "NUL.txt" and "Nul .tar.gz" all name the NUL device. The
// length of the device word at the start of `stem`, or 0 when its first part is none.
std::size_t deviceWord(const std::u32string& stem) {
    std::size_t end = std::min(stem.find(U'.'), stem.size());
    while (end > 0 && stem[end - 1] == U' ') --end;
    std::u32string word;
    for (std::size_t i = 0; i < end; ++i) word.push_back(asciiUpper(stem[i]));
    if (word == U"CON" || word == U"PRN" || word == U"AUX" || word == U"NUL" || word == U"CONIN$" ||
        word == U"CONOUT$") {
        return end;
    }
    if (word.size() == 4 && (word.starts_with(U"COM") || word.starts_with(U"LPT"))) {
        char32_t digit = word[3];
        if ((digit >= U'0' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' || digit == U'\u00B3')
            return end;
    }
    return 0;
}

// The UTF-8 length of one code point.
std::size_t utf8Size(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

}  // namespace

std::string safeName(std::string_view name, std::string_view fallback) {
    std::u32string text = decode(name);

    // Runs of forbidden characters become one space; then the words are joined by single
    // spaces, which also trims both ends.
    std::u32string joined;
    bool pendingSpace = false;
    for (char32_t c : text) {
        if (isForbidden(c) || isUnicodeSpace(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && !joined.empty()) joined.push_back(U' ');
        pendingSpace = false;
        joined.push_back(c);
    }
    while (!joined.empty() && (joined.back() == U'.' || joined.back() == U' ')) joined.pop_back();
    // A device name gets "_" after its word, the same on every platform, so that a file
    // made here can be copied to Windows. The cuts below never reach that far.
    if (std::size_t word = deviceWord(joined)) joined.insert(word, 1, U'_');
    if (joined.size() > 60) joined.resize(60);
    // Cut on a character boundary so that every name made of the stem fits (kStemBytes).
    std::size_t bytes = 0, keep = 0;
    while (keep < joined.size() && bytes + utf8Size(joined[keep]) <= kStemBytes) bytes += utf8Size(joined[keep++]);
    joined.resize(keep);
    if (joined.empty()) return std::string(fallback);
    return encode(joined);
}

std::string candidateName(const std::string& stem, int number, const std::string& ext) {
    if (number <= 1) return stem + ext;
    return stem + " (" + std::to_string(number) + ")" + ext;
}

std::optional<fs::path> freePath(const fs::path& folder, const std::string& stem, const std::string& ext) {
    for (int number = 1; number <= kFreeNameLimit; ++number) {
        fs::path candidate = folder / desktop::pathFrom(candidateName(stem, number, ext));
        if (desktop::entryKind(candidate) == desktop::EntryKind::Missing) return candidate;
    }
    return std::nullopt;
}

std::string pathAnswer(const fs::path& path) {
    JSONWriter out;
    out.beginObject();
    out.name("path");
    out.string(desktop::pathText(path));
    out.endObject();
    return out.take();
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".qelvorastimba-";
constexpr std::string_view kTemporaryEnd = ".part";

}  // namespace

bool UserFiles::inUse(const std::string& name) {
    std::lock_guard lock(temporariesLock_);
    return temporariesInUse_.count(name) > 0;
}

Temporary::Temporary(UserFiles& files, const fs::path& folder, std::string_view ext) : files_(files) {
    name_ = std::string(kTemporaryPrefix) + std::to_string(desktop::processID()) + "-" + desktop::randomHex(8) +
            std::string(kTemporaryEnd) + std::string(ext);
    path_ = folder / desktop::pathFrom(name_);
    std::lock_guard lock(files_.temporariesLock_);
    files_.temporariesInUse_.insert(name_);
}

Temporary::~Temporary() {
    desktop::removeFile(path_);
    std::lock_guard lock(files_.temporariesLock_);
    files_.temporariesInUse_.erase(name_);
}

bool isTemporaryName(std::string_view name, long* process) {
    if (!name.starts_with(kTemporaryPrefix)) return false;
    name.remove_prefix(kTemporaryPrefix.size());
    if (name.ends_with(".pdf")) name.remove_suffix(4);
    if (!name.ends_with(kTemporaryEnd)) return false;
    name.remove_suffix(kTemporaryEnd.size());
    // "<process ID>-<16 hex digits>"
    std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || name.size() - dash - 1 != 16) return false;
    std::int64_t id = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return false;
        id = id * 10 + (c - '0');
    }
    for (char c : name.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    // An ID past what this system counts names no process of its own: taken as running.
    if (process) *process = id <= std::numeric_limits<long>::max() ? static_cast<long>(id) : -1;
    return true;
}

void UserFiles::removeLeftovers(const fs::path& folder) {
    const long self = desktop::processID();
    for (const std::string& name : desktop::folderNames(folder)) {
        long process = 0;
        if (!isTemporaryName(name, &process)) continue;
        if (process == self ? inUse(name) : desktop::processExists(process)) continue;
        fs::path path = folder / desktop::pathFrom(name);
        // Only a file: a folder or a link under such a name is none of ours.
        if (desktop::entryKind(path) == desktop::EntryKind::File) desktop::removeFile(path);
    }
}

void removeOutputLeftovers(const Host& host, EndOfRun& end) {
    UserFiles noWritesYet(end);
    noWritesYet.removeLeftovers(desktop::documentsDir() / desktop::pathFrom(host.profile.appFolder));
}

Result<fs::path> UserFiles::writeFree(const fs::path& folder, const std::string& stem, const std::string& ext,
                                      std::string_view bytes) {
    EndOfRun::Write writing(end_);
    removeLeftovers(folder);
    Temporary temporary(*this, folder, "");
    if (std::error_code error = desktop::writeNewFile(temporary.path(), bytes, true))
        return Failure{systemText("write", temporary.path(), error)};
    return moveToFree(temporary.path(), folder, stem, ext);
}

// Tries the free names in order with a rename that fails with file_exists when the name is
// in use (never replacing a file).
Result<fs::path> moveToFree(const fs::path& from, const fs::path& folder, const std::string& stem,
                            const std::string& ext) {
    std::error_code error;
    for (int number = 1; number <= kFreeNameLimit; ++number) {
        fs::path candidate = folder / desktop::pathFrom(candidateName(stem, number, ext));
        error = desktop::renameNoReplace(from, candidate);
        if (!error) {
            // Makes the new name durable; a failure here still leaves the file whole.
            desktop::syncFolder(folder);
            return candidate;
        }
        if (error != std::errc::file_exists) break;
    }
    return Failure{systemText("rename", from, error)};
}

}  // namespace qelvorastimba
