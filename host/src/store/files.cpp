#include "store/files.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/desktop.hpp"

namespace qelvorastimba {

fs::path configDir(const Host& host) { return desktop::configBase() / desktop::pathFrom(host.profile.appID); }

std::string systemText(std::string_view op, const fs::path& path, int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return std::string(op) + " " + desktop::pathText(path) + ": " + reason;
}

std::optional<std::string> makeFolders(const fs::path& folder) {
    if (folder.empty()) return std::nullopt;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return std::nullopt;
        return systemText("mkdir", folder, ENOTDIR);
    }
    fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (auto failure = makeFolders(parent)) return failure;
    }
    if (::mkdir(folder.c_str(), 0755) == 0) return std::nullopt;
    int error = errno;
    if (error == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return systemText("mkdir", folder, error);
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    // Regular files only: a pipe or device in the settings folder must not stall a request.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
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
    return text;
}

namespace {

std::string randomHex(std::size_t bytes) {
    static const char* digits = "0123456789abcdef";
    unsigned char raw[16];
    desktop::randomBytes(raw, bytes);
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(digits[raw[i] >> 4]);
        out.push_back(digits[raw[i] & 0xF]);
    }
    return out;
}

}  // namespace

// The temporary file has a name of its own for every write, so two writers of one
// target never share it, and it ends in ".tmp" so that no list of kept files shows it.
// It is flushed to disk before the rename; the rename is the only step that touches the
// target, so a failure or a crash leaves either the old or the new version whole.
std::optional<std::string> writeFileSafe(const fs::path& target, std::string_view bytes) {
    fs::path folder = target.parent_path();
    if (auto failure = makeFolders(folder)) return failure;

    fs::path temporary = target;
    temporary += "." + randomHex(8) + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return systemText("open", temporary, errno);

    auto fail = [&](std::string_view op, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return systemText(op, temporary, error);
    };
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", errno);
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("sync", errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return systemText("close", temporary, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return "rename " + desktop::pathText(temporary) + " " + systemText("", target, error).substr(1);
    }
    // Make the rename itself durable; a failure here leaves a whole file either way.
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

}  // namespace qelvorastimba
