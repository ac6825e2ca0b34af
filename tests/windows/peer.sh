#!/usr/bin/env bash
# The Windows peer check under wine (peer_probe.cpp around desktop/peer_windows.cpp):
#   - the process behind a process id is of our user exactly when its token's user SID is
#     ours: this process and a child of it are, process 0 and a process that does not exist
#     are not (the SID comparison runs for real; the verdict over the table is the host
#     suite's PeerVerdict test);
#   - wine's TCP table lists both ends of a loopback connection, but names process 0 for an
#     end whose process it cannot find (often the accepted end, sometimes both), so under
#     wine process 0 counts as unknown and our own connection is served from both ends; on
#     Windows the table names this process for its own end and the peer's process is asked;
#   - whether wine gives the table's owner-module form, with each socket's creation time
#     (wine 8 does not: the check then reads the owner-PID form, whose rows say no time,
#     which only under wine is not a refusal), and this process's start time.
# Usage: tests/windows/peer.sh    (uses the prefix in WINEPREFIX when it exists, else makes one)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo true)

fail() { echo "wine peer check: $*" >&2; exit 1; }

work=$(mktemp -d)
own_prefix=0
cleanup() {
  if [ "$own_prefix" = 1 ]; then "$wineserver" -k >/dev/null 2>&1 || true; "$wineserver" -w || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
  own_prefix=1
  export HOME="$work/home" WINEPREFIX="$work/prefix"
  mkdir -p "$HOME"
  WINEDEBUG=-all "$wine" wineboot -i >/dev/null 2>&1 || true
fi

x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror \
  -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -I"$src/host/src" \
  "$here/peer_probe.cpp" "$src/host/src/desktop/peer_windows.cpp" "$src/host/src/desktop/rules.cpp" \
  -static -lws2_32 -o "$work/peer_probe.exe"
WINEDEBUG=-all "$wine" "$work/peer_probe.exe" 2>/dev/null | tr -d '\r' > "$work/peer.log" ||
  fail "the probe failed: $(cat "$work/peer.log")"
fact() { sed -n "s/^$1 //p" "$work/peer.log"; }
[ "$(fact user-self)" = 1 ] || fail "this process is not of its own user: $(cat "$work/peer.log")"
[ "$(fact user-child)" = 1 ] || fail "a child process is not of our user: $(cat "$work/peer.log")"
[ "$(fact user-zero)" = 0 ] || fail "process 0 was taken as ours"
[ "$(fact user-none)" = 0 ] || fail "a process that does not exist was taken as ours"
own=$(fact table-own-end)
peer=$(fact table-peer-end)
self=$(fact self)
[ "$own" != -1 ] && [ "$peer" != -1 ] || fail "the table lacks an end of the connection: $(cat "$work/peer.log")"
for owner in "$own" "$peer"; do
  [ "$owner" = 0 ] || [ "$owner" = "$self" ] || fail "the table names another process: $(cat "$work/peer.log")"
done
[ "$(fact peer-accepted)" = 1 ] && [ "$(fact peer-connected)" = 1 ] ||
  fail "our own connection was refused: $(cat "$work/peer.log")"
[ -n "$(fact self-started)" ] && [ "$(fact self-started)" != 0 ] || fail "this process has no start time"
if [ "$(fact module-table)" = 1 ]; then
  made="the owner-module form gave the connecting end the creation time $(fact module-peer-made)"
else
  made="the owner-module form (creation times) cannot be read here, so the owner-PID form was used"
fi
echo "peer check: SIDs compared for real; the table named process $own for the accepted end and $peer for the connecting end, and both ends were served; $made"
