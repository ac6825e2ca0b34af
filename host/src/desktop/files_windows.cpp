// files.hpp on Windows: the wide-character calls on the path's UTF-16 form, each system
// error mapped to its errc.
#include "desktop/files.hpp"

#include <windows.h>

#include <ctime>

#include "desktop/wintext.hpp"

namespace qelvorastimba::desktop {

namespace {

// Several system codes fold into one errc, so callers compare against std::errc and never see a
// Windows number. A code not listed here comes out as io_error.
std::error_code fromSystem(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return std::make_error_code(std::errc::device_or_resource_busy);
    case ERROR_DIRECTORY: return std::make_error_code(std::errc::not_a_directory);
    default: return std::make_error_code(std::errc::io_error);
    }
}

// Call it straight after the failed call: the thread's last error is overwritten by later system
// calls, CloseHandle included.
std::error_code lastError() { return fromSystem(GetLastError()); }

// FILETIME counts 100-nanosecond steps since 1601-01-01 UTC.
FileTime fromFileTime(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    const std::uint64_t since1601 = value.QuadPart;
    const std::uint64_t epochOffset = 116444736000000000ULL;
    FileTime out;
    // A time before 1970 would wrap round in the unsigned subtraction below, so it goes back
    // without `known` being set.
    if (since1601 < epochOffset) return out;
    const std::uint64_t since1970 = since1601 - epochOffset;
    out.known = true;
    out.seconds = static_cast<std::int64_t>(since1970 / 10000000ULL);
    // The remainder is in 100 ns steps: 15,000,000 steps since 1970 give 1 second and 5,000,000 *
    // 100 = 500,000,000 nanoseconds. The largest result, 999,999,900, fits in 32 bits.
    out.nanos = static_cast<std::int32_t>((since1970 % 10000000ULL) * 100);
    return out;
}

}  // namespace

EntryKind entryKind(const fs::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        // Only these two codes prove absence. Any other failure, such as access denied, is
        // Unknown, so that an entry which cannot be looked at is not taken for a missing one.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? EntryKind::Missing : EntryKind::Unknown;
    }
    // Tested before the folder bit, because a junction or a symbolic link to a folder carries both
    // attributes and would otherwise count as a Folder.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Other;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::File;
}

// The folders of the user's profile are the user's; what is made in them inherits that.
std::error_code makeFolder(const fs::path& path, Access) {
    // Makes the last component only: a missing parent gives no_such_file_or_directory, and a name
    // already taken gives file_exists.
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    return lastError();
}

void keepFolderPrivate(const fs::path&) {}

std::optional<std::string> readRegularFile(const fs::path& path, FileTime* modified) {
    // Sharing all three kinds of access lets others write, rename or delete the file while it is
    // being read, and lets the open succeed beside a writer that allows readers.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return std::nullopt;
    }
    std::string text;
    LARGE_INTEGER size;
    // The size only saves reallocations. The loop below decides where the file ends, so one that
    // grows or shrinks meanwhile is still read to its actual end.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) text.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            CloseHandle(file);
            return std::nullopt;
        }
        // A successful read of zero bytes is the end of the file; an empty file therefore gives an
        // empty string, not nullopt.
        if (read == 0) break;
        text.append(buffer, read);
    }
    if (modified) {
        FILETIME written;
        *modified = GetFileTime(file, nullptr, nullptr, &written) ? fromFileTime(written) : FileTime{};
    }
    CloseHandle(file);
    return text;
}

std::error_code writeNewFile(const fs::path& path, std::string_view bytes, bool sync, Access) {
    // Only a file on disk: never a name in the device namespace, and never a device that a
    // reserved name ("NUL", "COM1.txt") opens in place of a new file, whose bytes would be
    // lost. Such a handle is closed untouched, and nothing is removed.
    if (path.native().starts_with(L"\\\\.\\")) return std::make_error_code(std::errc::invalid_argument);
    // CREATE_NEW makes an existing name fail with file_exists instead of truncating it, and the
    // share mode of 0 keeps others from opening the file until it is closed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return std::make_error_code(std::errc::invalid_argument);
    }
    std::error_code error;
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0 && !error) {
        // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 1 GiB: 2.5 GiB
        // is asked for as 1, 1 and 0.5.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, at, chunk, &written, nullptr)) error = lastError();
        at += written;
        left -= written;
    }
    if (!error && sync && !FlushFileBuffers(file)) error = lastError();
    // The handle is closed whatever happened before, but a failure here is reported only if no
    // earlier error would be hidden by it.
    if (!CloseHandle(file) && !error) error = lastError();
    // Must follow the close, since the handle shares no delete access. CREATE_NEW succeeded by
    // this point, so what is removed is the partial file made here, not an older one.
    if (error) DeleteFileW(path.c_str());
    return error;
}

std::error_code syncFile(const fs::path& path) {
    // FlushFileBuffers needs a handle with write access, though nothing is written. The reparse
    // flag opens a link itself rather than its target.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lastError();
    std::error_code error;
    if (GetFileType(file) != FILE_TYPE_DISK)
        error = std::make_error_code(std::errc::invalid_argument);
    else if (!FlushFileBuffers(file))
        error = lastError();
    CloseHandle(file);
    return error;
}

std::error_code replaceFile(const fs::path& from, const fs::path& to) {
    // Write-through holds the return until the move is done on disk. Without
    // MOVEFILE_COPY_ALLOWED, a move to another volume fails rather than turning into a copy and a
    // delete.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    return lastError();
}

std::error_code renameNoReplace(const fs::path& from, const fs::path& to) {
    // With no replace flag, an existing `to` makes the move fail and stay untouched, reported as
    // file_exists.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    return lastError();
}

void syncFolder(const fs::path&) {}

// The result is dropped, so a caller is not told when the file was missing or could not be
// deleted.
void removeFile(const fs::path& path) { DeleteFileW(path.c_str()); }

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled `found` with the first entry, hence the test at the end of
    // the loop.
    do {
        std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

std::optional<LocalTime> localTime(std::int64_t seconds) {
    __time64_t when = seconds;
    std::tm local{};
    if (_localtime64_s(&local, &when) != 0) return std::nullopt;
    // _mkgmtime64 may rewrite the structure it is given, so it works on a copy and `local` keeps
    // the fields returned below.
    std::tm asUTC = local;
    __time64_t shifted = _mkgmtime64(&asUTC);
    if (shifted == -1) return std::nullopt;
    // Reading the local fields as if they were UTC makes the difference the zone's offset in
    // seconds: for `seconds` 0 at UTC+1 the clock shows 01:00, `shifted` is 3600 and so is the
    // offset.
    return LocalTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<long>(shifted - when)};
}

std::string errorText(std::error_code error) {
    std::string reason = error.message();
    // Only a leading ASCII capital is lowered, as in "Permission denied" to "permission denied";
    // the rest of the message stays as it is.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

}  // namespace qelvorastimba::desktop
