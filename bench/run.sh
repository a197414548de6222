#!/bin/sh
# One command for every benchmark: ours beside a reference program measured in
# the same run, with the ratio and the target.
#
#   bench/run.sh            (RUNS=3 and WRK_SECONDS=10 by default)
#
# Installs the references from Debian when missing (nginx, wrk, FFmpeg, find),
# builds the release preset's server and benchmark programs, generates the data
# in a temporary folder and removes it afterwards. The measurements run inside
# a private network namespace with only loopback up: the server searches for
# renderers by SSDP multicast when it starts, and nothing of it may leave the
# machine.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

missing=""
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || missing="$missing nginx-light"
command -v wrk >/dev/null 2>&1 || missing="$missing wrk"
command -v ffmpeg >/dev/null 2>&1 || missing="$missing ffmpeg"
command -v find >/dev/null 2>&1 || missing="$missing findutils"
command -v python3 >/dev/null 2>&1 || missing="$missing python3"
command -v unshare >/dev/null 2>&1 || missing="$missing util-linux"
command -v ip >/dev/null 2>&1 || missing="$missing iproute2"
dpkg -s libbenchmark-dev >/dev/null 2>&1 || missing="$missing libbenchmark-dev"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -E"
if [ -n "$missing" ]; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

build="${BENCH_BUILD:-$root/build/release}"
if [ -z "${BENCH_BUILD:-}" ]; then
  (cd "$root" && cmake --preset release -DTOVIRA_BUILD_BENCH=ON >/dev/null)
fi
cmake --build "$build" -j "${BENCH_JOBS:-2}" --target tovira-server scan_bench stream_bench thumbnail_bench

# A new network namespace needs root; everything started from here stays in it.
exec $sudo unshare --net sh -c 'ip link set lo up && exec python3 "$1" "$2"' sh "$here/run.py" "$build"
