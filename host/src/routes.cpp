#include "routes.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "docx/routes.hpp"
#include "news/routes.hpp"
#include "output/names.hpp"
#include "output/routes.hpp"
#include "pages.hpp"
#include "store/routes.hpp"
#include "store/store.hpp"

namespace qelvorastimba {

Routes programRoutes(Host& host, EndOfRun& end, std::function<void()> quit) {
    // What more than one service shares: the kept files (the site channel records closed
    // announcements in the preferences) and the writer of the files for the user.
    auto store = std::make_shared<SettingsStore>(host, end);
    auto files = std::make_shared<UserFiles>(end);

    Routes routes;
    routes.api("/api/ping", [](const Request&) { return Outcome::nothing(); });
    routes.api("/api/decks", [decks = host.profile.decksJSON](const Request&) { return Outcome::value(decks); });
    addSettingsRoutes(routes, store);
    addOutputRoutes(routes, host, files);
    addDocxRoutes(routes, host, files);
    addNewsRoutes(routes, host, store);
    const auto delay = host.settings.quitDelay;
    routes.api("/api/quit", [quit = std::move(quit), delay](const Request&) {
        std::thread([quit, delay] {
            std::this_thread::sleep_for(delay);
            quit();
        }).detach();
        return Outcome::nothing();
    });
    routes.page("/alive", [](const Request&) { return PageAnswer::noContent(); });
    routes.window("/window", [&host](int change) { host.windowChange(change); });
    // The token goes only to a window's own navigation to the editor, or to a request with
    // no fetch metadata (the copy probe); a page's script that fetches "/" gets the page
    // without it.
    routes.page("/", [page = fillPage(host, host.profile.editorHTML, std::nullopt, std::nullopt),
                      bare = fillPage(host, host.profile.editorHTML, std::nullopt, std::nullopt, "")](
                         const Request& request) { return PageAnswer::html(request.fromPage ? bare : page); });
    return routes;
}

Routes programRoutes(Host& host, std::function<void()> quit) {
    auto end = std::make_shared<EndOfRun>();
    Routes routes = programRoutes(host, *end, std::move(quit));
    // The quit route keeps the end alive for as long as the table is.
    Operation quitRoute = routes.apiRoutes().at("/api/quit");
    routes.api("/api/quit", [end, quitRoute](const Request& request) { return quitRoute(request); });
    return routes;
}

}  // namespace qelvorastimba
