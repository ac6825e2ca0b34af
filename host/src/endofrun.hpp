// What the end of the process must settle first: the writes in progress, which it waits
// for a little, and the programs run hidden (a PDF's browser), which it ends. The start
// sequence makes one and hands it to the services that write files or run programs; the
// end by "/api/quit" or by the window watcher goes through `finish`.
//
// Thread safety: any number of tasks may use it at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "desktop/desktop.hpp"

namespace qelvorastimba {

class EndOfRun {
public:
    EndOfRun() = default;
    EndOfRun(const EndOfRun&) = delete;
    EndOfRun& operator=(const EndOfRun&) = delete;

    // Marks a write in progress (a kept file, or a file for the user) for as long as it
    // lives. The process ends only between writes.
    class Write {
    public:
        explicit Write(EndOfRun& end);
        ~Write();
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;

    private:
        EndOfRun& end_;
    };

    // The programs run hidden during this run; `finish` ends them.
    desktop::HiddenRuns& hiddenRuns() { return runs_; }

    // Ends every hidden run (and refuses later ones), then waits until no write is in
    // progress, or `limit` at the longest, and calls `end`; a write that would begin
    // meanwhile waits until `end` has returned (in the program it never does, so no write
    // begins after the last look).
    void finish(std::chrono::milliseconds limit, const std::function<void()>& end);

private:
    desktop::HiddenRuns runs_;
    std::mutex lock_;  // a write begins only under it; `finish` holds it from its last look on
    std::condition_variable writesDone_;
    long writes_ = 0;
};

}  // namespace qelvorastimba
