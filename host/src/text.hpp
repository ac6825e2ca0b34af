// Small helpers for text as the host reads and writes it: UTF-8 characters, Unicode white
// space, hexadecimal digits and Base64. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qelvorastimba {

// Decodes the UTF-8 character at `at`: gives its length (1 to 4) and sets `cp`, or gives 0
// when the bytes there are not a whole, shortest-form encoding of a Unicode scalar value
// (surrogates and code points past U+10FFFF are none). `at` must be inside `text`.
std::size_t decodeUTF8(std::string_view text, std::size_t at, char32_t& cp);

// Appends `cp` (a Unicode scalar value) in UTF-8.
void appendUTF8(std::string& out, char32_t cp);

// Unicode white space: the ASCII spaces and controls \t to \r, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isUnicodeSpace(char32_t cp);

// `text` without the white space at either end; bytes that are no whole character are
// never white space.
std::string_view trimSpace(std::string_view text);

// The value of a hexadecimal digit in either case, or -1 for any other character.
int hexDigit(char c);

// Standard Base64 (RFC 4648): "+" and "/", "=" to fill the last group, no line breaks.
std::string base64(std::string_view bytes);

// Decodes standard padded Base64; false on any character outside the alphabet, misplaced
// padding or a length that is not a multiple of four.
bool decodeBase64(std::string_view text, std::string& out);

}  // namespace qelvorastimba
