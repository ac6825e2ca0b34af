// The preferences record and its file "prefs.json". These functions lock nothing: the
// program reads and changes the file only through its SettingsStore (store/store.hpp), which
// holds its lock around every load, or load and save.
#pragma once

#include <map>
#include <string>

#include "host.hpp"
#include "json.hpp"
#include "result.hpp"

namespace qelvorastimba {

struct Prefs {
    bool accepted = false;
    std::map<std::string, bool> seen;  // never absent; every stored value is true
};

Prefs loadPrefs(const Host& host);                             // never fails
Result<void> savePrefs(const Host& host, const Prefs& prefs);  // fails in the system's words

// The record as JSON: "accepted", then "seen" only when it holds anything, its names in
// byte order (std::map's order). The answers write it compactly, the file with an indent.
void writePrefs(JSONWriter& out, const Prefs& prefs);
// The file's exact text: one space more per level and no line feed at the end.
std::string prefsFileText(const Prefs& prefs);

}  // namespace qelvorastimba
