// Window jobs: what one game or print window receives, filed under an item ID.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qelvorastimba {

struct job {
    std::string data;                               // raw JSON text as sent; empty when none
    std::optional<std::vector<std::string>> parts;  // the ticked print parts; none for a game
    std::chrono::steady_clock::time_point made;
};

// A job lives until the first filing that finds it more than this old.
inline constexpr std::chrono::seconds kJobLifetime{7200};

// The jobs of the run, in memory only. Any number of tasks may file and look up at once:
// every access holds the table's own lock, and nothing else is locked meanwhile.
class JobTable {
public:
    JobTable() = default;
    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;

    // Files a job made at `now`, after removing every job older than kJobLifetime at `now`.
    std::string addJob(std::string data, std::optional<std::vector<std::string>> parts,
                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // A copy of the job, or nothing. Looking up neither ages nor removes anything.
    std::optional<job> getJob(const std::string& id) const;

private:
    mutable std::mutex jobLock_;
    std::map<std::string, job> jobTable_;
};

}  // namespace qelvorastimba
