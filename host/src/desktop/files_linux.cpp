// files.hpp on Linux: POSIX calls on the path's bytes, errno as the error.
#include "desktop/files.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelvorastimba::desktop {

namespace {

// Reads errno, which a later library call may overwrite, so it has to run straight after the
// failing call; functions that still hold a descriptor take the error first and close afterwards.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// One write may accept only part of the data, so the loop goes on from where the last one stopped:
// of 10 bytes with 4 accepted, `at` moves on by 4 and `left` becomes 6. On false, errno still
// holds the failure for lastError().
bool writeAll(int fd, std::string_view bytes) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

EntryKind entryKind(const fs::path& path) {
    struct stat st {};
    // Only ENOENT counts as Missing; a denied search (EACCES), for example, proves nothing about
    // the name and gives Unknown.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EntryKind::Missing : EntryKind::Unknown;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

std::error_code makeFolder(const fs::path& path, Access access) {
    // The process's umask can take bits away from either mode, but never adds any.
    if (::mkdir(path.c_str(), access == Access::owner ? 0700 : 0755) == 0) return {};
    return lastError();
}

void keepFolderPrivate(const fs::path& path) {
    // The mode is changed through a handle of the folder itself, so a name that turns into
    // a link meanwhile changes nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // The mask drops the group and other bits and keeps the owner's and the special ones: 0755
    // becomes 0700, 02750 becomes 02700.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        static_cast<void>(::fchmod(fd, st.st_mode & 07700));
    ::close(fd);
}

std::optional<std::string> readRegularFile(const fs::path& path, FileTime* modified) {
    // Non-blocking, so that a pipe or device under the name cannot stall the caller.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Type, size and time come from the open descriptor, so they describe the file being read even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    // The size is only a hint for the reservation; reading goes on until read returns 0, so a file
    // that grows is still read to its end.
    if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Filled only on success, with the time taken before the first read.
    if (modified) {
        modified->known = true;
        modified->seconds = st.st_mtim.tv_sec;
        modified->nanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
    }
    return text;
}

std::error_code writeNewFile(const fs::path& path, std::string_view bytes, bool sync, Access access) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    access == Access::owner ? 0600 : 0644);
    // Returning here skips the unlink below, so an entry that already stood at `path` is left
    // alone.
    if (fd < 0) return lastError();
    std::error_code error;
    if (!writeAll(fd, bytes) || (sync && ::fsync(fd) != 0)) error = lastError();
    // Closing can report a late write error, which counts as failure too; an earlier error is
    // kept.
    if (::close(fd) != 0 && !error) error = lastError();
    if (error) ::unlink(path.c_str());
    return error;
}

std::error_code syncFile(const fs::path& path) {
    // Without O_NONBLOCK, opening a pipe that has no writer would wait before the type check is
    // reached.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return lastError();
    struct stat st {};
    std::error_code error;
    if (::fstat(fd, &st) != 0)
        error = lastError();
    else if (!S_ISREG(st.st_mode))
        error = std::make_error_code(std::errc::invalid_argument);
    else if (::fsync(fd) != 0)
        error = lastError();
    ::close(fd);
    return error;
}

std::error_code replaceFile(const fs::path& from, const fs::path& to) {
    // Both names must be on one file system; otherwise rename fails with EXDEV, which the caller
    // receives.
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return lastError();
}

std::error_code renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Only these two errors lead to the hard link; others, EEXIST among them, are final.
    if (errno != EINVAL && errno != ENOSYS) return lastError();
    // A file system without the no-replace rename: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) != 0) return lastError();
    ::unlink(from.c_str());
    return {};
}

void syncFolder(const fs::path& folder) {
    // An empty path, such as the parent_path() of a bare file name, stands for the current folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void removeFile(const fs::path& path) { ::unlink(path.c_str()); }

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<LocalTime> localTime(std::int64_t seconds) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&when, &local)) return std::nullopt;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,  local.tm_hour,
                     local.tm_min,         local.tm_sec,     local.tm_gmtoff};
}

std::string errorText(std::error_code error) {
    std::string reason = std::strerror(error.value());
    // Only a leading ASCII capital changes: 'N' - 'A' + 'a' gives 'n'.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

}  // namespace qelvorastimba::desktop
