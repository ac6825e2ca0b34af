#!/usr/bin/env bash
# Smoke test of the Windows executable under wine: it starts in a fresh prefix, serves its
# editor with a token, keeps and lists a game, writes an edit file with a Hebrew name under
# Documents, and quits with exit code 0. Then system_paths.sh, in the same prefix, checks that
# system programs and libraries come from the system folders only.
# Usage: tests/windows/smoke.sh path/to/qelvorastimba.exe
set -euo pipefail
exe=$(readlink -f "$1")
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME" "$work/bin"
# Whatever the program asks the desktop to open lands in this log instead.
for tool in xdg-open chromium; do
  printf '#!/bin/sh\necho "$@" >> "%s/opened.log"\n' "$work" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"

fail() { echo "wine smoke: $*" >&2; exit 1; }

"$wine" wineboot -i >/dev/null 2>&1 || true


# A port of its own, so a running copy of the program on 47846 does not matter.
port=${QELVORASTIMBA_PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}
export QELVORASTIMBA_PORT=$port
base="http://127.0.0.1:$port"
"$wine" "$exe" > "$work/stdout.log" 2>&1 &
pid=$!
page=""
for _ in $(seq 1 120); do
  page=$(curl -s --max-time 2 -H "Host: 127.0.0.1:$port" "$base/" || true)
  case "$page" in *'data-app="Qelvorastimba"'*) break ;; esac
  kill -0 "$pid" 2>/dev/null || fail "the program ended before it served its editor"
  sleep 0.5
done
token=$(printf '%s' "$page" | grep -o 'var TOKEN = "[0-9a-f]*"' | head -n1 | sed 's/.*"\([0-9a-f]*\)"/\1/')
[ ${#token} -eq 48 ] || fail "no 48-digit token on the editor page"

api() {  # api PATH BODY
  curl -s --max-time 10 -H "Host: 127.0.0.1:$port" -H "X-Token: $token" -H 'Content-Type: application/json' \
    --data-binary "$2" "$base$1"
}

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
unixpath=$("$wine" winepath -u "$winpath" 2>/dev/null | tr -d '\r')
[ -f "$unixpath" ] || fail "edit file missing at $unixpath"
grep -q '"_app":"Qelvorastimba"' "$unixpath" || fail "edit file content"

quit=$(api /api/quit '{}')
[ "$quit" = '{"ok":true}' ] || fail "quit answered: $quit"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit code $status"

# --- System programs and libraries: taken from the system's folders only, in this prefix.
bash "$(dirname "$0")/system_paths.sh" "$exe" || fail "system paths"

echo "smoke: 1 passed, 0 failed"

# --- Windows device names ---------------------------------------------------------------
# An edit file titled "NUL", "con", "COM1" or "aux.txt" lands as a real file whose stem
# has "_" after the device word, never on the device (where its bytes would be lost).
# Its own run of the program, on a port of its own.
devices_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
devices_base="http://127.0.0.1:$devices_port"
QELVORASTIMBA_PORT=$devices_port "$wine" "$exe" > "$work/devices.log" 2>&1 &
devices_pid=$!
devices_page=""
for _ in $(seq 1 120); do
  devices_page=$(curl -s --max-time 2 -H "Host: 127.0.0.1:$devices_port" "$devices_base/" || true)
  case "$devices_page" in *'data-app="Qelvorastimba"'*) break ;; esac
  kill -0 "$devices_pid" 2>/dev/null || fail "devices: the program ended before it served its editor"
  sleep 0.5
done
devices_token=$(printf '%s' "$devices_page" | grep -o 'var TOKEN = "[0-9a-f]*"' | head -n1 | sed 's/.*"\([0-9a-f]*\)"/\1/')
[ ${#devices_token} -eq 48 ] || fail "devices: no token on the editor page"
for device in NUL con COM1 aux.txt; do
  stem=${device%%.*}_${device#"${device%%.*}"}
  written=$(curl -s --max-time 10 -H "Host: 127.0.0.1:$devices_port" -H "X-Token: $devices_token" \
    --data-binary "{\"name\":\"$device\",\"data\":{\"title\":\"$device\"}}" "$devices_base/api/itemfile")
  winpath=$(printf '%s' "$written" | sed -n 's/^{"path":"\(.*\)"}$/\1/p' | sed 's/\\\\/\\/g')
  case "$winpath" in *"\\קומברית\\$stem.mirvo") ;; *) fail "devices: $device answered: $written" ;; esac
  unixpath=$("$wine" winepath -u "$winpath" 2>/dev/null | tr -d '\r')
  [ -f "$unixpath" ] || fail "devices: no file for $device at $unixpath"
  grep -q "\"title\":\"$device\"" "$unixpath" || fail "devices: the file for $device lost its content"
done
quit=$(curl -s --max-time 10 -H "Host: 127.0.0.1:$devices_port" -H "X-Token: $devices_token" --data-binary '{}' \
  "$devices_base/api/quit")
[ "$quit" = '{"ok":true}' ] || fail "devices: quit answered: $quit"
status=0
wait "$devices_pid" || status=$?
[ "$status" -eq 0 ] || fail "devices: exit code $status"
echo "smoke (device names): 1 passed, 0 failed"
