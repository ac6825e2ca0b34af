// The settings folder and the one way every kept file is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "host.hpp"
#include "result.hpp"

namespace qelvorastimba {

namespace fs = std::filesystem;

// The settings folder, worked out anew on every call.
fs::path configDir(const Host& host);

// Writes `bytes` to `target` through a uniquely named temporary sibling that is flushed
// to disk and then renamed over the target. Fails with the system's words for the step that
// failed. The caller marks the write as in progress (EndOfRun::Write).
Result<void> writeFileSafe(const fs::path& target, std::string_view bytes);

// Creates `folder` with every missing parent, each with permissions 0755. An existing
// folder is no failure; anything else in the way is, in the system's words.
Result<void> makeFolders(const fs::path& folder);

// The whole content of a file, or nothing when it cannot be read (which way it could not
// be read is nobody's business: every reader takes a missing file and a damaged one alike).
std::optional<std::string> readWholeFile(const fs::path& path);

// The user's words for a file that could not be saved.
inline constexpr std::string_view kSaveFailed = "השמירה לא הצליחה";

// "op path: reason", the system's own words for a failed call.
std::string systemText(std::string_view op, const fs::path& path, std::error_code error);

}  // namespace qelvorastimba
