/*
 * Turns the preferences record into JSON text and back. Loading starts from a default record and
 * overwrites just the parts whose JSON type fits, so a missing or damaged file still gives a
 * usable record. Saving writes the whole record anew, so members of the file other than the two
 * known ones are gone after a load and a save.
 */
#include "store/prefs.hpp"

#include "json.hpp"
#include "store/files.hpp"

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
            // Each name is judged alone: {"a": true, "b": 1} keeps "a" and skips "b".
            if (flag.is_boolean()) prefs.seen[key] = flag.get<bool>();
        }
    }
    return prefs;
}

void writePrefs(JSONWriter& out, const Prefs& prefs) {
    out.beginObject();
    out.name("accepted");
    out.boolean(prefs.accepted);
    if (!prefs.seen.empty()) {
        out.name("seen");
        out.beginObject();
        for (const auto& [key, flag] : prefs.seen) {
            out.name(key);
            out.boolean(flag);
        }
        out.endObject();
    }
    out.endObject();
}

std::string prefsFileText(const Prefs& prefs) {
    JSONWriter out(1);
    writePrefs(out, prefs);
    return out.take();
}

Result<void> savePrefs(const Host& host, const Prefs& prefs) {
    return writeFileSafe(prefsPath(host), prefsFileText(prefs));
}

}  // namespace qelvorastimba
