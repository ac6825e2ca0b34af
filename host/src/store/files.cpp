#include "store/files.hpp"

#include "desktop/desktop.hpp"
#include "desktop/files.hpp"

namespace qelvorastimba {

fs::path configDir(const Host& host) { return desktop::configBase() / desktop::pathFrom(host.profile.appID); }

std::string systemText(std::string_view op, const fs::path& path, std::error_code error) {
    return std::string(op) + " " + desktop::pathText(path) + ": " + desktop::errorText(error);
}

Result<void> makeFolders(const fs::path& folder) {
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
        auto made = makeFolders(parent);
        if (made.failed()) return made;
    }
    std::error_code error = desktop::makeFolder(folder);
    if (!error) return {};
    if (error == std::errc::file_exists && desktop::entryKind(folder) == desktop::EntryKind::Folder) return {};
    return Failure{systemText("mkdir", folder, error)};
}

std::optional<std::string> readWholeFile(const fs::path& path) { return desktop::readRegularFile(path); }

// The temporary file has a name of its own for every write, so two writers of one
// target never share it, and it ends in ".tmp" so that no list of kept files shows it.
// It is flushed to disk before the rename; the rename is the only step that touches the
// target, so a failure or a crash leaves either the old or the new version whole.
Result<void> writeFileSafe(const fs::path& target, std::string_view bytes) {
    fs::path folder = target.parent_path();
    auto made = makeFolders(folder);
    if (made.failed()) return made;

    std::string suffix = ".";
    suffix += desktop::randomHex(8);
    suffix += ".tmp";
    fs::path temporary = target;
    temporary += desktop::pathFrom(suffix);
    if (std::error_code error = desktop::writeNewFile(temporary, bytes, true))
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
