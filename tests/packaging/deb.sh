#!/usr/bin/env bash
# The Debian package: its fields and file list, its desktop entry and AppStream metainfo
# (desktop-file-validate, appstreamcli), lintian, and the program unpacked from it into a
# temporary root, started there, serving its editor and opening its window with the
# class that the desktop entry names.
# Usage: tests/packaging/deb.sh path/to/qelvorastimba_<version>_amd64.deb <version>
set -euo pipefail
deb=$(readlink -f "$1")
version=$2
here=$(cd "$(dirname "$0")" && pwd)
id=example.qelvorastimba.Qelvorastimba

work=$(mktemp -d)
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
passed=0
fail() { echo "debian package: $*" >&2; exit 1; }
ok() { passed=$((passed + 1)); }

# --- fields ---
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qelvorastimba ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is $(field Architecture)"
[[ $(field Installed-Size) =~ ^[0-9]+$ ]] || fail "Installed-Size is $(field Installed-Size)"
depends=$(field Depends)
# What the program runs (Chromium or another browser of its list, xdg-open), the fonts the
# pages name (Arial and Times New Roman as Liberation, David from Culmus, the emoji of the
# buttons), the trust store of the site channel, and the libraries it links to.
for needed in "chromium | google-chrome-stable | microsoft-edge-stable" xdg-utils ca-certificates \
  fonts-liberation2 culmus fonts-noto-color-emoji libc6 libstdc++6 libssl3 zlib1g; do
  grep -qF -- "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# Nothing of the build: no compiler, no library's development files.
! grep -qE -- '-dev\b|g\+\+|wine|nodejs' <<<"$depends" || fail "Depends names a build tool: $depends"
ok

# --- file list ---
list=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sed 's|\./||')
expected="usr/bin/qelvorastimba
usr/share/applications/$id.desktop
usr/share/doc/qelvorastimba/changelog.gz
usr/share/doc/qelvorastimba/copyright
usr/share/icons/hicolor/16x16/apps/qelvorastimba.png
usr/share/icons/hicolor/24x24/apps/qelvorastimba.png
usr/share/icons/hicolor/256x256/apps/qelvorastimba.png
usr/share/icons/hicolor/32x32/apps/qelvorastimba.png
usr/share/icons/hicolor/48x48/apps/qelvorastimba.png
usr/share/icons/hicolor/64x64/apps/qelvorastimba.png
usr/share/man/man6/qelvorastimba.6.gz
usr/share/metainfo/$id.metainfo.xml"
files=$(awk '$1 !~ /^d/ {print $3}' <<<"$list" | sort)
[ "$files" = "$expected" ] || fail "files differ from the expected list:"$'\n'"$(diff <(echo "$expected") <(echo "$files") || true)"
owners=$(awk '{print $2}' <<<"$list" | sort -u)
[ "$owners" = root/root ] || fail "files owned by $owners"
grep -qE '^-rwxr-xr-x root/root usr/bin/qelvorastimba$' <<<"$list" || fail "the program is not 0755"
! awk '$1 !~ /^d/ && $3 != "usr/bin/qelvorastimba"' <<<"$list" | grep -qv '^-rw-r--r--' || fail "a data file is not 0644"
ok

# --- unpacked: the desktop entry, the metainfo, the icons, the program ---
root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop="$root/usr/share/applications/$id.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qxF 'Name[he]=קומברית' "$desktop" && grep -qx 'Name=Qelvorastimba' "$desktop" || fail "desktop entry names"
grep -qx 'Categories=Game;.*' "$desktop" || fail "desktop entry is not in Game"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "appstreamcli validate"; }
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo lacks release $version"
for png in "$root"/usr/share/icons/hicolor/*/apps/qelvorastimba.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  file "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "$png is not a $size PNG"
done
file "$root/usr/bin/qelvorastimba" | grep -q ', stripped' || fail "the program is not stripped"
ok

# lintian: no error, and no warning beyond those that lintian-expected lists and explains.
lintian --fail-on none --tag-display-limit 0 --display-level '>=warning' "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian could not check the package"; }
expected_tags=$(sed -e '/^#/d' -e '/^$/d' "$here/lintian-expected" | awk '{print $1}')
unexplained=""
while read -r _ _ tag _; do
  grep -qxF -- "$tag" <<<"$expected_tags" || unexplained+="$tag "
done < <(grep -E '^[EW]: ' "$work/lintian.log" || true)
[ -z "$unexplained" ] || fail "lintian:"$'\n'"$(cat "$work/lintian.log")"
ok

# The program from the unpacked root, in a temporary home, with a recording stand-in for
# the browser: it serves its editor with a token and opens its window with its own class.
home="$work/home"
mkdir -p "$home" "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s/chromium.log"\n' "$work" >"$work/bin/chromium"
printf '#!/bin/sh\necho "$@" >> "%s/opened.log"\n' "$work" >"$work/bin/xdg-open"
chmod +x "$work/bin/chromium" "$work/bin/xdg-open"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DOCUMENTS_DIR="$home/Documents" \
  PATH="$work/bin:/usr/bin:/bin" QELVORASTIMBA_PORT=$port "$root/usr/bin/qelvorastimba" 2>"$work/stderr.log" &
pid=$!
page=""
for _ in $(seq 1 100); do
  page=$(curl -s --max-time 2 "$base/" || true)
  case "$page" in *'data-app="Qelvorastimba"'*) break ;; esac
  kill -0 "$pid" 2>/dev/null || fail "the program ended before it served its editor: $(cat "$work/stderr.log")"
  sleep 0.2
done
token=$(grep -o 'var TOKEN = "[0-9a-f]*"' <<<"$page" | head -n 1 | sed 's/.*"\([0-9a-f]*\)"/\1/')
[ ${#token} -eq 48 ] || fail "no 48-digit token on the editor page"
grep -qF "data-version=\"$version\"" <<<"$page" || fail "the editor page does not give version $version"
for _ in $(seq 1 50); do
  grep -q -- '^--app=' "$work/chromium.log" 2>/dev/null && break
  sleep 0.1
done
class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
grep -qxF -- "--class=$class" "$work/chromium.log" 2>/dev/null ||
  fail "the window was not opened with --class=$class: $(cat "$work/chromium.log" 2>/dev/null)"
quit=$(curl -s --max-time 5 -H "X-Token: $token" --data-binary '{}' "$base/api/quit")
[ "$quit" = '{"ok":true}' ] || fail "quit answered: $quit"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with $status"
ok

echo "debian package: $passed passed, 0 failed"
