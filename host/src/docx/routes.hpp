// The Word route "/api/docx": a document model from the page written as a Word file into
// the output folder.
#pragma once

#include <memory>

#include "host.hpp"
#include "http/routes.hpp"

namespace qelvorastimba {

class UserFiles;

// Adds the route, keeping the one Word service that this makes, writing through `files`.
void addDocxRoutes(Routes& routes, const Host& host, std::shared_ptr<UserFiles> files);

}  // namespace qelvorastimba
