#!/usr/bin/env python3
"""Another user's flood: while user nobody (through setpriv, so the benchmark runs as root)
opens connections bound to the loopback device (SO_BINDTODEVICE "lo", which needs no
privilege), QV_FLOOD_BATCH (default 2000) at a time for QV_FLOOD_SECONDS (default 12)
seconds, the owner calls /api/ping of the real program in a temporary home, each call on a
new connection as a window's would be. Prints "name<TAB>value<TAB>target" rows: the owner's
99th percentile and worst time without the flood and under it (a call that gets no answer
within 5 s counts as 5 s), and the connections the flood made and those the program
answered.

    bench/flood_host.py build/bench/qelvorastimba
"""
import http.client
import os
import subprocess
import sys
import time

from lib.program import Program

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECONDS = float(os.environ.get("QV_FLOOD_SECONDS", "12"))
BATCH = int(os.environ.get("QV_FLOOD_BATCH", "2000"))
LIMIT = 5.0

# Run as nobody: the flood that the hardening tests run too.
FLOOD = open(os.path.join(ROOT, "tests", "hardening", "flood.py"), encoding="utf-8").read()


def pings(addr, token, seconds):
    """The owner's /api/ping times in ms for `seconds`, one new connection each."""
    host, port = addr.split(":")
    times, end = [], time.time() + seconds
    while time.time() < end:
        t0 = time.perf_counter()
        try:
            c = http.client.HTTPConnection(host, int(port), timeout=LIMIT)
            c.request("GET", "/api/ping", headers={"X-Token": token, "Connection": "close"})
            ok = c.getresponse().status == 200
            c.close()
            times.append(min(time.perf_counter() - t0, LIMIT) if ok else LIMIT)
        except OSError:
            times.append(LIMIT)
        time.sleep(0.02)
    return sorted(t * 1000 for t in times)


def p99(times):
    return times[min(len(times) - 1, int(0.99 * len(times)))] if times else 0


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "qelvorastimba")
    if os.geteuid() != 0:
        print("flood_owner_ping_p99\tskipped (needs root to run a second user)\t< 100 ms")
        return
    p = Program(program, "flood").start()
    proc, log, host, port, token, addr = p.proc, p.log, p.host, str(p.port), p.token, p.addr
    try:

        quiet = pings(addr, token, min(SECONDS, 5))
        flooder = subprocess.Popen(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", FLOOD, port,
             str(SECONDS), str(BATCH)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd="/", text=True)
        time.sleep(0.5)
        flooded = pings(addr, token, SECONDS - 1)
        made, answered = (int(x) for x in flooder.communicate(timeout=SECONDS + 60)[0].split())
        alive = proc.poll() is None
        rows = [
            ("flood_owner_ping_p99 (no flood)", f"{p99(quiet):.1f} ms", "< 100 ms"),
            (f"flood_owner_ping_p99 (nobody, {BATCH} at a time)", f"{p99(flooded):.1f} ms", "< 100 ms"),
            ("flood_owner_ping_worst (no flood / flood)", f"{quiet[-1]:.1f} / {flooded[-1]:.1f} ms", "-"),
            ("flood_connections_made / answered", f"{made} / {answered}", "answered 0"),
            ("flood_program_still_running", "yes" if alive else "no", "yes"),
        ]
        for row in rows:
            print("\t".join(row))
    finally:
        p.stop()


if __name__ == "__main__":
    main()
