#include "store/prefs.hpp"

#include "json.hpp"
#include "store/files.hpp"
#include "store/rawjson.hpp"

namespace qelvorastimba {

namespace {

fs::path prefsPath(const Host& host) { return configDir(host) / "prefs.json"; }

}  // namespace

Prefs loadPrefs(const Host& host) {
    Prefs prefs;
    auto text = readWholeFile(prefsPath(host));
    if (!text) return prefs;
    json value = parseJSON(*text);
    if (!value.is_object()) return prefs;
    if (auto accepted = value.find("accepted"); accepted != value.end() && accepted->is_boolean()) {
        prefs.accepted = accepted->get<bool>();
    }
    if (auto seen = value.find("seen"); seen != value.end() && seen->is_object()) {
        for (auto& [key, flag] : seen->items()) {
            if (flag.is_boolean()) prefs.seen[key] = flag.get<bool>();
        }
    }
    return prefs;
}

// One space more per level, "key": value one to a line, "seen" only when it holds
// anything, its keys in byte order (std::map's order), and no line feed at the end.
std::string prefsFileText(const Prefs& prefs) {
    std::string text = "{\n \"accepted\": ";
    text += prefs.accepted ? "true" : "false";
    if (!prefs.seen.empty()) {
        text += ",\n \"seen\": {";
        bool first = true;
        for (const auto& [key, flag] : prefs.seen) {
            text += first ? "\n  " : ",\n  ";
            first = false;
            text += quoteJSON(key);
            text += ": ";
            text += flag ? "true" : "false";
        }
        text += "\n }";
    }
    text += "\n}";
    return text;
}

std::optional<std::string> savePrefs(const Host& host, const Prefs& prefs) {
    return writeFileSafe(prefsPath(host), prefsFileText(prefs));
}

}  // namespace qelvorastimba
