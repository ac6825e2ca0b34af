// UTF-8 text <-> UTF-16, the form in which text meets the Windows API. Windows only; the
// desktop layer's Windows files use no other conversion. Invalid input is not refused:
// the system puts U+FFFD in its place.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qelvorastimba::desktop {

inline std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace qelvorastimba::desktop
