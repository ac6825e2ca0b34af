/*
 * Lets concurrent threads update and read the run's changing state, each call holding one lock
 * briefly.
 */
#include "host.hpp"

namespace qelvorastimba {

void Host::seen() {
    std::lock_guard lock(seenLock_);
    lastSeen_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point Host::lastSeen() const {
    std::lock_guard lock(seenLock_);
    return lastSeen_;
}

void Host::windowChange(int change) {
    std::lock_guard lock(seenLock_);
    // Changed together with the time, so whoever reads zero windows then gets a lastSeen() no
    // older than that close.
    windows_ += change;
    lastSeen_ = std::chrono::steady_clock::now();
}

long Host::windows() const {
    std::lock_guard lock(seenLock_);
    return windows_;
}

void Host::setBusy(int amount) {
    std::lock_guard lock(busyLock_);
    // Overlapping work adds up: +1, +1, -1 leaves 1, still busy.
    busyCount_ += amount;
}

bool Host::busy() const {
    std::lock_guard lock(busyLock_);
    return busyCount_ > 0;
}

}  // namespace qelvorastimba
