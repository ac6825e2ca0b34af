// Starting programs on Linux, shared by the desktop layer and the hidden runs.
#pragma once

#include <string>
#include <vector>

#include <spawn.h>
#include <sys/types.h>

namespace qelvorastimba::desktop {

// Starts `program` (looked up on PATH when it holds no "/") without a shell: its standard
// streams on /dev/null, no other inherited descriptor, default handling of every signal
// (the host ignores SIGPIPE) and none blocked. `flags` adds spawn flags:
// POSIX_SPAWN_SETSID for a session of its own, POSIX_SPAWN_SETPGROUP for a process group
// of its own. False when it could not be started.
bool spawnQuiet(const std::string& program, const std::vector<std::string>& args, short flags, pid_t& pid);

}  // namespace qelvorastimba::desktop
