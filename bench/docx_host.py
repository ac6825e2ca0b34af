#!/usr/bin/env python3
"""Word export through the real program: the peak resident memory of the host while it
writes the Word file of a full print kit (200 cards, four teams, a PNG and a JPEG), and
the time of that "/api/docx" round trip.

Starts the built program in a temporary home (stand-ins for the browser and the file
opener first on PATH, so nothing opens), posts the kit five times, reads the process's
peak resident memory (VmHWM) afterwards, and asks it to quit. Prints one line per
figure: name<TAB>value<TAB>target.
"""
import http.client
import json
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
KIT = os.path.join(ROOT, "host", "tests", "fixtures", "docx", "kit200.json")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, path, headers=None, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("POST" if body is not None else "GET", path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def main():
    if not os.access(BINARY, os.X_OK):
        sys.exit(f"no program at {BINARY}")
    with open(KIT, "rb") as f:
        body = f.read()
    tmp = tempfile.mkdtemp(prefix="qvbench-docx-")
    try:
        os.makedirs(f"{tmp}/bin")
        for name in ("chromium", "xdg-open"):
            shutil.copy(os.path.join(ROOT, "host/tests/support/standin-browser"), f"{tmp}/bin/{name}")
        port = free_port()
        env = dict(os.environ)
        env.update(HOME=f"{tmp}/home", XDG_CONFIG_HOME=f"{tmp}/config", XDG_CACHE_HOME=f"{tmp}/cache",
                   XDG_DOCUMENTS_DIR=f"{tmp}/documents", PATH=f"{tmp}/bin:" + env.get("PATH", ""),
                   QV_STANDIN_LOG=f"{tmp}/standin.log", QELVORASTIMBA_PORT=str(port))
        proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        page = None
        deadline = time.perf_counter() + 10
        while time.perf_counter() < deadline and page is None:
            try:
                status, text = call(port, "/")
                if status == 200:
                    page = text
            except OSError:
                time.sleep(0.01)
        token = re.search(rb'var TOKEN = "([0-9a-f]+)"', page or b"")
        if not token:
            proc.kill()
            sys.exit("the program served no token")
        headers = {"X-Token": token.group(1).decode(), "Content-Type": "application/json"}
        idle = status_kib(proc.pid, "VmHWM")
        times = []
        for _ in range(5):
            start = time.perf_counter()
            status, answer = call(port, "/api/docx", headers, body)
            times.append((time.perf_counter() - start) * 1000.0)
            if status != 200 or "path" not in json.loads(answer):
                proc.kill()
                sys.exit(f"export failed: {status} {answer!r}")
        peak = status_kib(proc.pid, "VmHWM")
        call(port, "/api/quit", headers, b"{}")
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"Word export of a 200-card kit: host peak memory\t{peak / 1024.0:.1f} MiB\t< 30 MiB")
    print(f"Word export of a 200-card kit: host peak before it\t{idle / 1024.0:.1f} MiB\t-")
    print(f"Word export of a 200-card kit: /api/docx round trip (median of 5)\t{statistics.median(times):.1f} ms\t-")


if __name__ == "__main__":
    main()
