/*
 * Files window data under new IDs and hands out copies. No timer runs: addJob sweeps out old jobs
 * before filing its own, so an expired job can still be looked up until then.
 */
#include "output/jobs.hpp"

#include "store/saved.hpp"

namespace qelvorastimba {

std::string JobTable::addJob(std::string data, std::optional<std::vector<std::string>> parts,
                             std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(jobLock_);
    for (auto it = jobTable_.begin(); it != jobTable_.end();) {
        if (now - it->second.made > kJobLifetime)
            it = jobTable_.erase(it);
        else
            ++it;
    }
    // Drawn again while taken, so that a new job cannot replace a live one.
    std::string id = newID();
    while (jobTable_.count(id)) id = newID();
    jobTable_[id] = job{std::move(data), std::move(parts), now};
    return id;
}

std::optional<job> JobTable::getJob(const std::string& id) const {
    std::lock_guard lock(jobLock_);
    auto it = jobTable_.find(id);
    if (it == jobTable_.end()) return std::nullopt;
    return it->second;
}

}  // namespace qelvorastimba
