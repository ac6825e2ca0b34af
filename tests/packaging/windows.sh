#!/usr/bin/env bash
# The Windows installer under wine, in a fresh prefix: a silent install (program, Start-menu
# shortcut, uninstall entry), the installed program serving its editor, an install refused
# while that program runs (nothing changed), a second install over the first, and a silent
# uninstall that leaves the saved games and the files under Documents.
# Usage: tests/packaging/windows.sh path/to/qelvorastimba-<version>-setup.exe <version> [signer.pem]
#   With signer.pem, the installed program and uninstaller must carry a signature that
#   osslsigncode verifies against that certificate.
set -euo pipefail
setup=$(readlink -f "$1")
version=$2
signer=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

work=$(mktemp -d)
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
# wine's own errors stay on (its fixme notes do not): they go into the logs, which a failure
# prints.
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=fixme-all
# No .NET or Gecko prompts, and no menu entries written into the test's home.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME" "$work/bin"
for tool in xdg-open chromium; do
  printf '#!/bin/sh\necho "$@" >> "%s/opened.log"\n' "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH"

passed=0
# A failure prints what the program, the installer and wine said so far (the logs go with the
# work folder).
fail() {
  echo "windows installer: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] || continue
    echo "--- $(basename "$log"):" >&2
    tail -n 100 "$log" >&2
  done
  exit 1
}
ok() { passed=$((passed + 1)); }

"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || true

profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
[ -d "$profile" ] || fail "no user profile in the fresh prefix"
product="קומברית"
folder="$profile/AppData/Local/Programs/$product"
exe="$folder/qelvorastimba.exe"
uninstaller="$folder/uninstall.exe"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$product.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Qelvorastimba'

# The uninstall entry's values as "name=value" lines; nothing when the key is missing.
entry() {
  rm -f "$work/entry.reg"
  "$wine" reg export "$key" 'C:\entry.reg' /y >/dev/null 2>&1 || true
  [ -f "$WINEPREFIX/drive_c/entry.reg" ] || return 0
  /usr/bin/python3 - "$WINEPREFIX/drive_c/entry.reg" <<'PY'
import re, sys
text = open(sys.argv[1], "rb").read().decode("utf-16").replace("\r\n", "\n")
for name, value in re.findall(r'^"([^"]+)"=(.*)$', text, re.M):
    if value.startswith('"'):
        value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    print(name + "=" + value)
PY
  rm -f "$WINEPREFIX/drive_c/entry.reg"
}

# Both files of the install, by identity and time: a changed install changes these.
identity() { stat -c '%i %Y %s' "$exe" "$uninstaller"; }

# --- first install ---
status=0
"$wine" "$setup" /S || status=$?
[ "$status" -eq 0 ] || fail "silent install ended with $status"
[ -f "$exe" ] || fail "no program at $exe"
[ -f "$uninstaller" ] || fail "no uninstaller at $uninstaller"
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
ok
values=$(entry)
winfolder="C:\\users\\$(basename "$profile")\\AppData\\Local\\Programs\\$product"
for expected in "DisplayName=$product" "DisplayVersion=$version" "Publisher=תמרוגל" \
  "DisplayIcon=$winfolder\\qelvorastimba.exe,0" "InstallLocation=$winfolder" \
  "UninstallString=\"$winfolder\\uninstall.exe\"" "QuietUninstallString=\"$winfolder\\uninstall.exe\" /S"; do
  grep -qxF -- "$expected" <<<"$values" || fail "uninstall entry lacks $expected; it holds:"$'\n'"$values"
done
size_kb=$(sed -n 's/^EstimatedSize=dword:\([0-9a-f]*\)$/\1/p' <<<"$values")
[ -n "$size_kb" ] && (( 16#$size_kb * 1024 >= $(stat -c %s "$exe") )) || fail "EstimatedSize is '$size_kb'"
ok

# --- the installed program: small, stripped, static, GUI, with its resources ---
exe_size=$(stat -c %s "$exe")
((exe_size < 3000000)) || fail "the installed program has $exe_size bytes (3 MB at most)"
info=$(/usr/bin/python3 "$here/pe_info.py" "$exe")
for expected in "subsystem gui" "stripped yes" "resource 14" "resource 16" "resource 24" \
  "version-text ProductVersion $version.0" "version-text ProductName $product"; do
  grep -qxF "$expected" <<<"$info" || fail "installed program: no '$expected' in"$'\n'"$info"
done
# Statically linked: only DLLs that every Windows has.
extra=$(sed -n 's/^import //p' <<<"$info" | tr 'A-Z' 'a-z' |
  grep -vxE 'kernel32.dll|msvcrt.dll|ws2_32.dll|winhttp.dll|bcrypt.dll|advapi32.dll|user32.dll|shell32.dll|ole32.dll|mswsock.dll|crypt32.dll' || true)
[ -z "$extra" ] || fail "installed program needs $extra"
ok
if [ -n "$signer" ]; then
  for file in "$exe" "$uninstaller"; do
    osslsigncode verify -CAfile "$signer" -in "$file" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "no valid signature on $(basename "$file")"; }
  done
  ok
fi

# --- it starts and serves its editor with a token ---
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export QELVORASTIMBA_PORT=$port
base="http://127.0.0.1:$port"
"$wine" "$exe" >"$work/program.log" 2>&1 &
pid=$!
# Each try waits up to 2 minutes for its answer, and the start up to 10 minutes. Under wine
# each connection first waits for the owner of its other end, which wine finds in the system's
# TCP table slowly when the machine holds many sockets (tens of seconds with some ten
# thousand); a try cut short after 2 s then never got an answer, and the program, never
# asked for anything it could answer, ended itself 45 s later as it should.
page=""
deadline=$((SECONDS + 600))
while ((SECONDS < deadline)); do
  page=$(curl -s --max-time 120 "$base/" || true)
  case "$page" in *'data-app="Qelvorastimba"'*) break ;; esac
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    fail "the installed program ended before it served its editor (exit code $status)"
  fi
  sleep 0.5
done
token=$(grep -o 'var TOKEN = "[0-9a-f]*"' <<<"$page" | head -n 1 | sed 's/.*"\([0-9a-f]*\)"/\1/')
[ ${#token} -eq 48 ] || fail "no 48-digit token on the installed program's editor page"
grep -qF "data-version=\"$version\"" <<<"$page" || fail "the editor page does not give version $version"
ok

api() {  # api PATH BODY
  curl -s --max-time 120 -H "X-Token: $token" -H 'Content-Type: application/json' --data-binary "$2" "$base$1"
}
saved=$(api /api/save '{"id":"","data":{"title":"נשמר לפני ההסרה","cards":[]}}')
id=$(grep -o '"id":"[0-9a-f]\{20\}"' <<<"$saved" | sed 's/.*:"\(.*\)"/\1/' || true)
[ -n "$id" ] || fail "save answered: $saved"
game=$(grep -rl "נשמר לפני ההסרה" "$profile/AppData/Roaming/Qelvorastimba" 2>/dev/null | head -n 1 || true)
[ -n "$game" ] || fail "the saved game is not in the settings folder"
written=$(api /api/itemfile '{"name":"לפני ההסרה","data":{"title":"לפני ההסרה","_app":"Qelvorastimba"}}')
winpath=$(sed -n 's/^{"path":"\(.*\)"}$/\1/p' <<<"$written" | sed 's/\\\\/\\/g')
document=$("$wine" winepath -u "$winpath" 2>/dev/null | tr -d '\r')
[ -f "$document" ] || fail "edit file answered: $written"

# --- while it runs, an install or an uninstall waits, then gives up and changes nothing ---
before=$(identity)
status=0
"$wine" "$setup" /S /WAIT=2 || status=$?
[ "$status" -eq 2 ] || fail "install over the running program ended with $status, not 2"
[ "$(identity)" = "$before" ] || fail "install over the running program changed its files"
[ -z "$(find "$folder" -name '*.new' -o -name '*.old')" ] || fail "install over the running program left files behind"
status=0
# _?= runs the uninstaller in place, so that its exit code is this process's.
"$wine" "$uninstaller" /S /WAIT=2 "_?=$(sed 's|/|\\|g' <<<"C:${folder#"$WINEPREFIX/drive_c"}")" || status=$?
[ "$status" -eq 2 ] || fail "uninstall of the running program ended with $status, not 2"
[ "$(identity)" = "$before" ] && [ -f "$shortcut" ] && [ -n "$(entry)" ] ||
  fail "uninstall of the running program changed the install"
kill -0 "$pid" 2>/dev/null || fail "the program ended during the refused install"
ok

quit=$(api /api/quit '{}')
[ "$quit" = '{"ok":true}' ] || fail "quit answered: $quit"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with $status"

# --- a second install over the first ---
status=0
"$wine" "$setup" /S || status=$?
[ "$status" -eq 0 ] || fail "second silent install ended with $status"
[ "$(identity)" != "$before" ] || fail "the second install did not replace the program"
[ -f "$exe" ] && [ -f "$uninstaller" ] && [ -f "$shortcut" ] || fail "the second install lost files"
[ -z "$(find "$folder" -name '*.new' -o -name '*.old')" ] || fail "the second install left files behind"
grep -qxF "DisplayVersion=$version" <<<"$(entry)" || fail "the second install lost the uninstall entry"
ok

# --- silent uninstall: the program, shortcut and entry go; the user's files stay ---
"$wine" "$uninstaller" /S || fail "silent uninstall failed to start"
# The uninstaller finishes from a copy of itself: wait for wine's last process.
timeout 120 "$wineserver" -w || true
[ ! -e "$folder" ] || fail "the program folder is still there: $(ls "$folder")"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
[ -z "$(entry)" ] || fail "the uninstall entry is still there"
[ -f "$game" ] && grep -q "נשמר לפני ההסרה" "$game" || fail "the saved game did not survive the uninstall"
[ -f "$document" ] || fail "the file under Documents did not survive the uninstall"
ok

echo "windows installer: $passed passed, 0 failed"
