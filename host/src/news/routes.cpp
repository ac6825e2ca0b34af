#include "news/routes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.hpp"
#include "json.hpp"
#include "news/fetch.hpp"
#include "news/records.hpp"
#include "store/prefs.hpp"
#include "store/store.hpp"

namespace qelvorastimba {

namespace {

// The site channel's routes: the news with the announcements the user closed left out,
// the closing of one, and the footer's link to the maker's site. One service for the
// process, made with the route table; the preferences it reads and changes belong to the
// settings store.
class newsService {
public:
    newsService(const Host& host, std::shared_ptr<SettingsStore> store)
        : host_(host), store_(std::move(store)), channel_(host) {}

    Outcome newsAnswer() {
        auto answer = channel_.fetchNews();
        const Prefs prefs = store_->readPrefs();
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
        auto updated = store_->updatePrefs([&id](Prefs& prefs) {
            if (!id.empty() && id.size() < 80) prefs.seen[id] = true;
        });
        if (updated.failed()) return Outcome::error(updated.error());
        return Outcome::nothing();
    }

    PageAnswer goSite() {
        desktop::openBrowser(host_.settings.siteURL);
        return PageAnswer::noContent();
    }

private:
    const Host& host_;
    std::shared_ptr<SettingsStore> store_;
    newsChannel channel_;
};

}  // namespace

void addNewsRoutes(Routes& routes, const Host& host, std::shared_ptr<SettingsStore> store) {
    auto service = std::make_shared<newsService>(host, std::move(store));
    routes.api("/api/news", [service](const Request&) { return service->newsAnswer(); });
    routes.api("/api/adseen", [service](const Request& request) { return service->adSeen(request); });
    routes.page("/gosite", [service](const Request&) { return service->goSite(); });
}

}  // namespace qelvorastimba
