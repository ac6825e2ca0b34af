#!/usr/bin/env bash
# Sizes of the release artefacts: the Windows program as the installer installs it, the
# installer and the Debian package, built unsigned by script/package into a temporary
# folder. Prints name<TAB>value<TAB>target lines (script/bench passes the program's path,
# which is not needed here).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
env -u QV_SIGN_CERT -u QV_SIGN_KEY bash script/package --dist "$out" >/dev/null
version=$(sed -n 's/^project(qelvorastimba VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mb() { /usr/bin/python3 -c 'import os, sys; print("%.2f MB" % (os.path.getsize(sys.argv[1]) / 1e6))' "$1"; }
printf 'release: installed Windows program\t%s\t< 3 MB\n' "$(mb build/windows/qelvorastimba.exe)"
printf 'release: Windows installer\t%s\t-\n' "$(mb "$out/qelvorastimba-$version-setup.exe")"
printf 'release: Debian package\t%s\t-\n' "$(mb "$out/qelvorastimba_${version}_amd64.deb")"
