// The file-name stem made of a user's title: whatever the title holds, the stem is a
// non-empty single path component of valid UTF-8 without the characters that file
// systems refuse, without runs of spaces or a space in front, at most 60 characters, no
// Windows device name, and short enough that every name made of it fits 255 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "output/names.hpp"

using namespace qelvorastimba;

namespace {

std::size_t codePoints(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Whether Windows opens a device for a file of this stem: the part before the first dot,
// without the spaces at its end, is a device word in any case.
bool deviceStem(std::string_view stem) {
    std::string word(stem.substr(0, stem.find('.')));
    while (!word.empty() && word.back() == ' ') word.pop_back();
    for (char& c : word) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (word == device) return true;
    if (word.size() >= 4 && (word.starts_with("COM") || word.starts_with("LPT"))) {
        std::string_view digit = std::string_view(word).substr(3);
        return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\u00B9" || digit == "\u00B2" ||
               digit == "\u00B3";
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string fallback = "קומברית";
    std::string stem = safeName(text, fallback);

    FUZZ_CHECK(!stem.empty());
    FUZZ_CHECK(validUtf8(stem));
    FUZZ_CHECK(codePoints(stem) <= 60 || stem == fallback);
    for (unsigned char c : stem)
        FUZZ_CHECK(c >= 0x20 && std::string_view("<>:\"/\\|?*").find(char(c)) == std::string_view::npos);
    FUZZ_CHECK(stem.front() != ' ');
    FUZZ_CHECK(stem.find("  ") == std::string::npos);
    FUZZ_CHECK(stem != "." && stem != "..");
    FUZZ_CHECK(!deviceStem(stem));
    FUZZ_CHECK(stem.size() <= kStemBytes);
    // Below the cuts, the stem never ends in a space or a dot.
    const bool cut = codePoints(stem) == 60 || stem.size() + 4 > kStemBytes;
    if (!cut) FUZZ_CHECK(stem.back() != ' ' && stem.back() != '.');
    // Cleaning is settled: a clean stem stays as it is.
    FUZZ_CHECK(safeName(stem, fallback) == stem || cut);
    // Every name made of it fits, with the number at its bound and the temporary ending.
    FUZZ_CHECK(candidateName(stem + " - משחק", kFreeNameLimit, ".html").size() <= kNameBytes);
    FUZZ_CHECK(candidateName(stem, kFreeNameLimit, ".pdf").size() + 9 <= kNameBytes);

    // Every candidate name stays one component in its folder.
    std::string name = candidateName(stem, 1 + static_cast<int>(size % 9999), ".pdf");
    fs::path path = fs::path("/folder") / fs::path(name);
    FUZZ_CHECK(path.parent_path() == fs::path("/folder"));
    FUZZ_CHECK(path.filename().string() == name);
    return 0;
}
