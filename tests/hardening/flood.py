"""Another user's flood of the program, run as that user (the callers start it through
setpriv): batches of `batch` connections bound to the loopback device (SO_BINDTODEVICE "lo",
which needs no privilege) for `seconds`, each sending a request once it is up, closed once
the batch has been given a moment to be answered. Prints the connections that sent their
request and those that got a byte back.

    python3 flood.py PORT SECONDS BATCH

The benchmark bench/flood_host.py and the hardening test peers.test.js both run it, handing
its text to "python3 -c" so that the other user needs no access to the work tree.
"""
import resource, select, socket, sys, time
port, seconds, batch = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, batch + 64), hard))
made = answered = 0
end = time.time() + seconds
request = b"GET /alive HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
while time.time() < end:
    socks = []
    for _ in range(batch):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"lo")
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        socks.append(s)
    # Every connection sends its request once it is up (poll: select stops at 1024).
    waiting = {s.fileno(): s for s in socks}
    poller = select.poll()
    for fd in waiting:
        poller.register(fd, select.POLLOUT)
    deadline = time.time() + 0.5
    sent = set()
    while waiting and time.time() < deadline:
        for fd, event in poller.poll(50):
            s = waiting.pop(fd, None)
            if s is None:
                continue
            poller.unregister(fd)
            if event & select.POLLOUT and not event & (select.POLLERR | select.POLLHUP):
                try:
                    s.send(request)
                    made += 1
                    sent.add(fd)
                except OSError:
                    pass
    # Then a moment for answers: a byte from the program counts as one.
    poller = select.poll()
    for s in socks:
        if s.fileno() in sent:
            poller.register(s.fileno(), select.POLLIN)
    deadline = time.time() + 0.3
    by_fd = {s.fileno(): s for s in socks}
    while sent and time.time() < deadline:
        for fd, event in poller.poll(50):
            poller.unregister(fd)
            sent.discard(fd)
            try:
                if by_fd[fd].recv(1):
                    answered += 1
            except OSError:
                pass
    for s in socks:
        s.close()
print(made, answered)
