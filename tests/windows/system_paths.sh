#!/usr/bin/env bash
# Programs and libraries of the system come from the system's folders only, never from the
# executable's folder or the current folder.
#
# The executable is copied into a folder of its own and started from a second folder, its
# current folder. Both folders hold stand-ins (standin.c) that note in "planted.log" when
# they run or are loaded: rundll32.exe, explorer.exe, winhttp.dll and bcrypt.dll. wine is
# told to prefer a library file it finds over its own copy, as Windows does for a library
# that is not one of its known DLLs, so a planted library is loaded if it is searched for.
# Then "/api/link" must reach the real rundll32.exe (the desktop's opener gets the
# address), "/api/itemfile" must start explorer.exe from the Windows folder, the token must
# be drawn and "/api/news" must run the WinHTTP client with the system's libraries, and no
# stand-in may have run or been loaded.
#
# A console program around the WinHTTP client (http_probe.cpp) shows which hosts plain http
# may reach: exactly 127.0.0.1 and localhost (and [::1], which wine 8 cannot take apart: its
# WinHttpCrackUrl gives "[" as the host of an IPv6 address, so that case is left to the
# host suite's test of the rule). It runs in a folder of its own: after a real exchange,
# wine's own winhttp resolves a delayed import of crypt32 with the process's first search
# path, not the one SetDefaultDllDirectories set, and would find a planted bcrypt.dll there
# (the program itself has drawn its token from bcrypt.dll by then, so it is not searched
# for again).
#
# Usage: tests/windows/system_paths.sh path/to/qelvorastimba.exe
# Uses the wine prefix in WINEPREFIX when it exists (as smoke.sh leaves it), else makes one.
set -euo pipefail
exe=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver64 || command -v wineserver)

fail() { echo "wine system paths: $*" >&2; exit 1; }

work=$(mktemp -d)
pids=()
own_prefix=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ "$own_prefix" = 1 ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
  own_prefix=1
  export HOME="$work/home" WINEPREFIX="$work/prefix"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
  mkdir -p "$HOME"
  WINEDEBUG=-all "$wine" wineboot -i >/dev/null 2>&1 || true
fi

# What the real rundll32.exe hands to the desktop lands in this log.
mkdir -p "$work/bin" "$work/app" "$work/cwd" "$work/probe"
for tool in xdg-open chromium; do
  printf '#!/bin/sh\necho "$@" >> "%s/opened.log"\n' "$work" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"

# The stand-ins and the probe.
x86_64-w64-mingw32-gcc -O2 -Wall "$here/standin.c" -o "$work/standin.exe"
x86_64-w64-mingw32-gcc -O2 -Wall -shared -DSTANDIN_LIBRARY "$here/standin.c" "$here/standin.def" \
  -o "$work/standin.dll"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror \
  -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I"$src/host/src" \
  "$here/http_probe.cpp" "$src/host/src/desktop/https_windows.cpp" "$src/host/src/desktop/rules.cpp" \
  -static -o "$work/probe/http_probe.exe"
cp "$exe" "$work/app/qelvorastimba.exe"
for folder in "$work/app" "$work/cwd"; do
  cp "$work/standin.exe" "$folder/rundll32.exe"
  cp "$work/standin.exe" "$folder/explorer.exe"
  cp "$work/standin.dll" "$folder/winhttp.dll"
  cp "$work/standin.dll" "$folder/bcrypt.dll"
done

export WINEDLLOVERRIDES="mscoree,mshtml=;winhttp,bcrypt=n,b"
# Which libraries load from where, and which programs start.
export WINEDEBUG="-all,+loaddll,trace+process"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
(cd "$work/cwd" && QELVORASTIMBA_PORT=$port exec "$wine" "$work/app/qelvorastimba.exe") > "$work/program.log" 2>&1 &
pid=$!
pids+=("$pid")
# Each try waits up to 2 minutes for its answer, the start up to 10 minutes: on a loaded
# machine wine looks up the owner of each connection slowly (see smoke.sh).
page=""
deadline=$((SECONDS + 600))
while ((SECONDS < deadline)); do
  page=$(curl -s --max-time 120 -H "Host: 127.0.0.1:$port" "$base/" || true)
  case "$page" in *'data-app="Qelvorastimba"'*) break ;; esac
  kill -0 "$pid" 2>/dev/null ||
    fail "the program ended before it served its editor: $(cat "$work"/*/planted.log 2>/dev/null)$(tail -n 40 "$work/program.log")"
  sleep 0.5
done
token=$(printf '%s' "$page" | grep -o 'var TOKEN = "[0-9a-f]*"' | head -n1 | sed 's/.*"\([0-9a-f]*\)"/\1/')
[ ${#token} -eq 48 ] || fail "no 48-digit token on the editor page"
case "$token" in *[1-9a-f]*) ;; *) fail "the token is all zeros" ;; esac

api() {  # api PATH BODY
  curl -s --max-time 120 -H "Host: 127.0.0.1:$port" -H "X-Token: $token" -H 'Content-Type: application/json' \
    --data-binary "$2" "$base$1"
}
linked=$(api /api/link '{"url":"https://example.com/system-paths"}')
[ "$linked" = '{"ok":true}' ] || fail "link answered: $linked"
written=$(api /api/itemfile '{"name":"נתיבי מערכת","data":{"title":"נתיבי מערכת","_app":"Qelvorastimba"}}')
case "$written" in *'נתיבי מערכת.mirvo"}') ;; *) fail "edit file answered: $written" ;; esac
news=$(api /api/news '{}')
case "$news" in *'"error":true'*) ;; *) fail "news answered: $news" ;; esac

# The real actions: the address reaches the desktop's opener through the system's
# rundll32.exe, and the system's explorer.exe starts on the file.
opened=0
for _ in $(seq 1 60); do
  if grep -qxF 'https://example.com/system-paths' "$work/opened.log" 2>/dev/null &&
    grep -qiF 'C:\\windows\\explorer.exe" pid' "$work/program.log"; then
    opened=1
    break
  fi
  sleep 0.5
done
[ "$opened" = 1 ] || fail "the link or the folder was not opened: $(cat "$work/opened.log" 2>/dev/null) $(grep -ai 'NtCreateUserProcess' "$work/program.log" | head -n 5)"
grep -aiF 'C:\\windows\\explorer.exe" image' "$work/program.log" | grep -qF '/select,' ||
  fail "explorer.exe was not asked to select the file"
grep -qiF 'C:\\windows\\system32\\rundll32.exe" pid' "$work/program.log" || fail "rundll32.exe did not start"

quit=$(api /api/quit '{}')
[ "$quit" = '{"ok":true}' ] || fail "quit answered: $quit"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status"

# Both libraries came from the system folder.
for library in winhttp bcrypt; do
  grep -aiF "Loaded L\"C:\\\\windows\\\\system32\\\\$library.dll\"" "$work/program.log" >/dev/null ||
    fail "$library.dll was not loaded from the system folder: $(grep -ai "$library" "$work/program.log" | head -n 3)"
done

# The probe.
python3 - > "$work/ports" <<'EOF' &
import http.server, socket, threading
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *args):
        pass
class V6(http.server.HTTPServer):
    address_family = socket.AF_INET6
v4 = http.server.HTTPServer(("127.0.0.1", 0), Answer)
try:  # the same port on ::1, so "localhost" answers whichever address it takes
    threading.Thread(target=V6(("::1", v4.server_port), Answer).serve_forever, daemon=True).start()
except OSError:
    pass
print(v4.server_port, flush=True)
v4.serve_forever()
EOF
pids+=("$!")
for _ in $(seq 1 50); do [ -s "$work/ports" ] && break; sleep 0.2; done
site=$(cat "$work/ports")
[ -n "$site" ] || fail "the loopback site did not start"
reached=("http://127.0.0.1:$site/x" "http://localhost:$site/x" "http://LOCALHOST:$site/x")
refused=("http://127.evil.com:$site/x" "http://127.0.0.1.evil.com:$site/x" "http://localhost.evil.com:$site/x"
  "http://127.0.0.2:$site/x")
(cd "$work/probe" && WINEDEBUG=-all exec "$wine" http_probe.exe "${reached[@]}" "${refused[@]}") \
  > "$work/probe.out" 2>&1 || fail "the probe failed: $(cat "$work/probe.out")"
tr -d '\r' < "$work/probe.out" > "$work/probe.log"
for url in "${reached[@]}"; do
  grep -qxF "$url ok=1 status=200 body=ok error=" "$work/probe.log" || fail "not reached: $(grep -F "$url " "$work/probe.log")"
done
for url in "${refused[@]}"; do
  grep -qxF "$url ok=0 status=0 body= error=plain http only to loopback" "$work/probe.log" ||
    fail "not refused: $(grep -F "$url " "$work/probe.log")"
done

# No stand-in ever ran or was loaded, in either folder.
for folder in app cwd; do
  [ ! -e "$work/$folder/planted.log" ] || fail "a stand-in in the $folder folder ran: $(cat "$work/$folder/planted.log")"
done
echo "system paths: rundll32.exe, explorer.exe, winhttp.dll and bcrypt.dll from the system; plain http only to loopback"
