// The settings folder and the one way every kept file is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/files.hpp"
#include "host.hpp"
#include "result.hpp"

namespace qelvorastimba {

namespace fs = std::filesystem;

// The settings folder, worked out anew on every call.
fs::path configDir(const Host& host);

// Writes `bytes` to `target` through a uniquely named temporary sibling that is flushed
// to disk and then renamed over the target. Fails with the system's words for the step that
// failed. The caller marks the write as in progress (EndOfRun::Write). Kept files are the
// user's alone: missing folders are made rwx------ and the file rw------- (Linux).
// The temporary is "<target's name>.<process ID>-<16 hex digits>.tmp": a kept-file
// temporary names the process that writes it, so a later start knows a leftover.
Result<void> writeFileSafe(const fs::path& target, std::string_view bytes);

// Creates `folder` with every missing parent, each with the permissions of `access`. An
// existing folder is no failure; anything else in the way is, in the system's words.
Result<void> makeFolders(const fs::path& folder, desktop::Access access = desktop::Access::everyone);

// True for the name of a kept file's temporary; `process` gets the writer's process ID.
bool isKeptTemporary(std::string_view name, long* process = nullptr);

// What the start of a run does to the settings folder before any write: makes the folder
// the user's alone (its files, written before kept files were, may be readable by others;
// inside it they no longer reach anyone), and removes the temporaries that earlier runs
// left there and in "saved": those of a process that no longer runs (every one of this
// process's ID is a leftover, since it has written nothing yet), and those of the older
// form "<name>.<16 hex digits>.tmp", which name no process, once they are an hour old.
void tidySettings(const Host& host);

// The whole content of a file, or nothing when it cannot be read (which way it could not
// be read is nobody's business: every reader takes a missing file and a damaged one alike).
std::optional<std::string> readWholeFile(const fs::path& path);

// The user's words for a file that could not be saved.
inline constexpr std::string_view kSaveFailed = "השמירה לא הצליחה";

// "op path: reason", the system's own words for a failed call.
std::string systemText(std::string_view op, const fs::path& path, std::error_code error);

}  // namespace qelvorastimba
