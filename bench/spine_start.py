#!/usr/bin/env python3
"""Start-to-first-served-page time and idle memory of the real program.

Starts the built program ten times in a temporary home (with a recording stand-in for
the browser first on PATH, so no window opens), times the start until "/" is served, then
reads the resident memory once the program has been idle for a second, and asks it to
quit. Prints one line per figure: name<TAB>value<TAB>target.
"""
import http.client
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "qelvorastimba")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path, headers=None, method="GET", body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def one_run(tmp):
    port = free_port()
    env = dict(os.environ)
    env.update(HOME=f"{tmp}/home", XDG_CONFIG_HOME=f"{tmp}/config", XDG_CACHE_HOME=f"{tmp}/cache",
               XDG_DOCUMENTS_DIR=f"{tmp}/documents", PATH=f"{tmp}/bin:" + env.get("PATH", ""),
               QV_STANDIN_LOG=f"{tmp}/standin.log", QELVORASTIMBA_PORT=str(port))
    start = time.perf_counter()
    proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    page = None
    while time.perf_counter() - start < 10:
        try:
            status, body = get(port, "/")
            if status == 200:
                page = body
                break
        except OSError:
            time.sleep(0.001)
    served = time.perf_counter() - start
    time.sleep(1.0)
    rss_kb = 0
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss_kb = int(line.split()[1])
    token = re.search(rb'var TOKEN = "([0-9a-f]+)"', page or b"")
    if token:
        get(port, "/api/quit", {"X-Token": token.group(1).decode()}, "POST", b"{}")
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
    return served * 1000.0, rss_kb / 1024.0


def main():
    if not os.access(BINARY, os.X_OK):
        sys.exit(f"no program at {BINARY}")
    times, rss = [], []
    for _ in range(10):
        tmp = tempfile.mkdtemp(prefix="qvbench-")
        try:
            os.makedirs(f"{tmp}/bin")
            for name in ("chromium", "xdg-open"):
                shutil.copy(os.path.join(ROOT, "host/tests/support/standin-browser"), f"{tmp}/bin/{name}")
            t, m = one_run(tmp)
            times.append(t)
            rss.append(m)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    print(f"start to first served page (median of 10)\t{statistics.median(times):.1f} ms\t< 300 ms")
    print(f"idle resident memory (median of 10)\t{statistics.median(rss):.1f} MiB\t< 30 MiB")


if __name__ == "__main__":
    main()
