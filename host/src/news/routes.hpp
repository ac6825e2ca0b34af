// The site channel's routes: "/api/news", "/api/adseen" and the footer's "/gosite".
#pragma once

#include <memory>

#include "host.hpp"
#include "http/routes.hpp"

namespace qelvorastimba {

class SettingsStore;

// Adds the routes, each keeping the one news service that this makes. The preferences it
// reads and changes (the announcements the user closed) belong to `store`.
void addNewsRoutes(Routes& routes, const Host& host, std::shared_ptr<SettingsStore> store);

}  // namespace qelvorastimba
