#include "routes.hpp"

#include <optional>
#include <thread>
#include <utility>

#include "pages.hpp"

namespace qelvorastimba {

Routes programRoutes(Host& host, std::function<void()> quit) {
    Routes routes;
    routes.api("/api/ping", [](const Request&) { return Outcome::nothing(); });
    addSettingsRoutes(routes, host);
    addOutputRoutes(routes, host);
    addDocxRoutes(routes, host);
    addNewsRoutes(routes, host);
    const auto delay = host.settings.quitDelay;
    routes.api("/api/quit", [quit = std::move(quit), delay](const Request&) {
        std::thread([quit, delay] {
            std::this_thread::sleep_for(delay);
            quit();
        }).detach();
        return Outcome::nothing();
    });
    routes.page("/alive", [](const Request&) { return PageAnswer::noContent(); });
    routes.page("/", [page = fillPage(host, host.profile.editorHTML, std::nullopt, std::nullopt)](const Request&) {
        return PageAnswer::html(page);
    });
    return routes;
}

}  // namespace qelvorastimba
