// קומברית: the host process. It reads no command-line arguments; the application profile
// is built in (profile.cpp) and the start sequence is `run` (lifecycle.cpp).
#include "lifecycle.hpp"

int main() { return qelvorastimba::run(); }
