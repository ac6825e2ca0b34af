"""The real program in a temporary home for the load benchmarks: the stand-in browser and
file opener on its path, a free port, and the editor's address and token read as the first
window opens it.

    p = Program(binary, "load").start()   # or: with Program(binary, "load") as p:
    try:
        ... p.addr ("127.0.0.1:port"), p.host, p.port, p.token, p.proc, p.log (the stand-in's log)
    finally:
        p.stop()
"""
import http.client
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STANDIN = os.path.join(ROOT, "host", "tests", "support", "standin-browser")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    def __init__(self, binary, label):
        self.binary, self.label = binary, label

    def start(self):
        self.base = tempfile.mkdtemp(prefix=f"qv-{self.label}-")
        dirs = {k: os.path.join(self.base, k) for k in ("home", "config", "cache", "documents", "bin")}
        for d in dirs.values():
            os.makedirs(d)
        for name in ("chromium", "xdg-open"):
            shutil.copy(STANDIN, os.path.join(dirs["bin"], name))
            os.chmod(os.path.join(dirs["bin"], name), 0o755)
        self.log = log = os.path.join(self.base, "standin.log")
        env = dict(os.environ, HOME=dirs["home"], XDG_CONFIG_HOME=dirs["config"], XDG_CACHE_HOME=dirs["cache"],
                   XDG_DOCUMENTS_DIR=dirs["documents"], PATH=dirs["bin"] + ":" + os.environ["PATH"],
                   QELVORASTIMBA_PORT=str(free_port()), QV_STANDIN_LOG=log)
        self.proc = subprocess.Popen([self.binary], env=env, cwd=dirs["home"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        try:
            self.addr = None
            for _ in range(400):
                if os.path.exists(log):
                    m = re.search(r"--app=http://(127\.0\.0\.1:\d+)/", open(log, encoding="utf-8").read())
                    if m:
                        self.addr = m.group(1)
                        break
                time.sleep(0.025)
            if not self.addr:
                raise SystemExit(f"{self.label}: the program opened no window")
            host, port = self.addr.split(":")
            self.host, self.port = host, int(port)
            c = http.client.HTTPConnection(host, self.port)
            c.request("GET", "/", headers={"Connection": "close"})
            self.token = re.search(r'var TOKEN = "([0-9a-f]+)"', c.getresponse().read().decode()).group(1)
            c.close()
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        shutil.rmtree(self.base, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
