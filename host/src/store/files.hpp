// The settings folder and the one way every kept file is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host.hpp"

namespace qelvorastimba {

namespace fs = std::filesystem;

// The settings folder, worked out anew on every call.
fs::path configDir(const Host& host);

// Writes `bytes` to `target` through a uniquely named temporary sibling that is flushed
// to disk and then renamed over the target. Gives the failure's text, or nothing.
std::optional<std::string> writeFileSafe(const fs::path& target, std::string_view bytes);

}  // namespace qelvorastimba
