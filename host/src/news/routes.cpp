#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.hpp"
#include "json.hpp"
#include "news/fetch.hpp"
#include "news/records.hpp"
#include "routes.hpp"
#include "store/prefs.hpp"

namespace qelvorastimba {

namespace {

// The site channel's routes: the news with the announcements the user closed left out,
// the closing of one, and the footer's link to the maker's site. One service for the
// process, made with the route table; the preferences it reads and changes belong to the
// settings store.
class newsService {
public:
    explicit newsService(Host& host) : host_(host), channel_(host) {}

    Outcome newsAnswer() {
        auto answer = channel_.fetchNews();
        const Prefs prefs = readPrefs();
        std::vector<newsAd> shown;
        for (auto& item : answer.ads) {
            auto it = prefs.seen.find(item.id);
            if (it == prefs.seen.end() || !it->second) shown.push_back(std::move(item));
        }
        answer.ads = std::move(shown);
        return Outcome::value(newsJSON(answer));
    }

    Outcome adSeen(const Request& request) {
        auto body = readBody(request);
        std::string id;
        if (!body || !readRecord(body->value, [&id](const json& record) { return memberText(record, "id", id); }))
            return Outcome::error(std::string(kBadRequest));
        auto failure = updatePrefs([&id](Prefs& prefs) {
            if (!id.empty() && id.size() < 80) prefs.seen[id] = true;
        });
        if (failure) return Outcome::error(*failure);
        return Outcome::nothing();
    }

    PageAnswer goSite() {
        desktop::openBrowser(host_.settings.siteURL);
        return PageAnswer::noContent();
    }

private:
    Prefs readPrefs() {
        std::lock_guard lock(host_.prefsLock);
        return loadPrefs(host_);
    }

    template <typename Change>
    std::optional<std::string> updatePrefs(Change change) {
        std::lock_guard lock(host_.prefsLock);
        Prefs prefs = loadPrefs(host_);
        change(prefs);
        return savePrefs(host_, prefs);
    }

    Host& host_;
    newsChannel channel_;
};

}  // namespace

void addNewsRoutes(Routes& routes, Host& host) {
    auto service = std::make_shared<newsService>(host);
    routes.api("/api/news", [service](const Request&) { return service->newsAnswer(); });
    routes.api("/api/adseen", [service](const Request& request) { return service->adSeen(request); });
    routes.page("/gosite", [service](const Request&) { return service->goSite(); });
}

}  // namespace qelvorastimba
