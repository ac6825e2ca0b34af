// The shared text helpers: the UTF-8 decoder's boundaries, which every reader of user text
// relies on (file names, Word text, stored JSON), and the white-space trim of the site's IDs.
#include <gtest/gtest.h>

#include "text.hpp"

using namespace qelvorastimba;

TEST(UTF8, DecodesShortestFormsOfScalarValuesOnly) {
    struct Case {
        std::string bytes;
        std::size_t length;  // 0: no character
        char32_t cp;
    } cases[] = {
        {"A", 1, U'A'},
        {"\x7F", 1, 0x7F},
        {"\xC2\x80", 2, 0x80},
        {"\xD7\x90", 2, 0x5D0},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xED\x9F\xBF", 3, 0xD7FF},
        {"\xEE\x80\x80", 3, 0xE000},
        {"\xEF\xBF\xBF", 3, 0xFFFF},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        // Overlong forms, surrogates, past U+10FFFF, stray and cut sequences.
        {"\xC0\x80", 0, 0},
        {"\xC1\xBF", 0, 0},
        {"\xE0\x9F\xBF", 0, 0},
        {"\xED\xA0\x80", 0, 0},
        {"\xED\xBF\xBF", 0, 0},
        {"\xF0\x8F\xBF\xBF", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xF5\x80\x80\x80", 0, 0},
        {"\x80", 0, 0},
        {"\xE2\x80", 0, 0},
        {"\xE2\x80\x41", 0, 0},
        {"\xF0\x9F\x98", 0, 0},
    };
    for (const auto& c : cases) {
        char32_t cp = 0;
        EXPECT_EQ(decodeUTF8(c.bytes, 0, cp), c.length) << testing::PrintToString(c.bytes);
        if (c.length == 0) continue;
        EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
        std::string back;
        appendUTF8(back, cp);
        EXPECT_EQ(back, c.bytes);
    }
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
    EXPECT_EQ(trimSpace(" \t\n\v\f\r x y \xC2\x85\xC2\xA0"), "x y");
    EXPECT_EQ(trimSpace("\xE3\x80\x80\xE2\x80\x8A"
                        "a"
                        "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80"),
              "a");
    EXPECT_EQ(trimSpace("\xE2\x80\x8B"
                        "a"
                        "\xE2\x80\x8B"),
              "\xE2\x80\x8B"
              "a"
              "\xE2\x80\x8B");  // U+200B is no space
    // A stray continuation byte is no space, and neither is a cut sequence.
    EXPECT_EQ(trimSpace("\x85 a \xC2"), "\x85 a \xC2");
    EXPECT_EQ(trimSpace(" \xC2\xA0 "), "");
    EXPECT_EQ(trimSpace(""), "");
}
