#include "host.hpp"

namespace qelvorastimba {

void addSettingsRoutes(Routes&, Host&) {}

}  // namespace qelvorastimba
