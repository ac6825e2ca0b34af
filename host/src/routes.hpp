// The program's route table: every service adds its own routes, the host adds its own
// ("/api/ping", "/api/quit", "/alive", the windows' "/window") and the editor page at "/". The start sequence builds
// the table once and hands it to the server.
#pragma once

#include <functional>

#include "endofrun.hpp"
#include "host.hpp"
#include "http/routes.hpp"

namespace qelvorastimba {

// The whole table, with the services of the run, made here once each: the routes keep
// them. `quit` ends the process; "/api/quit" calls it `quitDelay` after its answer. The
// editor page is assembled here, once.
// `end` is what the end of the process settles first; the services that write files or run
// programs are handed it.
Routes programRoutes(Host& host, EndOfRun& end, std::function<void()> quit);

// The same with an end of its own, which lives as long as the table (tests, benchmarks).
Routes programRoutes(Host& host, std::function<void()> quit);

}  // namespace qelvorastimba
