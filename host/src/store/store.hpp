// The settings store: the one owner of what the kept files need in memory, the lock of the
// preferences file and the order of the editor's drafts. The program makes one, with the
// route table; the settings routes and the site channel (which records the announcements
// the user closed) share it.
//
// Thread safety: any number of tasks may call any member at once. The store holds one lock
// at a time, and while it holds one it calls nothing but the kept files' functions and the
// change that updatePrefs was given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "endofrun.hpp"
#include "host.hpp"
#include "json.hpp"
#include "result.hpp"
#include "store/prefs.hpp"

namespace qelvorastimba {

// The order of drafts within one editor window. A page marks its drafts with the member
// "win" (a text of its own, drawn once per page) and "seq" (a number that grows with every
// draft it sends). The timer's draft, the one after a save and the one of a closing page
// may reach the host in any order; one whose number is not above the last stored number
// of its window is older than what is stored and is dropped. Drafts without both members
// (pages of earlier versions) are stored as they come. Not locked: its owner locks it.
class DraftOrder {
public:
    // The mark and number of a draft, when it carries both in their forms.
    static bool marked(const FirstValue& body, std::string& win, std::uint64_t& seq);

    // False when a draft of the same window with this number or a higher one was stored
    // already.
    bool isNewest(const std::string& win, std::uint64_t seq) const;

    // Records a stored draft's number. Only the most recently written windows are
    // remembered, so the record's size does not grow with the number of windows.
    void stored(const std::string& win, std::uint64_t seq);

private:
    using Window = std::pair<std::string, std::uint64_t>;
    std::vector<Window>::const_iterator find(const std::string& win) const;

    std::vector<Window> windows_;  // oldest write first
};

class SettingsStore {
public:
    SettingsStore(const Host& host, EndOfRun& end) : host_(host), end_(end) {}
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const Host& host() const { return host_; }

    // The preferences as the file holds them now; the defaults when it cannot be read.
    Prefs readPrefs();

    // Loads the preferences, lets `change` change them and saves them, all under the one
    // lock, so that no change is lost to another. Fails as savePrefs does.
    Result<void> updatePrefs(const std::function<void(Prefs&)>& change);

    // Stores `draft` (the first value of a draft request) as "draft.json", unless a newer
    // draft of its window was stored already (DraftOrder), which is no failure. One draft
    // write at a time, marked or not. Fails as writeFileSafe does.
    Result<void> storeDraft(const FirstValue& draft);

    // Writes a kept file other than the preferences and the draft (a saved game) as
    // writeFileSafe does, as a write in progress.
    Result<void> keep(const std::filesystem::path& target, std::string_view bytes);

private:
    const Host& host_;
    EndOfRun& end_;
    std::mutex prefsLock_;  // held around every load, or load and save, of "prefs.json"
    std::mutex draftLock_;  // held across the check, the write and the record of every draft
    DraftOrder draftOrder_;
};

}  // namespace qelvorastimba
