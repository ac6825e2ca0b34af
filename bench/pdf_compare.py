#!/usr/bin/env python3
"""The PDF export against a bare Chromium print of the same page.

Starts the built program in a temporary home whose PATH holds the recording stand-ins
(the browser stand-in hands headless prints to the real Chromium). For the 48 sample cards,
for 200 cards and for 200 cards on fold-over sheets with crop marks it files a print job and
then, alternating five times each, times a whole "/api/pdf" request and Chromium run
directly with the same arguments on the same page.
Finally the browser stand-in is swapped for one that writes a file at once: the request's
time less that browser's own start is the host's share of "/api/pdf".
Prints lines name<TAB>value<TAB>target.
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
STANDIN = os.path.join(ROOT, "host/tests/support/standin-browser")
SAMPLE = os.path.join(ROOT, "tests/js/fixtures/core/sample-cards.json")  # the editor's 48 sample cards
RUNS = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, path, token=None, body=b"{}", method="POST", timeout=200):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        headers = {"X-Token": token} if token else {}
        conn.request(method, path, body=body if method == "POST" else None, headers=headers)
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def game(cards, print_choices=None):
    if isinstance(cards, int):
        cards = [{"w": f"מילה {i}", "x": "אסור, מילה, נוספת, עוד אחת, חמישית, ושישית"} for i in range(cards)]
    d = {"v": 1, "kind": "mirvo", "title": "ערב חידון", "audience": "כיתה ו'", "theme": "purim",
         "teams": ["קבוצה א", "קבוצה ב"], "seconds": 60, "turns": 3, "skips": 2, "penalty": True,
         "cards": cards}
    if print_choices:
        d["print"] = print_choices
    return d


def starts(log, program):
    found = []
    if os.path.exists(log):
        with open(log, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if fields and fields[0] == program:
                    found.append(fields[1:])
    return found


def main():
    if not os.access(BINARY, os.X_OK):
        sys.exit(f"no program at {BINARY}")
    if not os.access("/usr/bin/chromium", os.X_OK):
        sys.exit("no /usr/bin/chromium")
    tmp = tempfile.mkdtemp(prefix="qvbench-pdf-")
    proc = None
    try:
        os.makedirs(f"{tmp}/bin")
        for name in ("chromium", "xdg-open"):
            shutil.copy(STANDIN, f"{tmp}/bin/{name}")
        log = f"{tmp}/standin.log"
        port = free_port()
        env = dict(os.environ)
        env.update(HOME=f"{tmp}/home", XDG_CONFIG_HOME=f"{tmp}/config", XDG_CACHE_HOME=f"{tmp}/cache",
                   XDG_DOCUMENTS_DIR=f"{tmp}/documents", PATH=f"{tmp}/bin:" + env.get("PATH", ""),
                   QV_STANDIN_LOG=log, QELVORASTIMBA_PORT=str(port))
        proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        page = b""
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                status, page = call(port, "/", method="GET", timeout=5)
                if status == 200:
                    break
            except OSError:
                time.sleep(0.01)
        token = re.search(rb'var TOKEN = "([0-9a-f]+)"', page).group(1).decode()

        def compare(cards, label, target, print_choices=None):
            """Whole "/api/pdf" runs against bare Chromium runs on the same print page."""
            request = json.dumps({"name": "ערב חידון", "data": game(cards, print_choices),
                                  "parts": ["cards", "host", "score", "rules"]}, ensure_ascii=False).encode()
            # The job for the bare runs, through the print window's address.
            seen = len(starts(log, "chromium"))
            call(port, "/api/print", token, request)
            while not any(a and "/kit?auto=1&job=" in a[0] for a in starts(log, "chromium")[seen:]):
                time.sleep(0.02)
            app = next(a[0] for a in starts(log, "chromium")[seen:] if a and "/kit?auto=1&job=" in a[0])
            url = f"http://127.0.0.1:{port}/kit?job={app.rsplit('=', 1)[1]}"

            whole(request)  # the first run also creates the print profile
            printed = [a for a in starts(log, "chromium") if any(x.startswith("--print-to-pdf=") for x in a)][-1]
            bare_args = []
            for arg in printed[:-1]:
                if arg.startswith("--user-data-dir="):
                    arg = "--user-data-dir=" + bare_profile
                elif arg.startswith("--print-to-pdf="):
                    arg = "--print-to-pdf=" + bare_out
                bare_args.append(arg)
            bare(bare_args, url)
            wholes, bares = [], []
            for _ in range(RUNS):
                wholes.append(whole(request))
                bares.append(bare(bare_args, url))
            w, b = statistics.median(wholes), statistics.median(bares)
            print(f"pdf whole /api/pdf, {label} (median of {RUNS})\t{w:.0f} ms\t{target}")
            print(f"pdf bare chromium --print-to-pdf, {label} (median of {RUNS})\t{b:.0f} ms\t-")
            print(f"pdf whole / bare, {label}\t{w / b:.3f}\t< 1.1")
            return request

        def whole(request):
            start = time.perf_counter()
            status, body = call(port, "/api/pdf", token, request)
            took = time.perf_counter() - start
            if status != 200:
                sys.exit(f"/api/pdf failed: {body.decode()}")
            os.remove(json.loads(body)["path"])
            return took * 1000

        bare_profile = f"{tmp}/bare-profile"
        bare_out = f"{tmp}/bare.pdf"

        def bare(args, url):
            start = time.perf_counter()
            subprocess.run(["/usr/bin/chromium", *args, url], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=200)
            took = time.perf_counter() - start
            if not os.path.exists(bare_out) or os.path.getsize(bare_out) < 500:
                sys.exit("bare chromium made no PDF")
            os.remove(bare_out)
            return took * 1000

        with open(SAMPLE, encoding="utf-8") as f:
            compare(json.load(f), "the 48-card sample", "< 3000 ms")
        request = compare(200, "200 cards", "-")
        # Fold-over sheets: 67 sheets of fronts with their backs, crop marks on.
        compare(200, "200 cards fold-over", "-", {"layout": "fold", "marks": True})

        # The host alone: a browser that writes its file at once with shell built-ins. Its own
        # start, timed the same way from here, is taken off; what is left is the host's share.
        instant = f"{tmp}/bin/chromium"
        with open(instant, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --print-to-pdf=*) "
                    "printf '%600s' '' > \"${a#--print-to-pdf=}\";; esac; done\n")
        os.chmod(instant, 0o755)
        shares, starts_alone = [], []
        for _ in range(RUNS * 4):
            shares.append(whole(request))
            start = time.perf_counter()
            subprocess.run([instant, "--print-to-pdf=" + bare_out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            starts_alone.append((time.perf_counter() - start) * 1000)
            os.remove(bare_out)
        share, alone = statistics.median(shares), statistics.median(starts_alone)
        print(f"pdf /api/pdf with an instant browser (median of {RUNS * 4})\t{share:.1f} ms\t-")
        print(f"pdf that browser started alone (median of {RUNS * 4})\t{alone:.1f} ms\t-")
        print(f"pdf host share of /api/pdf (the difference)\t{share - alone:.1f} ms\t< 5 ms")
        call(port, "/api/quit", token)
    finally:
        if proc:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
