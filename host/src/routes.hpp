// The program's route table: every service adds its own routes, the host adds its own
// ("/api/ping", "/api/quit", "/alive") and the editor page at "/". The start sequence builds
// the table once and hands it to the server.
#pragma once

#include <functional>

#include "host.hpp"
#include "http/routes.hpp"

namespace qelvorastimba {

// Each service's routes; the names list the paths each one adds.
void addSettingsRoutes(Routes& routes, Host& host);  // store/: state, accept, draft, saved, save, load, delete
void addOutputRoutes(Routes& routes, Host& host);    // output/: itemfile, export, folder, link, play, print, pdf, /play, /kit
void addDocxRoutes(Routes& routes, Host& host);      // docx/: docx
void addNewsRoutes(Routes& routes, Host& host);      // news: news, adseen, /gosite

// The whole table. `quit` ends the process; "/api/quit" calls it `quitDelay` after its
// answer. The editor page is assembled here, once.
Routes programRoutes(Host& host, std::function<void()> quit);

}  // namespace qelvorastimba
