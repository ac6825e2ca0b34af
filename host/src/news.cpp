#include "host.hpp"

namespace qelvorastimba {

void addNewsRoutes(Routes&, Host&) {}

}  // namespace qelvorastimba
