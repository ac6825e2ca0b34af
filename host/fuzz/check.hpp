// Shared helpers of the fuzz targets: a failed check prints what broke and aborts, so
// libFuzzer keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// True when `text` is valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
inline bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF)
            n = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else
            return false;
        if (i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n;
    }
    return true;
}

// `text` with each escape of a lone surrogate inside a JSON string written as \ufffd, so
// that the JSON library (which refuses them) reads what the host reads. A plain walk
// through the strings of the text, kept apart from the host's own scan.
inline std::string loneSurrogatesReplaced(std::string_view text) {
    std::string out(text);
    auto unit = [&](std::size_t at) -> long {
        if (at + 6 > out.size() || out[at] != '\\' || out[at + 1] != 'u') return -1;
        long value = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            char c = out[k];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    bool inString = false;
    std::size_t i = 0;
    while (i < out.size()) {
        char c = out[i];
        if (!inString) {
            inString = c == '"';
            ++i;
        } else if (c == '"') {
            inString = false;
            ++i;
        } else if (c != '\\') {
            ++i;
        } else if (long u = unit(i); u < 0xD800 || u > 0xDFFF) {
            i += u < 0 ? 2 : 6;
        } else if (long low = unit(i + 6); u <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;
        } else {
            out.replace(i + 2, 4, "fffd");
            i += 6;
        }
    }
    return out;
}
