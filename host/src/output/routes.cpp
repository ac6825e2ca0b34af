#include "host.hpp"

namespace qelvorastimba {

void addOutputRoutes(Routes&, Host&) {}

}  // namespace qelvorastimba
