#!/usr/bin/env python3
"""Word export through the real program: the peak resident memory of the host while it
writes the Word file of a full print kit (200 cards, four teams, a PNG and a JPEG), and
the time of that "/api/docx" round trip; and the same two figures for a hostile request,
a table of one row of 1000 empty cells followed by 1000 empty rows (6 KB that would lay
out a million cells), which the host must answer at once with little memory.

Starts the built program in a temporary home (stand-ins for the browser and the file
opener first on PATH, so nothing opens), posts the kit five times, reads the process's
peak resident memory (VmHWM) afterwards, and asks it to quit; then a fresh program for
the table request. Prints one line per figure: name<TAB>value<TAB>target.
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


def table_request(n):
    """One row of n empty cells, then n empty rows."""
    rows = "[" + ",".join(["{}"] * n) + "]" + ",[]" * n
    return ('{"name":"t","doc":{"blocks":[{"t":"table","rows":[' + rows + ']}]}}').encode()


def with_host(tmp, work):
    """Runs `work(port, headers, pid)` against a fresh program in the home under `tmp`."""
    env = dict(os.environ)
    env.update(HOME=f"{tmp}/home", XDG_CONFIG_HOME=f"{tmp}/config", XDG_CACHE_HOME=f"{tmp}/cache",
               XDG_DOCUMENTS_DIR=f"{tmp}/documents", PATH=f"{tmp}/bin:" + env.get("PATH", ""),
               QV_STANDIN_LOG=f"{tmp}/standin.log")
    port = free_port()
    env["QELVORASTIMBA_PORT"] = str(port)
    proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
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
            sys.exit("the program served no token")
        headers = {"X-Token": token.group(1).decode(), "Content-Type": "application/json"}
        result = work(port, headers, proc.pid)
        call(port, "/api/quit", headers, b"{}")
        proc.wait(timeout=5)
        return result
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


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

        def kit(port, headers, pid):
            idle = status_kib(pid, "VmHWM")
            times = []
            for _ in range(5):
                start = time.perf_counter()
                status, answer = call(port, "/api/docx", headers, body)
                times.append((time.perf_counter() - start) * 1000.0)
                if status != 200 or "path" not in json.loads(answer):
                    sys.exit(f"export failed: {status} {answer!r}")
            return idle, status_kib(pid, "VmHWM"), statistics.median(times)

        def table(port, headers, pid):
            idle = status_kib(pid, "VmHWM")
            request = table_request(1000)
            times = []
            for _ in range(5):
                start = time.perf_counter()
                status, _answer = call(port, "/api/docx", headers, request)
                times.append((time.perf_counter() - start) * 1000.0)
            return idle, status_kib(pid, "VmHWM"), statistics.median(times), status

        idle, peak, median = with_host(tmp, kit)
        table_idle, table_peak, table_time, table_status = with_host(tmp, table)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"Word export of a 200-card kit: host peak memory\t{peak / 1024.0:.1f} MiB\t< 30 MiB")
    print(f"Word export of a 200-card kit: host peak before it\t{idle / 1024.0:.1f} MiB\t-")
    print(f"Word export of a 200-card kit: /api/docx round trip (median of 5)\t{median:.1f} ms\t-")
    table = "Word request of a 1000 x 1000 table (6 KB)"
    print(f"{table}: answer\t{table_status} ({'refused' if table_status == 400 else 'written'})\t400 (refused)")
    print(f"{table}: /api/docx round trip (median of 5)\t{table_time:.1f} ms\t< 50 ms")
    print(f"{table}: host peak memory\t{table_peak / 1024.0:.1f} MiB\t< 16 MiB")
    print(f"{table}: host peak before it\t{table_idle / 1024.0:.1f} MiB\t-")


if __name__ == "__main__":
    main()
