#!/usr/bin/env bash
# Signs one Windows executable in place (Authenticode, SHA-256) with osslsigncode.
#   packaging/windows/sign.sh file.exe
# Reads the signing material from the environment:
#   QV_SIGN_CERT           the code-signing certificate, with its chain (PEM or DER file)
#   QV_SIGN_KEY            its private key (PEM or DER file)
#   QV_SIGN_PASSWORD_FILE  optional: a file holding the key's password
#   QV_SIGN_TIMESTAMP      optional: an RFC 3161 time-stamping server's address
#   QV_SIGN_URL            optional: the address shown with the signature (the maker's site)
# script/package calls it for the program and the installer, and makensis for the
# uninstaller before packing it.
set -euo pipefail
file=$1
: "${QV_SIGN_CERT:?QV_SIGN_CERT names no certificate}" "${QV_SIGN_KEY:?QV_SIGN_KEY names no key}"
args=(sign -certs "$QV_SIGN_CERT" -key "$QV_SIGN_KEY" -h sha256 -n "קומברית")
[ -z "${QV_SIGN_URL:-}" ] || args+=(-i "$QV_SIGN_URL")
[ -z "${QV_SIGN_PASSWORD_FILE:-}" ] || args+=(-readpass "$QV_SIGN_PASSWORD_FILE")
[ -z "${QV_SIGN_TIMESTAMP:-}" ] || args+=(-ts "$QV_SIGN_TIMESTAMP")
signed="$file.signed"
rm -f "$signed"
if ! osslsigncode "${args[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
  cat "$signed.log" >&2
  rm -f "$signed" "$signed.log"
  echo "sign: could not sign $file" >&2
  exit 1
fi
rm -f "$signed.log"
mv -f "$signed" "$file"
