#include <mutex>

#include "desktop/files.hpp"
#include "json.hpp"
#include "routes.hpp"
#include "store/files.hpp"
#include "store/prefs.hpp"
#include "store/saved.hpp"

namespace qelvorastimba {

namespace {

constexpr std::string_view kNotFound = "לא נמצא";

Outcome state(Host& host) {
    Prefs prefs;
    {
        std::lock_guard lock(host.prefsLock);
        prefs = loadPrefs(host);
    }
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

Outcome accept(Host& host) {
    std::lock_guard lock(host.prefsLock);
    Prefs prefs = loadPrefs(host);
    prefs.accepted = true;
    if (auto failure = savePrefs(host, prefs)) return Outcome::error(*failure);
    return Outcome::nothing();
}

Outcome draft(Host& host, const Request& request) {
    auto body = readBody(request);
    if (!body) return Outcome::error(std::string(kBadRequest));
    if (auto failure = writeFileSafe(draftPath(host), body->raw)) return Outcome::error(*failure);
    return Outcome::nothing();
}

// The "id" of a request record. A body that is null counts as an empty record; any
// other value that is not an object, or an "id" that is not a text, fails.
bool requestID(const FirstValue& body, std::string& id) {
    id.clear();
    if (body.value.is_null()) return true;
    if (!body.value.is_object()) return false;
    return memberText(body.value, "id", id);
}

Outcome save(Host& host, const Request& request) {
    auto body = readBody(request);
    std::string id, data;
    if (!body || !requestID(*body, id) || !memberRaw(*body, "data", data))
        return Outcome::error(std::string(kBadRequest));
    // A save without "data" would store an empty file that no reader can open.
    if (data.empty()) return Outcome::error(std::string(kBadRequest));
    if (!isItemID(id)) id = newID();
    if (writeFileSafe(savedDir(host) / (id + ".json"), data)) return Outcome::error(std::string(kSaveFailed));
    JSONWriter out;
    out.beginObject();
    out.name("id");
    out.string(id);
    out.endObject();
    return Outcome::value(out.take());
}

Outcome load(Host& host, const Request& request) {
    auto body = readBody(request);
    std::string id;
    if (!body || !requestID(*body, id) || !isItemID(id)) return Outcome::error(std::string(kNotFound));
    auto text = readWholeFile(savedDir(host) / (id + ".json"));
    if (!text) return Outcome::error(std::string(kNotFound));
    if (auto compact = compactJSON(*text)) return Outcome::value(std::move(*compact));
    // Not JSON: the envelope answers an empty value as status 200 with an empty body.
    return Outcome::value("");
}

Outcome remove(Host& host, const Request& request) {
    auto body = readBody(request);
    std::string id;
    if (!body || !requestID(*body, id) || !isItemID(id)) return Outcome::error(std::string(kNotFound));
    fs::path file = savedDir(host) / (id + ".json");
    desktop::removeFile(file);
    return Outcome::value(savedListJSON(listSaved(host)));
}

}  // namespace

void addSettingsRoutes(Routes& routes, Host& host) {
    Host* h = &host;
    routes.api("/api/state", [h](const Request&) { return state(*h); });
    routes.api("/api/accept", [h](const Request&) { return accept(*h); });
    routes.api("/api/draft", [h](const Request& request) { return draft(*h, request); });
    routes.api("/api/saved", [h](const Request&) { return Outcome::value(savedListJSON(listSaved(*h))); });
    routes.api("/api/save", [h](const Request& request) { return save(*h, request); });
    routes.api("/api/load", [h](const Request& request) { return load(*h, request); });
    routes.api("/api/delete", [h](const Request& request) { return remove(*h, request); });
}

}  // namespace qelvorastimba
