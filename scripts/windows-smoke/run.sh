#!/usr/bin/env bash
# Builds the Windows libraries when they are not cached yet, builds the smoke
# program with the windows preset (its windows-smoke preset inherits it) and runs
# it under Wine in a private, throw-away Wine prefix inside a network namespace of
# its own (loopback only).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

"$repo/scripts/build-windows-deps.sh"

cd "$here"
# Once configured, the build step reconfigures by itself when a file changes.
if [[ ! -f "$repo/build/windows-smoke/CMakeCache.txt" ]]; then
  cmake --preset windows-smoke >/dev/null
fi
cmake --build --preset windows-smoke -j "${TOVIRA_JOBS:-2}"
exe="$repo/build/windows-smoke/windows_smoke.exe"

echo "windows-smoke: DLLs that $(basename "$exe") imports:"
x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: /  /p' | sort -f

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A throw-away certificate for the TLS check (a local server, never trusted).
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
# No display here: WINEDEBUG silences the driver messages, and the overrides keep
# wineboot from offering to install Mono and Gecko.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
export TOVIRA_SMOKE_TLS_PORT=8443
# shellcheck disable=SC2016 # expanded by the inner shell
unshare -n bash -c '
  ip link set lo up
  python3 "$3" "$TOVIRA_SMOKE_TLS_PORT" "$2/cert.pem" "$2/key.pem" &
  tls=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$TOVIRA_SMOKE_TLS_PORT") 2>/dev/null && break
    sleep 0.1
  done
  wineboot -i >/dev/null 2>&1
  wine "$1"
  status=$?
  wineserver -k
  kill $tls
  exit $status
' windows-smoke "$exe" "$work" "$here/tls_server.py"
