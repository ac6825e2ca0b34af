#!/usr/bin/env python3
"""Load on loopback: many parallel keep-alive clients mix the editor's calls (state, draft,
save, load, delete, saved list, play) with page requests (the editor, a game screen,
/alive) against the real program in a temporary home, for QV_LOAD_SECONDS (default 20)
seconds. Prints "name<TAB>value<TAB>target" rows: throughput, latency percentiles,
errors, and the threads and open descriptors after the clients have gone, against their
idle counts.

    bench/load_host.py build/bench/qelvorastimba
"""
import http.client
import json
import os
import random
import re
import sys
import threading
import time

from lib.program import Program

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECONDS = float(os.environ.get("QV_LOAD_SECONDS", "20"))
CLIENTS = int(os.environ.get("QV_LOAD_CLIENTS", "32"))



def counts(pid):
    return len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd"))


def settled(pid, steady=1.0, limit=20.0):
    last, since, end = counts(pid), time.time(), time.time() + limit
    while time.time() < end:
        time.sleep(0.1)
        now = counts(pid)
        if now != last:
            last, since = now, time.time()
        elif time.time() - since >= steady:
            break
    return last


def game(marker, n):
    return {"v": 1, "kind": "mirvo", "title": f"משחק {marker}", "theme": "purim", "teams": ["א", "ב"],
            "seconds": 60, "turns": 3, "skips": 2, "penalty": True,
            "cards": [{"w": f"מילה {i}", "x": f"אסור {i}, עוד {i}"} for i in range(n)], "_summary": f"{n} כרטיסים"}


def main():
    program = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "qelvorastimba")
    p = Program(program, "load").start()
    proc, log, host, port, token, addr = p.proc, p.log, p.host, str(p.port), p.token, p.addr
    try:

        def call(conn, path, body=None, expect=200):
            data = None if body is None else json.dumps(body).encode()
            headers = {"X-Token": token} if path.startswith("/api/") else {}
            if data is not None:
                headers["Content-Type"] = "application/json"
            conn.request("POST" if data is not None else "GET", path, body=data, headers=headers)
            answer = conn.getresponse()
            text = answer.read()
            if answer.status != expect:
                raise RuntimeError(f"{path}: {answer.status}")
            return json.loads(text) if text and path.startswith("/api/") else text

        # Two game windows' jobs for the page requests.
        conn = http.client.HTTPConnection(host, int(port))
        call(conn, "/api/play", {"data": {"packed": "abc", "n": 3}})
        call(conn, "/api/accept")
        conn.close()
        jobs = []
        for _ in range(200):
            jobs = re.findall(r"/play\?job=([0-9a-f]{20})", open(log, encoding="utf-8").read())
            if jobs:
                break
            time.sleep(0.025)
        idle = settled(proc.pid)

        latencies, errors, lock = [], [], threading.Lock()
        stop = time.time() + SECONDS

        def client(k):
            rnd = random.Random(k)
            conn = http.client.HTTPConnection(host, int(port), timeout=30)
            mine, r = [], 0
            try:
                while time.time() < stop:
                    r += 1
                    choice = rnd.random()
                    t0 = time.perf_counter()
                    try:
                        if choice < 0.2:
                            call(conn, "/api/draft", {"id": "", "data": game(f"{k}.{r}", 20)})
                        elif choice < 0.35:
                            mine.append(call(conn, "/api/save", {"id": "", "data": game(f"{k}.{r}", 30)})["id"])
                        elif choice < 0.45 and mine:
                            call(conn, "/api/load", {"id": mine[-1]})
                        elif choice < 0.52 and mine:
                            call(conn, "/api/delete", {"id": mine.pop()})
                        elif choice < 0.62:
                            call(conn, "/api/state")
                        elif choice < 0.67:
                            call(conn, "/api/saved")
                        elif choice < 0.69:
                            call(conn, "/api/play", {"data": {"packed": "abc", "n": 3}})
                        elif choice < 0.79:
                            call(conn, "/")
                        elif choice < 0.89 and jobs:
                            call(conn, "/play?job=" + jobs[0])
                        else:
                            call(conn, "/alive", expect=204)
                        with lock:
                            latencies.append(time.perf_counter() - t0)
                    except Exception as e:  # noqa: BLE001 - every failure counts
                        with lock:
                            errors.append(repr(e))
                        conn.close()
                        conn = http.client.HTTPConnection(host, int(port), timeout=30)
            finally:
                conn.close()

        threads = [threading.Thread(target=client, args=(k,)) for k in range(CLIENTS)]
        start = time.time()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.time() - start
        after = settled(proc.pid)

        latencies.sort()
        pct = lambda p: latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000 if latencies else 0
        rows = [
            # No target is set for speed under load; these show how it holds up.
            (f"load_requests_per_s ({CLIENTS} clients)", f"{len(latencies) / elapsed:.0f}", "-"),
            ("load_latency_p50", f"{pct(0.50):.1f} ms", "-"),
            ("load_latency_p99", f"{pct(0.99):.1f} ms", "-"),
            ("load_errors", str(len(errors)), "0"),
            ("load_threads_after", f"{after[0]} (idle {idle[0]})", f"{idle[0]}"),
            ("load_fds_after", f"{after[1]} (idle {idle[1]})", f"{idle[1]}"),
        ]
        for row in rows:
            print("\t".join(row))
        for e in errors[:5]:
            print(f"load: {e}", file=sys.stderr)
    finally:
        p.stop()


if __name__ == "__main__":
    main()
