// Who is at the other end of a loopback connection. Loopback is shared by every person
// logged in to the machine, so neither the port nor the address says who connects or who
// listens; the system's table of TCP sockets does. Each platform implements this in
// peer_<platform>.cpp; the parts that are the same everywhere (reading rows, the verdict
// over a table with owning processes) are in rules.hpp.
#pragma once

#include <memory>

namespace qelvorastimba::desktop {

// Whether the socket at the other end of the connected TCP socket `socket` (its native
// handle) belongs to the user this process runs as. The server asks this of every
// connection it accepts, the copy probe of its connection to the port's holder (whose end
// is the listener's). False whenever it cannot be established.
//   Linux: the kernel's socket diagnostics asked for exactly this connection give the
//   peer socket's uid; a socket they do not find is refused (one bound to the loopback
//   device is never found, and costs one question). /proc/net/tcp and tcp6 are read only
//   when the diagnostics cannot look at all, for at most 250 ms per question. The object
//   keeps its diagnostics socket from the first question on, so that a question costs no
//   descriptor and is answered even when the process has used up its descriptors;
//   questions are asked one at a time.
//   Windows: the TCP table gives the peer end's owning process, whose token's user must be
//   ours.
class PeerCheck {
public:
    PeerCheck();
    ~PeerCheck();
    PeerCheck(const PeerCheck&) = delete;
    PeerCheck& operator=(const PeerCheck&) = delete;

    bool ownUser(long long socket);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The same question once, for a caller that asks it once (the copy probe).
bool peerIsOwnUser(long long socket);

#ifdef _WIN32
// Whether the process `process` runs as the user this process runs as: its token's user
// SID equals ours. False for process 0 and whenever the process or its token cannot be
// opened.
bool processOfOwnUser(unsigned long process);
#endif

}  // namespace qelvorastimba::desktop
