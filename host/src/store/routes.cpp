/*
 * Answers the settings requests from the SettingsStore, the files in the settings folder and the
 * request body. Writes go through the store, while saved games are listed, loaded and deleted
 * directly in their folder, so an answer shows the files as they are at that moment. Handlers that
 * take a body read and check it before they touch a file, and report a refusal or failure as an
 * error Outcome.
 */
#include "store/routes.hpp"

#include <string>
#include <utility>

#include "desktop/files.hpp"
#include "json.hpp"
#include "store/files.hpp"
#include "store/prefs.hpp"
#include "store/saved.hpp"
#include "store/store.hpp"

namespace qelvorastimba {

namespace {

constexpr std::string_view kNotFound = "לא נמצא";

Outcome state(SettingsStore& store) {
    const Host& host = store.host();
    const Prefs prefs = store.readPrefs();
    // Stays null when the draft cannot be read or is not one valid JSON value. The check matters
    // because the text goes into the answer raw, where a damaged draft would spoil the whole
    // record.
    std::string draft = "null";
    if (auto text = readWholeFile(draftPath(host))) {
        if (auto compact = compactJSON(*text)) draft = std::move(*compact);
    }
    JSONWriter out;
    out.beginObject();
    out.name("draft");
    out.raw(draft);
    out.name("folder");
    out.string(host.profile.appFolder);
    out.name("prefs");
    writePrefs(out, prefs);
    out.name("saved");
    writeSavedList(out, listSaved(host));
    out.name("version");
    out.string(host.profile.appVersion);
    out.endObject();
    return Outcome::value(out.take());
}

Outcome accept(SettingsStore& store) {
    auto updated = store.updatePrefs([](Prefs& prefs) { prefs.accepted = true; });
    if (updated.failed()) return Outcome::error(updated.error());
    return Outcome::nothing();
}

Outcome draft(SettingsStore& store, const Request& request) {
    auto body = readBody(request);
    if (!body) return Outcome::error(std::string(kBadRequest));
    auto stored = store.storeDraft(*body);
    if (stored.failed()) return Outcome::error(stored.error());
    return Outcome::nothing();
}

// The "id" of a request record; empty for a record of null.
bool requestID(const FirstValue& body, std::string& id) {
    id.clear();
    return readRecord(body.value, [&id](const json& record) { return memberText(record, "id", id); });
}

Outcome save(SettingsStore& store, const Request& request) {
    auto body = readBody(request);
    std::string id, data;
    if (!body || !requestID(*body, id) || !memberRaw(*body, "data", data))
        return Outcome::error(std::string(kBadRequest));
    // A save without "data" would store an empty file that no reader can open.
    if (data.empty()) return Outcome::error(std::string(kBadRequest));
    // A missing or malformed id means a new game; a well-formed one is kept, so saving again goes
    // to the same file. The name is then hexadecimal digits alone, with no separator or dot that
    // could lead out of the folder.
    if (!isItemID(id)) id = newID();
    auto written = store.keep(savedDir(store.host()) / (id + ".json"), data);
    // Unlike draft(), which hands on the store's error text, this answers with fixed words.
    if (written.failed()) return Outcome::error(std::string(kSaveFailed));
    JSONWriter out;
    out.beginObject();
    out.name("id");
    out.string(id);
    out.endObject();
    return Outcome::value(out.take());
}

Outcome load(SettingsStore& store, const Request& request) {
    auto body = readBody(request);
    std::string id;
    // The id is checked before it becomes part of a path. An unreadable body, a bad id and a
    // missing file all get the same answer.
    if (!body || !requestID(*body, id) || !isItemID(id)) return Outcome::error(std::string(kNotFound));
    auto text = readWholeFile(savedDir(store.host()) / (id + ".json"));
    if (!text) return Outcome::error(std::string(kNotFound));
    if (auto compact = compactJSON(*text)) return Outcome::value(std::move(*compact));
    // Not JSON: the envelope answers an empty value as status 200 with an empty body.
    return Outcome::value("");
}

Outcome remove(SettingsStore& store, const Request& request) {
    auto body = readBody(request);
    std::string id;
    if (!body || !requestID(*body, id) || !isItemID(id)) return Outcome::error(std::string(kNotFound));
    fs::path file = savedDir(store.host()) / (id + ".json");
    // The answer does not rest on this call's outcome: the list is read anew afterwards and shows
    // what the folder then holds.
    desktop::removeFile(file);
    return Outcome::value(savedListJSON(listSaved(store.host())));
}

}  // namespace

void addSettingsRoutes(Routes& routes, std::shared_ptr<SettingsStore> store) {
    // Each handler captures its own copy of the shared pointer, so the store lives at least as
    // long as the handlers.
    routes.api("/api/state", [store](const Request&) { return state(*store); });
    routes.api("/api/accept", [store](const Request&) { return accept(*store); });
    routes.api("/api/draft", [store](const Request& request) { return draft(*store, request); });
    routes.api("/api/saved",
               [store](const Request&) { return Outcome::value(savedListJSON(listSaved(store->host()))); });
    routes.api("/api/save", [store](const Request& request) { return save(*store, request); });
    routes.api("/api/load", [store](const Request& request) { return load(*store, request); });
    routes.api("/api/delete", [store](const Request& request) { return remove(*store, request); });
}

}  // namespace qelvorastimba
