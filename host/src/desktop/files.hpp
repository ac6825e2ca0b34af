// The few file-system steps the host needs beyond std::filesystem, with the guarantees it
// relies on: exclusive creation, data flushed to disk, rename without replacing, regular
// files read without blocking, local time with its zone offset. Errors are std::error_code
// values of the generic category (errc), the same on every platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qelvorastimba::desktop {

namespace fs = std::filesystem;

enum class EntryKind { Missing, File, Folder, Other, Unknown };

// What stands at `path`, without following a final symbolic link. Unknown when the
// question itself failed (a folder that cannot be read, say).
EntryKind entryKind(const fs::path& path);

// Who may read what the program writes, where the system has permission bits: everyone
// (rwxr-xr-x folders, rw-r--r-- files) or the user alone (rwx------, rw-------). Windows
// folders of the user's profile are the user's already; there both are the same.
enum class Access { everyone, owner };

// Creates one folder (its parent must exist) with the permissions of `access`.
std::error_code makeFolder(const fs::path& path, Access access = Access::everyone);

// Makes the folder at `path` the user's alone (rwx------) when it is a folder of the user's
// own (not a link) that others may enter; anything else is left as it is. Nothing on Windows.
void keepFolderPrivate(const fs::path& path);

struct FileTime {
    bool known = false;
    std::int64_t seconds = 0;  // since 1970-01-01 UTC
    std::int32_t nanos = 0;
};

// The whole content of a regular file (no pipe, device or folder), with its last-modified
// time read through the same handle. Nothing when it cannot be read.
std::optional<std::string> readRegularFile(const fs::path& path, FileTime* modified = nullptr);

// Creates `path`, failing with errc::file_exists when anything stands there (a link is
// not followed), writes all of `bytes` (with the permissions of `access`), flushes them to
// disk when `sync`, and closes it. On failure the new file is removed. Fails (errc::invalid_argument) when what
// the name opens is no regular file on disk, as a Windows device name does.
std::error_code writeNewFile(const fs::path& path, std::string_view bytes, bool sync, Access access = Access::everyone);

// Flushes to disk what another program wrote into the regular file at `path`.
std::error_code syncFile(const fs::path& path);

// Renames `from` over `to`, replacing `to` as one step.
std::error_code replaceFile(const fs::path& from, const fs::path& to);

// Renames `from` to `to` only when nothing stands at `to` (errc::file_exists otherwise).
// Where the file system has no such rename, a hard link to `to` and the removal of `from`
// do the same (both names stand for a moment, each for the whole file).
std::error_code renameNoReplace(const fs::path& from, const fs::path& to);

// Makes renames inside `folder` durable where the system needs that; failures are ignored.
void syncFolder(const fs::path& folder);

// Removes a file; failures are ignored.
void removeFile(const fs::path& path);

// The names (UTF-8) of the entries of a folder; empty when it cannot be read.
std::vector<std::string> folderNames(const fs::path& folder);

struct LocalTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    long offsetSeconds = 0;  // east of UTC
};
// The local time of a moment, with the zone's offset at that moment.
std::optional<LocalTime> localTime(std::int64_t seconds);

// The system's text for an error, starting with a lower-case letter.
std::string errorText(std::error_code error);

}  // namespace qelvorastimba::desktop
