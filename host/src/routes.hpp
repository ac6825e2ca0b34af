// The program's route table: every service adds its own routes, the host adds its own
// ("/api/ping", "/api/quit", "/alive") and the editor page at "/". The start sequence builds
// the table once and hands it to the server.
#pragma once

#include <functional>

#include "host.hpp"
#include "http/routes.hpp"

namespace qelvorastimba {

// Each service adds its own routes; the function that adds them is the list of its paths.
void addSettingsRoutes(Routes& routes, Host& host);  // store/routes.cpp
void addOutputRoutes(Routes& routes, Host& host);    // output/routes.cpp
void addDocxRoutes(Routes& routes, Host& host);      // docx/routes.cpp
void addNewsRoutes(Routes& routes, Host& host);      // news/routes.cpp

// The whole table. `quit` ends the process; "/api/quit" calls it `quitDelay` after its
// answer. The editor page is assembled here, once.
Routes programRoutes(Host& host, std::function<void()> quit);

}  // namespace qelvorastimba
