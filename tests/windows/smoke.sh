#!/usr/bin/env bash
# Smoke test of the Windows executable under wine, in a fresh prefix without Edge:
#   1. it serves its editor with a token and opens it in the default browser (the address
#      reaches the desktop's opener), keeps and lists a game, writes an edit file with a
#      Hebrew name under Documents and a second one of that name beside it, and quits with
#      exit code 0;
#   2. system programs and libraries come from the system folders only (system_paths.sh, in
#      the same prefix);
#   3. edit files named after Windows devices land in real files;
#   4. with Edge installed for the user only (under the local application-data folder, the
#      third place it is looked for), the editor and a game window open as Edge app windows
#      with exactly the arguments of the desktop layer;
#   5. the check of who is at the other end of a connection (peer.sh, in the same prefix).
# Usage: tests/windows/smoke.sh path/to/qelvorastimba.exe
set -euo pipefail
exe=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo true)

work=$(mktemp -d)
# wineserver -w waits for the prefix's processes to be gone before their files are removed.
trap 'WINEPREFIX="$work/prefix" "$wineserver" -k >/dev/null 2>&1 || true; WINEPREFIX="$work/prefix" "$wineserver" -w || true; rm -rf "$work"' EXIT
# wine's own errors stay on (its fixme notes do not): they go into each run's log, which a
# failure prints.
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=fixme-all WINEDLLOVERRIDES="mscoree,mshtml="
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME" "$work/bin"
# Whatever the program asks the desktop to open (through rundll32.exe and wine's browser
# bridge) lands in this log instead.
opened=$work/opened.log
for tool in xdg-open chromium; do
  printf '#!/bin/sh\necho "$@" >> "%s"\n' "$opened" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"

# A failure prints what the program and wine said in every run so far (the logs go with the
# work folder).
fail() {
  echo "wine smoke: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] || continue
    echo "--- $(basename "$log"):" >&2
    tail -n 100 "$log" >&2
  done
  exit 1
}
passed=0
pass() { passed=$((passed + 1)); echo "smoke ($1): passed"; }

"$wine" wineboot -i > "$work/wineboot.log" 2>&1 || true

# Starts the program on a port of its own (so a running copy on 47846 does not matter) and
# waits for its editor page. Sets port, base, pid and token.
start_program() {  # <name of the run>
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  base="http://127.0.0.1:$port"
  QELVORASTIMBA_PORT=$port "$wine" "$exe" > "$work/$1.log" 2>&1 &
  pid=$!
  # Each try waits up to 2 minutes for its answer, and the start up to 10 minutes. Under wine
  # each connection first waits for the owner of its other end, which wine finds in the system's
  # TCP table slowly when the machine holds many sockets (tens of seconds with some ten
  # thousand); a try cut short after 2 s then never got an answer, and the program, never
  # asked for anything it could answer, ended itself 45 s later as it should.
  local page="" deadline=$((SECONDS + 600))
  while ((SECONDS < deadline)); do
    page=$(curl -s --max-time 120 -H "Host: 127.0.0.1:$port" "$base/" || true)
    case "$page" in *'data-app="Qelvorastimba"'*) break ;; esac
    if ! kill -0 "$pid" 2>/dev/null; then
      local status=0
      wait "$pid" || status=$?
      fail "$1: the program ended before it served its editor (exit code $status)"
    fi
    sleep 0.5
  done
  token=$(printf '%s' "$page" | grep -o 'var TOKEN = "[0-9a-f]*"' | head -n1 | sed 's/.*"\([0-9a-f]*\)"/\1/')
  [ ${#token} -eq 48 ] || fail "$1: no 48-digit token on the editor page"
}

api() {  # api PATH BODY
  local status=0
  curl -sS --max-time 120 -H "Host: 127.0.0.1:$port" -H "X-Token: $token" -H 'Content-Type: application/json' \
    --data-binary "$2" "$base$1" || status=$?
  # A failed exchange says so (inside $(...) it ends the test through set -e).
  if [ "$status" -ne 0 ]; then
    local alive="the program still runs"
    kill -0 "$pid" 2>/dev/null || alive="the program has ended"
    fail "$1: curl ended with $status, and $alive"
  fi
}

# Asks the program to quit and checks that it ends with exit code 0.
quit_program() {  # <name of the run>
  local quit status=0
  quit=$(api /api/quit '{}')
  [ "$quit" = '{"ok":true}' ] || fail "$1: quit answered: $quit"
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "$1: exit code $status"
}

# A path as wine's Unix side sees it.
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# Waits until `file` holds a line that `grep -E` finds for `pattern`; false after 30 s.
await_line() {  # <file> <pattern>
  for _ in $(seq 1 60); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.5
  done
  return 1
}

# --- 1. The editor, the store and an edit file -------------------------------------------
start_program main
# Without Edge the editor opens in the default browser.
await_line "$opened" "^http://127\.0\.0\.1:$port/\$" ||
  fail "the editor did not open in the default browser: $(cat "$opened" 2>/dev/null)"

saved=$(api /api/save '{"id":"","data":{"title":"בדיקה","_summary":"8 קלפים","cards":[]}}')
id=$(printf '%s' "$saved" | grep -o '"id":"[0-9a-f]\{20\}"' | sed 's/.*:"\(.*\)"/\1/')
[ -n "$id" ] || fail "save answered: $saved"
list=$(api /api/saved '{}')
case "$list" in *"\"id\":\"$id\""*'"title":"בדיקה"'*) ;; *) fail "list answered: $list" ;; esac
loaded=$(api /api/load "{\"id\":\"$id\"}")
case "$loaded" in *'"title":"בדיקה"'*) ;; *) fail "load answered: $loaded" ;; esac
deleted=$(api /api/delete "{\"id\":\"$id\"}")
[ "$deleted" = "[]" ] || fail "delete answered: $deleted"

written=$(api /api/itemfile '{"name":"משחק חנוכה","data":{"title":"משחק חנוכה","_app":"Qelvorastimba"}}')
winpath=$(printf '%s' "$written" | sed -n 's/^{"path":"\(.*\)"}$/\1/p' | sed 's/\\\\/\\/g')
[ -n "$winpath" ] || fail "edit file answered: $written"
case "$winpath" in *'Documents\קומברית\משחק חנוכה.mirvo') ;; *) fail "edit file path: $winpath" ;; esac
unixpath=$(unix_path "$winpath")
[ -f "$unixpath" ] || fail "edit file missing at $unixpath"
grep -q '"_app":"Qelvorastimba"' "$unixpath" || fail "edit file content"
# The same name again: moved into place without replacing the first, under the next number,
# and no temporary of the program's left beside them.
again=$(api /api/itemfile '{"name":"משחק חנוכה","data":{"title":"שני"}}')
case "$again" in *'\\משחק חנוכה (2).mirvo"}') ;; *) fail "second edit file answered: $again" ;; esac
grep -q '"_app":"Qelvorastimba"' "$unixpath" || fail "the first edit file was replaced"
grep -q '"title":"שני"' "$(dirname "$unixpath")/משחק חנוכה (2).mirvo" || fail "second edit file content"
leftover=$(ls -A "$(dirname "$unixpath")" | grep '^\.qelvorastimba-' || true)
[ -z "$leftover" ] || fail "temporaries left under Documents: $leftover"
quit_program main
pass "editor, store and edit file"

# --- 2. System programs and libraries: taken from the system's folders only ----------------
bash "$here/system_paths.sh" "$exe" || fail "system paths"
pass "system paths"

# --- 3. Windows device names --------------------------------------------------------------
# An edit file titled "NUL", "con", "COM1" or "aux.txt" lands as a real file whose stem
# has "_" after the device word, never on the device (where its bytes would be lost).
start_program devices
for device in NUL con COM1 aux.txt; do
  stem=${device%%.*}_${device#"${device%%.*}"}
  written=$(api /api/itemfile "{\"name\":\"$device\",\"data\":{\"title\":\"$device\"}}")
  winpath=$(printf '%s' "$written" | sed -n 's/^{"path":"\(.*\)"}$/\1/p' | sed 's/\\\\/\\/g')
  case "$winpath" in *"\\קומברית\\$stem.mirvo") ;; *) fail "devices: $device answered: $written" ;; esac
  unixpath=$(unix_path "$winpath")
  [ -f "$unixpath" ] || fail "devices: no file for $device at $unixpath"
  grep -q "\"title\":\"$device\"" "$unixpath" || fail "devices: the file for $device lost its content"
done
quit_program devices
pass "device names"

# --- 4. Edge installed for the user only ---------------------------------------------------
# Edge is looked for under ProgramFiles(x86), ProgramFiles and LocalAppData, in this order;
# here it is only at the third place, as a stand-in that notes its arguments.
windows_variable() { "$wine" cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
local_app_data=$(windows_variable LOCALAPPDATA)
case "$local_app_data" in [A-Za-z]:\\*) ;; *) fail "edge: no local application-data folder: $local_app_data" ;; esac
for variable in 'ProgramFiles(x86)' ProgramFiles; do
  folder=$(windows_variable "$variable")
  [ ! -e "$(unix_path "$folder\\Microsoft\\Edge\\Application\\msedge.exe")" ] ||
    fail "edge: the prefix has Edge under $variable already"
done
edge=$(unix_path "$local_app_data\\Microsoft\\Edge\\Application\\msedge.exe")
mkdir -p "$(dirname "$edge")"
x86_64-w64-mingw32-gcc -O2 -Wall -DSTANDIN_ARGUMENTS "$here/standin.c" -lshell32 -o "$edge"
started=$(dirname "$edge")/started.log

start_program edge
window_arguments() {  # <address> <width> <height>: the arguments of an app window, one line
  printf '%s\t' "--app=$1" "--user-data-dir=$local_app_data\\Qelvorastimba\\window" --no-first-run \
    --no-default-browser-check --disable-features=Translate --autoplay-policy=no-user-gesture-required
  printf '%s\t' "--window-size=$2,$3" --disable-background-timer-throttling --disable-renderer-backgrounding
  printf '%s\n' --disable-backgrounding-occluded-windows
}
await_line "$started" . || fail "edge: the editor window did not start Edge"
expected=$(window_arguments "$base/" 1400 900)
[ "$(tr -d '\r' < "$started")" = "$expected" ] ||
  fail "edge: the editor window got $(cat -A "$started"), not $expected"
played=$(api /api/play '{"data":{"packed":"abc","n":3}}')
[ "$played" = '{"ok":true}' ] || fail "edge: play answered: $played"
await_line "$started" '/play\?job=' || fail "edge: the game window did not start Edge"
job=$(sed -n 's/.*\/play?job=\([0-9a-f]\{20\}\)\t.*/\1/p' "$started")
expected=$(window_arguments "$base/" 1400 900; window_arguments "$base/play?job=$job" 1280 800)
[ -n "$job" ] && [ "$(tr -d '\r' < "$started")" = "$expected" ] ||
  fail "edge: the windows got $(cat -A "$started"), not $expected"
quit_program edge
pass "Edge at the third place"

# --- 5. The peer check -------------------------------------------------------------------
bash "$here/peer.sh" || fail "peer check"
pass "peer check"

echo "smoke: $passed passed, 0 failed"
