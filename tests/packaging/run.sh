#!/usr/bin/env bash
# The release artefacts, built by script/package into a temporary folder and signed with a
# throw-away certificate, then tested: the signatures (osslsigncode verify), the Windows
# installer under wine (windows.sh, and windows_folder.sh for a folder of another
# program's), the Debian package (deb.sh), and the site address as a build setting (a
# program built with another address into build/site, its pages and files checked by
# tests/browser/site.test.js). Prints "packaging: N passed, N failed" last; exits non-zero on a failure.
# Usage: tests/packaging/run.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
result() {  # <name> <exit status>
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "packaging: $1 FAILED"; fi
}

version=$(sed -n 's/^project(qelvorastimba VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# A throw-away code-signing certificate, valid for a day.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Qelvorastimba test signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1

status=0
QV_SIGN_CERT="$work/cert.pem" QV_SIGN_KEY="$work/key.pem" bash script/package --dist "$work/dist" || status=$?
result "script/package" "$status"
setup="$work/dist/qelvorastimba-$version-setup.exe"
deb="$work/dist/qelvorastimba_${version}_amd64.deb"
if [ "$status" -ne 0 ] || [ ! -f "$setup" ] || [ ! -f "$deb" ]; then
  echo "packaging: no artefacts to test"
  echo "packaging: $passed passed, $((failed + 1)) failed"
  exit 1
fi

# The installer's signature verifies against the certificate; an unsigned file does not.
status=0
osslsigncode verify -CAfile "$work/cert.pem" -in "$setup" >"$work/verify.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || cat "$work/verify.log"
if osslsigncode verify -CAfile "$work/cert.pem" -in build/windows/qelvorastimba.exe >/dev/null 2>&1; then
  echo "packaging: osslsigncode verify accepted an unsigned program"
  status=1
fi
result "installer signature" "$status"

status=0
bash tests/packaging/windows.sh "$setup" "$version" "$work/cert.pem" || status=$?
result "windows installer" "$status"

status=0
bash tests/packaging/windows_folder.sh "$setup" || status=$?
result "windows installer beside another program" "$status"

status=0
bash tests/packaging/deb.sh "$deb" "$version" || status=$?
result "debian package" "$status"

# The site address is a cache variable that reaches every page and file: the program built
# with another address (build/site, debug, the program only) names that address and never
# the placeholder in its pages, PDF, Word and game files (tests/browser/site.test.js). A
# malformed address stops the configuration.
status=0
site=https://maker.example/
if cmake -S . -B build/site -DCMAKE_BUILD_TYPE=Debug -DQV_TESTS=OFF "-DQV_SITE_URL=$site" >"$work/site.log" 2>&1 &&
  cmake --build build/site -j"${QV_JOBS:-2}" --target qelvorastimba >>"$work/site.log" 2>&1; then
  QV_BINARY="$PWD/build/site/qelvorastimba" QV_SITE_URL=$site node --test tests/browser/site.test.js \
    >"$work/site-test.log" 2>&1 || { cat "$work/site-test.log"; status=1; }
else
  tail -n 40 "$work/site.log"
  status=1
fi
for bad in http://maker.test/ https://maker.test 'https://maker.test/"x/'; do
  if cmake -S . -B "$work/bad" -DQV_TESTS=OFF "-DQV_SITE_URL=$bad" >"$work/bad.log" 2>&1; then
    echo "packaging: QV_SITE_URL=$bad was accepted"
    status=1
  fi
  rm -rf "$work/bad"
done
result "site address setting" "$status"

echo "packaging: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
