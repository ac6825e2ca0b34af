/*
 * Counts live Write objects under one mutex; finish waits on that count before ending.
 */
#include "endofrun.hpp"

namespace qelvorastimba {

EndOfRun::Write::Write(EndOfRun& end) : end_(end) {
    std::lock_guard lock(end_.lock_);
    ++end_.writes_;
}

EndOfRun::Write::~Write() {
    std::lock_guard lock(end_.lock_);
    if (--end_.writes_ == 0) end_.writesDone_.notify_all();
}

void EndOfRun::finish(std::chrono::milliseconds limit, const std::function<void()>& end) {
    runs_.stop();
    std::unique_lock lock(lock_);
    // Waiting releases the lock, so running writes can still count themselves down.
    writesDone_.wait_for(lock, limit, [this] { return writes_ == 0; });
    end();
}

}  // namespace qelvorastimba
