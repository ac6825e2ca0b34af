// The output routes: the window pages "/play" and "/kit", the files for the user
// ("/api/itemfile", "/api/export", "/api/pdf", "/api/sheet"), the windows ("/api/play", "/api/print"), and
// "/api/folder" and "/api/link".
#pragma once

#include <memory>

#include "host.hpp"
#include "http/routes.hpp"

namespace qelvorastimba {

class UserFiles;

// Adds the routes, each keeping the one output service that this makes: the job table and
// the printer of the run, writing through `files`.
void addOutputRoutes(Routes& routes, Host& host, std::shared_ptr<UserFiles> files);

}  // namespace qelvorastimba
