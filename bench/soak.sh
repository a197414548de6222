#!/bin/sh
# Soak: 10 minutes of mixed traffic at 64 connections against the release
# build's server (listings, details, ranged streams, transcodes started and
# abandoned, thumbnails, a rescan every minute); prints the errors and the
# server's threads, descriptors, child processes and memory after the
# warm-up and at the end. See bench/README.md.
#
# Runs inside a private network namespace with only loopback up (root
# needed): the server searches for renderers by SSDP multicast when it
# starts, and nothing of it may leave the machine.
# Settings (environment): SOAK_SECONDS (600), SOAK_WARMUP (60),
# SOAK_CONNECTIONS (64), SOAK_SETTLE (40), BENCH_BUILD, BENCH_JOBS.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

for tool in ffmpeg python3 unshare ip; do
  command -v "$tool" >/dev/null 2>&1 || { echo "soak.sh needs $tool" >&2; exit 1; }
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -E"

build="${BENCH_BUILD:-$root/build/release}"
if [ -z "${BENCH_BUILD:-}" ]; then
  (cd "$root" && cmake --preset release >/dev/null)
fi
cmake --build "$build" -j "${BENCH_JOBS:-2}" --target tovira-server

exec $sudo unshare --net sh -c 'ip link set lo up && exec python3 "$1" "$2"' sh "$here/soak.py" "$build"
