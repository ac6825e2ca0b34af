// The file-name stem made of a user's title: whatever the title holds, the stem is a
// non-empty single path component of valid UTF-8 without the characters that file
// systems refuse, without runs of spaces or a space in front, and at most 60 characters.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string fallback = "קומברית";
    std::string stem = safeName(text, fallback);

    FUZZ_CHECK(!stem.empty());
    FUZZ_CHECK(validUtf8(stem));
    FUZZ_CHECK(codePoints(stem) <= 60 || stem == fallback);
    for (unsigned char c : stem) FUZZ_CHECK(c >= 0x20 && std::string_view("<>:\"/\\|?*").find(char(c)) == std::string_view::npos);
    FUZZ_CHECK(stem.front() != ' ');
    FUZZ_CHECK(stem.find("  ") == std::string::npos);
    FUZZ_CHECK(stem != "." && stem != "..");
    // Below the cut, the stem never ends in a space or a dot.
    if (codePoints(stem) < 60) FUZZ_CHECK(stem.back() != ' ' && stem.back() != '.');
    // Cleaning is settled: a clean stem stays as it is.
    FUZZ_CHECK(safeName(stem, fallback) == stem || codePoints(stem) == 60);

    // Every candidate name stays one component in its folder.
    std::string name = candidateName(stem, 1 + static_cast<int>(size % 9999), ".pdf");
    fs::path path = fs::path("/folder") / fs::path(name);
    FUZZ_CHECK(path.parent_path() == fs::path("/folder"));
    FUZZ_CHECK(path.filename().string() == name);
    return 0;
}
