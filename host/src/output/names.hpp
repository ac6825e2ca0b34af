// The output folder under Documents and the naming rules of every file written there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>

#include "host.hpp"

namespace qelvorastimba {

namespace fs = std::filesystem;

// Documents joined with appFolder; created (with parents) on every call, failures ignored.
fs::path outputDir(const Host& host);

// A file-name stem from the user's title, or `fallback` when nothing is left.
std::string safeName(std::string_view name, std::string_view fallback);

// The first of "stem.ext", "stem (2).ext", ... that does not exist; nothing past the bound.
std::optional<fs::path> freePath(const fs::path& folder, const std::string& stem, const std::string& ext);

// Writes `bytes` into a new file under the first free name, created exclusively so that
// two writers of one name land on two files. Gives the path, or nothing on failure (with
// the system's error in `error` when asked for).
std::optional<fs::path> writeFree(const fs::path& folder, const std::string& stem, const std::string& ext,
                                  std::string_view bytes, std::error_code* error = nullptr);

// Moves `from` to the first free name (no existing file is replaced). Gives the path, or
// nothing on failure (`from` then stays where it is).
std::optional<fs::path> moveToFree(const fs::path& from, const fs::path& folder, const std::string& stem,
                                   const std::string& ext, std::error_code* error = nullptr);

// How many names freePath, writeFree and moveToFree try before they give up:
// "stem.ext" and then "stem (2).ext" up to "stem (9999).ext".
inline constexpr int kFreeNameLimit = 9999;

// The n-th candidate name: "stem.ext" for 1, "stem (n).ext" after it.
std::string candidateName(const std::string& stem, int number, const std::string& ext);

}  // namespace qelvorastimba
