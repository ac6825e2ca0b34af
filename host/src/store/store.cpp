/*
 * Saves preferences, drafts and other kept files, each write made while an EndOfRun::Write object
 * is alive. A marked draft is compared with the last number of its window, written and then
 * recorded, all in one hold of draftLock_, so two drafts cannot both pass the check before either
 * is recorded. The record lives in memory only. Preferences are loaded anew for each read or
 * change, and keep takes neither lock.
 */
#include "store/store.hpp"

#include <algorithm>

#include "store/files.hpp"
#include "store/saved.hpp"

namespace qelvorastimba {

namespace {

constexpr std::size_t kMarkMax = 64;
constexpr std::size_t kWindows = 32;

}  // namespace

bool DraftOrder::marked(const FirstValue& body, std::string& win, std::uint64_t& seq) {
    if (!body.value.is_object()) return false;
    auto w = body.value.find("win");
    auto n = body.value.find("seq");
    if (w == body.value.end() || n == body.value.end()) return false;
    if (!w->is_string() || !n->is_number_unsigned()) return false;
    win = w->get<std::string>();
    seq = n->get<std::uint64_t>();
    // Both outputs are already set when an empty or overlong mark gives false, so callers must go
    // by the result.
    return !win.empty() && win.size() <= kMarkMax;
}

bool DraftOrder::isNewest(const std::string& win, std::uint64_t seq) const {
    auto at = find(win);
    // An equal number counts as old: after 7 is stored, 7 is refused and 8 passes.
    return at == windows_.end() || seq > at->second;
}

void DraftOrder::stored(const std::string& win, std::uint64_t seq) {
    // Removing the window's own entry first moves it to the back and keeps a full record from
    // dropping another window needlessly.
    if (auto at = find(win); at != windows_.end()) windows_.erase(at);
    if (windows_.size() >= kWindows) windows_.erase(windows_.begin());
    windows_.emplace_back(win, seq);
}

std::vector<DraftOrder::Window>::const_iterator DraftOrder::find(const std::string& win) const {
    return std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.first == win; });
}

Prefs SettingsStore::readPrefs() {
    std::lock_guard lock(prefsLock_);
    return loadPrefs(host_);
}

Result<void> SettingsStore::updatePrefs(const std::function<void(Prefs&)>& change) {
    std::lock_guard lock(prefsLock_);
    Prefs prefs = loadPrefs(host_);
    change(prefs);
    EndOfRun::Write writing(end_);
    return savePrefs(host_, prefs);
}

Result<void> SettingsStore::storeDraft(const FirstValue& draft) {
    std::string win;
    std::uint64_t seq = 0;
    const bool isMarked = DraftOrder::marked(draft, win, seq);
    // Unmarked drafts are written under the lock too: all drafts share the one target.
    std::lock_guard lock(draftLock_);
    // An older draft than the stored one is taken like a stored one: the page has nothing
    // to do about it.
    if (isMarked && !draftOrder_.isNewest(win, seq)) return {};
    EndOfRun::Write writing(end_);
    auto written = writeFileSafe(draftPath(host_), draft.raw);
    if (written.failed()) return written;
    // Reached only after a successful write, so a failed draft can be sent again under the same
    // number.
    if (isMarked) draftOrder_.stored(win, seq);
    return {};
}

Result<void> SettingsStore::keep(const fs::path& target, std::string_view bytes) {
    EndOfRun::Write writing(end_);
    return writeFileSafe(target, bytes);
}

}  // namespace qelvorastimba
