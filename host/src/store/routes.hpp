// The settings routes: "/api/state", "/api/accept", "/api/draft", "/api/saved", "/api/save",
// "/api/load" and "/api/delete".
#pragma once

#include <memory>

#include "http/routes.hpp"

namespace qelvorastimba {

class SettingsStore;

// Adds the routes, each keeping `store`.
void addSettingsRoutes(Routes& routes, std::shared_ptr<SettingsStore> store);

}  // namespace qelvorastimba
