#include "store/files.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

#include "desktop/desktop.hpp"
#include "desktop/files.hpp"
#include "store/saved.hpp"

namespace qelvorastimba {

fs::path configDir(const Host& host) { return desktop::configBase() / desktop::pathFrom(host.profile.appID); }

std::string systemText(std::string_view op, const fs::path& path, std::error_code error) {
    return std::string(op) + " " + desktop::pathText(path) + ": " + desktop::errorText(error);
}

Result<void> makeFolders(const fs::path& folder, desktop::Access access) {
    if (folder.empty()) return {};
    switch (desktop::entryKind(folder)) {
    case desktop::EntryKind::Folder: return {};
    case desktop::EntryKind::Missing: break;
    default:
        // A file (or anything else) where the folder should be; a link to a folder is
        // taken as the folder.
        if (fs::is_directory(folder)) return {};
        return Failure{systemText("mkdir", folder, std::make_error_code(std::errc::not_a_directory))};
    }
    fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        auto made = makeFolders(parent, access);
        if (made.failed()) return made;
    }
    std::error_code error = desktop::makeFolder(folder, access);
    if (!error) return {};
    if (error == std::errc::file_exists && desktop::entryKind(folder) == desktop::EntryKind::Folder) return {};
    return Failure{systemText("mkdir", folder, error)};
}

std::optional<std::string> readWholeFile(const fs::path& path) { return desktop::readRegularFile(path); }

namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";
// Temporaries of the older form name no process; one this old is no write under way.
constexpr std::chrono::hours kUnnamedLeftover{1};

bool hexDigits(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "<name>.<16 hex digits>.tmp", the temporaries of earlier versions.
bool isUnnamedTemporary(std::string_view name) {
    if (!name.ends_with(kTemporaryEnd)) return false;
    name.remove_suffix(kTemporaryEnd.size());
    return name.size() > 17 && name[name.size() - 17] == '.' && hexDigits(name.substr(name.size() - 16));
}

void removeLeftovers(const fs::path& folder) {
    const long self = desktop::processID();
    for (const std::string& name : desktop::folderNames(folder)) {
        long process = 0;
        fs::path path = folder / desktop::pathFrom(name);
        if (isKeptTemporary(name, &process)) {
            if (process != self && desktop::processExists(process)) continue;
        } else if (isUnnamedTemporary(name)) {
            std::error_code error;
            const auto written = fs::last_write_time(path, error);
            if (error || fs::file_time_type::clock::now() - written < kUnnamedLeftover) continue;
        } else {
            continue;
        }
        // Only a file: a folder or a link under such a name is none of ours.
        if (desktop::entryKind(path) == desktop::EntryKind::File) desktop::removeFile(path);
    }
}

}  // namespace

bool isKeptTemporary(std::string_view name, long* process) {
    if (!name.ends_with(kTemporaryEnd)) return false;
    name.remove_suffix(kTemporaryEnd.size());
    // "<name>.<process ID>-<16 hex digits>"
    if (name.size() < 18 || name[name.size() - 17] != '-' || !hexDigits(name.substr(name.size() - 16))) return false;
    name.remove_suffix(17);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > 10 || name.size() - dot - 1 == 0)
        return false;
    std::int64_t id = 0;
    for (char c : name.substr(dot + 1)) {
        if (c < '0' || c > '9') return false;
        id = id * 10 + (c - '0');
    }
    // An ID past what this system counts names no process of its own: taken as running.
    if (process) *process = id <= std::numeric_limits<long>::max() ? static_cast<long>(id) : -1;
    return true;
}

void tidySettings(const Host& host) {
    const fs::path folder = configDir(host);
    desktop::keepFolderPrivate(folder);
    removeLeftovers(folder);
    removeLeftovers(savedDir(host));
}

// The temporary file has a name of its own for every write, so two writers of one
// target never share it, and it ends in ".tmp" so that no list of kept files shows it.
// It is flushed to disk before the rename; the rename is the only step that touches the
// target, so a failure or a crash leaves either the old or the new version whole.
Result<void> writeFileSafe(const fs::path& target, std::string_view bytes) {
    fs::path folder = target.parent_path();
    auto made = makeFolders(folder, desktop::Access::owner);
    if (made.failed()) return made;

    std::string suffix = ".";
    suffix += std::to_string(desktop::processID());
    suffix += "-";
    suffix += desktop::randomHex(8);
    suffix += kTemporaryEnd;
    fs::path temporary = target;
    temporary += desktop::pathFrom(suffix);
    if (std::error_code error = desktop::writeNewFile(temporary, bytes, true, desktop::Access::owner))
        return Failure{systemText("write", temporary, error)};
    if (std::error_code error = desktop::replaceFile(temporary, target)) {
        desktop::removeFile(temporary);
        return Failure{"rename " + desktop::pathText(temporary) + " " + desktop::pathText(target) + ": " +
                       desktop::errorText(error)};
    }
    // Make the rename itself durable; a failure here leaves a whole file either way.
    desktop::syncFolder(folder);
    return {};
}

}  // namespace qelvorastimba
