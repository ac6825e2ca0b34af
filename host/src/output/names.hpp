// The output folder under Documents and the naming rules of every file written there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "endofrun.hpp"
#include "host.hpp"
#include "result.hpp"

namespace qelvorastimba {

namespace fs = std::filesystem;

// Documents joined with appFolder; created (with parents) on every call, failures ignored
// (the write that follows fails then).
fs::path outputDir(const Host& host);

// A name fits the file systems the program writes to when it is at most 255 bytes of
// UTF-8: Linux counts bytes, Windows 255 UTF-16 units, and no character takes more UTF-16
// units than UTF-8 bytes.
inline constexpr std::size_t kNameBytes = 255;
// Room for the longest text that follows a stem from safeName in a name the program makes:
// the game file's " - משחק" (11 bytes), a number up to " (9999)" (7) and an extension
// (".mirvo", 6), with room to spare.
inline constexpr std::size_t kTailBytes = 32;
inline constexpr std::size_t kStemBytes = kNameBytes - kTailBytes;

// A file-name stem from the user's title, or `fallback` when nothing is left: forbidden
// characters and runs of white space become one space, the ends are trimmed, trailing dots
// and spaces dropped, a Windows device name ("nul", "COM1.x") gets "_" after its word,
// and the stem is cut to 60 characters and to kStemBytes on a character boundary.
std::string safeName(std::string_view name, std::string_view fallback);

// The first of "stem.ext", "stem (2).ext", ... that does not exist; nothing past the bound
// (a question, not a write: no name free is all there is to say).
std::optional<fs::path> freePath(const fs::path& folder, const std::string& stem, const std::string& ext);

// Every file in the output folder is whole or absent: it is written under a temporary name
// of the program's own in the same folder, flushed to disk, and only then moved to its
// name, never over a file; the folder is then flushed too. Those names are
// ".qelvorastimba-<process ID>-<16 hex digits>.part", with ".pdf" added for a browser's
// print, and no other name is ever taken for one.
//
// The writer of the files for the user, which knows the temporaries that its writes are
// using. The program makes one, with the route table, for every service that writes into
// the output folder. Any number of tasks may use it at once.
class UserFiles {
public:
    explicit UserFiles(EndOfRun& end) : end_(end) {}
    UserFiles(const UserFiles&) = delete;
    UserFiles& operator=(const UserFiles&) = delete;

    // Writes `bytes` into a new file under the first free name, through a temporary, so that
    // two writers of one name land on two files; first removes the leftovers in `folder`.
    // Gives the path, or fails in the system's words.
    Result<fs::path> writeFree(const fs::path& folder, const std::string& stem, const std::string& ext,
                               std::string_view bytes);

    // Removes the temporaries in `folder` that no write uses any more: those of this process
    // that none of this writer's writes is using, and those of a process that no longer runs.
    // Nothing else.
    void removeLeftovers(const fs::path& folder);

    // What the end of the process waits for and stops; the printer's runs go through it too.
    EndOfRun& endOfRun() { return end_; }

private:
    friend class Temporary;
    bool inUse(const std::string& name);

    EndOfRun& end_;
    std::mutex temporariesLock_;
    std::set<std::string> temporariesInUse_;  // the names of the temporaries in use
};

// A temporary name in `folder` for one write of `files`, known to it as in use until the
// object goes; then whatever still stands under it is removed.
class Temporary {
public:
    Temporary(UserFiles& files, const fs::path& folder, std::string_view ext);
    ~Temporary();
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    const fs::path& path() const { return path_; }

private:
    UserFiles& files_;
    fs::path path_;
    std::string name_;
};

// True for a name of the temporaries' pattern; `process` gets the writer's process ID.
bool isTemporaryName(std::string_view name, long* process = nullptr);

// Removes the leftovers in the output folder, when there is one; creates nothing. For the
// start of a run, before any write: every temporary of this process's ID is a leftover then.
void removeOutputLeftovers(const Host& host, EndOfRun& end);

// Moves `from` to the first free name (no existing file is replaced) and flushes the
// folder. Gives the path, or fails with the system's words for the rename (`from` then
// stays where it is). The caller marks the write as in progress (EndOfRun::Write).
Result<fs::path> moveToFree(const fs::path& from, const fs::path& folder, const std::string& stem,
                            const std::string& ext);

// The answer of a route that wrote a file for the user: {"path": the file's path}.
std::string pathAnswer(const fs::path& path);

// How many names freePath, writeFree and moveToFree try before they give up:
// "stem.ext" and then "stem (2).ext" up to "stem (9999).ext".
inline constexpr int kFreeNameLimit = 9999;

// The n-th candidate name: "stem.ext" for 1, "stem (n).ext" after it.
std::string candidateName(const std::string& stem, int number, const std::string& ext);

}  // namespace qelvorastimba
