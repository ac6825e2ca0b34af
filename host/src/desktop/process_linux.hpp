// Starting programs on Linux (process_linux.cpp), for the desktop layer's openers and its
// message box. Like runHidden, these start a program without a shell: `program` is looked
// up on PATH when it holds no "/", its standard streams are on /dev/null, it inherits no
// other descriptor, and every signal has its default handling (the host itself ignores
// SIGPIPE) with none blocked.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qelvorastimba::desktop {

// Starts a program in a session of its own without waiting for it. A thread reaps it and
// hands its wait status to `done`. False when it could not be started.
bool startDetached(const std::string& program, const std::vector<std::string>& args,
                   std::function<void(int status)> done = {});

// Runs a program and waits for it; its exit code, or -1 when it could not run or did not
// exit by itself.
int runAndWait(const std::string& program, const std::vector<std::string>& args);

}  // namespace qelvorastimba::desktop
