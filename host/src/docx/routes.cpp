#include "host.hpp"

namespace qelvorastimba {

void addDocxRoutes(Routes&, Host&) {}

}  // namespace qelvorastimba
