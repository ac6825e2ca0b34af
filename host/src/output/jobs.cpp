#include "output/jobs.hpp"

#include "store/saved.hpp"

namespace qelvorastimba {

std::mutex jobLock;
std::map<std::string, job> jobTable;

std::string addJob(std::string data, std::optional<std::vector<std::string>> parts,
                   std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(jobLock);
    for (auto it = jobTable.begin(); it != jobTable.end();) {
        if (now - it->second.made > kJobLifetime)
            it = jobTable.erase(it);
        else
            ++it;
    }
    std::string id = newID();
    while (jobTable.count(id)) id = newID();
    jobTable[id] = job{std::move(data), std::move(parts), now};
    return id;
}

std::optional<job> getJob(const std::string& id) {
    std::lock_guard lock(jobLock);
    auto it = jobTable.find(id);
    if (it == jobTable.end()) return std::nullopt;
    return it->second;
}

}  // namespace qelvorastimba
