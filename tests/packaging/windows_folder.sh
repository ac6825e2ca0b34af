#!/usr/bin/env bash
# The Windows installer under wine, given a folder that is not its own: silent installs
# with /D= a folder that holds another program (its uninstall.exe and a notes.txt) go into
# the program's own subfolder and leave that program's files byte for byte as they were,
# through an install, a second install and an uninstall. An empty folder and the folder of
# an earlier install are used as they are. A folder with a portable copy of the program
# beside another program's uninstall.exe is no earlier install: it gets the subfolder too,
# and the copy stays. The desktop shortcut goes with the uninstall of the install it starts,
# not with another's.
# Usage: tests/packaging/windows_folder.sh path/to/qelvorastimba-<version>-setup.exe
set -euo pipefail
setup=$(readlink -f "$1")
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

work=$(mktemp -d)
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME"

passed=0
fail() { echo "windows installer folders: $*" >&2; exit 1; }
ok() { passed=$((passed + 1)); }

"$wine" wineboot -i >/dev/null 2>&1 || true

product="קומברית"
drive="$WINEPREFIX/drive_c"
# NSIS reads /D= only unquoted, and wine quotes an argument that holds a space.
other="$drive/Tools/Other"
own="$other/$product"

# Another program's folder: its uninstaller and a text of the user's, with copies to compare.
mkdir -p "$other" "$work/originals"
head -c 70000 /dev/urandom >"$other/uninstall.exe"
printf 'notes of the user\r\n' >"$other/notes.txt"
cp -p "$other/uninstall.exe" "$other/notes.txt" "$work/originals/"
untouched() {  # <when>
  for name in uninstall.exe notes.txt; do
    cmp -s "$work/originals/$name" "$other/$name" || fail "$1: $name of the other program changed or went"
  done
}
# A folder of downloads: a portable copy of the program beside another program's uninstaller.
downloads="$drive/Downloads"
mkdir -p "$downloads" "$work/downloads"
head -c 50000 /dev/urandom >"$downloads/qelvorastimba.exe"
head -c 60000 /dev/urandom >"$downloads/uninstall.exe"
cp -p "$downloads/qelvorastimba.exe" "$downloads/uninstall.exe" "$work/downloads/"
portable_untouched() {  # <when>
  for name in qelvorastimba.exe uninstall.exe; do
    cmp -s "$work/downloads/$name" "$downloads/$name" || fail "$1: $name in the downloads changed or went"
  done
}

# A desktop shortcut of the program's name: each install keeps it up to date, so it starts
# the install made last.
profile=$(find "$drive/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
[ -d "$profile" ] || fail "no user profile in the fresh prefix"
desktop_shortcut="$profile/Desktop/$product.lnk"
mkdir -p "$profile/Desktop"
: >"$desktop_shortcut"

# The other folder's entries, one a line, sorted.
entries() { (cd "$1" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort); }

install() {  # <windows folder> <when>
  local status=0
  "$wine" "$setup" /S "/D=$1" || status=$?
  [ "$status" -eq 0 ] || fail "$2: silent install ended with $status"
}

# --- install and install again with /D= the other program's folder ---
for when in "install" "second install"; do
  install 'C:\Tools\Other' "$when"
  untouched "$when"
  [ -f "$own/qelvorastimba.exe" ] && [ -f "$own/uninstall.exe" ] || fail "$when: the program is not in $own"
  [ "$(entries "$other")" = "$(printf '%s\n' notes.txt uninstall.exe "$product" | LC_ALL=C sort)" ] ||
    fail "$when: the other folder holds"$'\n'"$(entries "$other")"
  [ "$(entries "$own")" = "$(printf '%s\n' qelvorastimba.exe uninstall.exe)" ] ||
    fail "$when: the program's folder holds"$'\n'"$(entries "$own")"
  ok
done

# --- the earlier install's own folder given with /D= is used as it is, not nested ---
install "C:\\Tools\\Other\\$product" "install into the earlier install"
[ ! -e "$own/$product" ] || fail "an install into the earlier install's folder made a subfolder"
untouched "install into the earlier install"
ok

# --- a portable copy beside another program's uninstaller: no earlier install ---
install 'C:\Downloads' "install into a folder with a portable copy"
portable_untouched "install into a folder with a portable copy"
[ -f "$downloads/$product/qelvorastimba.exe" ] || fail "the install beside a portable copy is not in its subfolder"
[ "$(entries "$downloads")" = "$(printf '%s\n' qelvorastimba.exe uninstall.exe "$product" | LC_ALL=C sort)" ] ||
  fail "the downloads folder holds"$'\n'"$(entries "$downloads")"
ok

# --- an existing empty folder is used as it is ---
mkdir -p "$drive/Empty"
install 'C:\Empty' "install into an empty folder"
[ -f "$drive/Empty/qelvorastimba.exe" ] || fail "an empty folder was not used as it is"
ok

uninstall() {  # <unix folder of the install>
  "$wine" "$1/uninstall.exe" /S || fail "silent uninstall of $1 failed to start"
  timeout 120 "$wineserver" -w || true
  [ ! -e "$1" ] || fail "the program's folder is still there: $(entries "$1")"
}

# --- uninstall: the program's folder goes, the other program's files stay, and so does the
# desktop shortcut, which starts the install in the empty folder ---
uninstall "$own"
untouched "uninstall"
[ "$(entries "$other")" = "$(printf '%s\n' notes.txt uninstall.exe)" ] ||
  fail "after the uninstall the other folder holds"$'\n'"$(entries "$other")"
[ -f "$desktop_shortcut" ] || fail "the uninstall removed the desktop shortcut of another install"
ok

uninstall "$downloads/$product"
portable_untouched "uninstall beside a portable copy"
[ -f "$desktop_shortcut" ] || fail "the uninstall removed the desktop shortcut of another install"
# The install the shortcut starts takes it with it.
uninstall "$drive/Empty"
[ ! -e "$desktop_shortcut" ] || fail "the uninstall left the desktop shortcut of its own install"
ok

echo "windows installer folders: $passed passed, 0 failed"
