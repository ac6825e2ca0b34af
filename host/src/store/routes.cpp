#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

// The order of drafts within one editor window. A page marks its drafts with the member
// "win" (a text of its own, drawn once per page) and "seq" (a number that grows with every
// draft it sends). The timer's draft, the one after a save and the one of a closing page
// may reach the host in any order; one whose number is not above the last stored number
// of its window is older than what is stored and is dropped. Drafts without both members
// (pages of earlier versions) are stored as they come.
class DraftOrder {
public:
    // The mark and number of a draft, when it carries both in their forms.
    static bool marked(const FirstValue& body, std::string& win, std::uint64_t& seq) {
        if (!body.value.is_object()) return false;
        auto w = body.value.find("win");
        auto n = body.value.find("seq");
        if (w == body.value.end() || n == body.value.end()) return false;
        if (!w->is_string() || !n->is_number_unsigned()) return false;
        win = w->get<std::string>();
        seq = n->get<std::uint64_t>();
        return !win.empty() && win.size() <= kMarkMax;
    }

    // Under `lock`: false when a draft of the same window with this number or a higher one
    // was stored already.
    bool isNewest(const std::string& win, std::uint64_t seq) const {
        auto at = find(win);
        return at == windows_.end() || seq > at->second;
    }

    // Under `lock`: records a stored draft's number. Only the most recently written windows
    // are remembered, so the record's size does not grow with the number of windows.
    void stored(const std::string& win, std::uint64_t seq) {
        if (auto at = find(win); at != windows_.end()) windows_.erase(at);
        if (windows_.size() >= kWindows) windows_.erase(windows_.begin());
        windows_.emplace_back(win, seq);
    }

    std::mutex lock;  // held across the check, the write and the record of every draft

private:
    static constexpr size_t kMarkMax = 64;
    static constexpr size_t kWindows = 32;

    std::vector<std::pair<std::string, std::uint64_t>>::const_iterator find(const std::string& win) const {
        return std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == win; });
    }

    std::vector<std::pair<std::string, std::uint64_t>> windows_;  // oldest write first
};

Outcome draft(Host& host, DraftOrder& order, const Request& request) {
    auto body = readBody(request);
    if (!body) return Outcome::error(std::string(kBadRequest));
    std::string win;
    std::uint64_t seq = 0;
    const bool isMarked = DraftOrder::marked(*body, win, seq);
    // One draft write at a time, marked or not: they share the one temporary file.
    std::lock_guard lock(order.lock);
    // An older draft than the stored one is answered like a stored one: the page has
    // nothing to do about it.
    if (isMarked && !order.isNewest(win, seq)) return Outcome::nothing();
    if (auto failure = writeFileSafe(draftPath(host), body->raw)) return Outcome::error(*failure);
    if (isMarked) order.stored(win, seq);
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
    auto order = std::make_shared<DraftOrder>();
    routes.api("/api/draft", [h, order](const Request& request) { return draft(*h, *order, request); });
    routes.api("/api/saved", [h](const Request&) { return Outcome::value(savedListJSON(listSaved(*h))); });
    routes.api("/api/save", [h](const Request& request) { return save(*h, request); });
    routes.api("/api/load", [h](const Request& request) { return load(*h, request); });
    routes.api("/api/delete", [h](const Request& request) { return remove(*h, request); });
}

}  // namespace qelvorastimba
