// The preferences record and its file "prefs.json". Callers hold host.prefsLock around
// every load, or load and save.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host.hpp"

namespace qelvorastimba {

struct Prefs {
    bool accepted = false;
    std::map<std::string, bool> seen;  // never absent; every stored value is true
};

Prefs loadPrefs(const Host& host);                                          // never fails
std::optional<std::string> savePrefs(const Host& host, const Prefs& prefs); // the failure's text
std::string prefsFileText(const Prefs& prefs);                              // the exact file layout

}  // namespace qelvorastimba
