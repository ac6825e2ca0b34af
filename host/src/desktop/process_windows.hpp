// Starting programs on Windows (process_windows.cpp), for the desktop layer's openers.
// Like runHidden, these take a program only by its full path and hand it to the system as
// the application name, so no search takes place: given a bare or partial name,
// CreateProcessW would look in the executable's folder and the current folder first.
#pragma once

#include <string>
#include <vector>

namespace qelvorastimba::desktop {

// Starts `program` (a full path) without waiting for it, its window hidden when `hidden`.
// False when it is no full path or could not be started.
bool startDetached(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hidden);

}  // namespace qelvorastimba::desktop
