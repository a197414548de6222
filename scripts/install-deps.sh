#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the server needs.
# Safe to run again: packages already present are skipped, and apt-get update runs
# at most once per invocation, only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build pkg-config g++ clang-14 libclang-rt-14-dev ccache
  # style: scripts/check-format.sh and scripts/lint.sh
  clang-format-14 clang-tidy-14
  # libraries (never the unversioned libboost-dev: it pulls 1.74)
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libre2-dev libpugixml-dev libcurl4-openssl-dev libfmt-dev
  libturbojpeg0-dev libjpeg62-turbo-dev libssl-dev libutf8proc-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # run time
  ca-certificates ffmpeg
  # integration and renderer tests
  curl iproute2 python3 procps
  # real DLNA renderers in network namespaces (../shared/peers/renderer)
  gmediarender gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
  rygel rygel-playbin
)

if [[ "${1:-}" == "--with-browser" ]]; then
  PACKAGES+=(chromium)
  # The machine's own Node.js is used when present; Debian's conflicts with it.
  if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# gmediarender's postinst may start the daemon, which would advertise itself on
# the machine's own network: forbid service starts while installing, unless a
# policy is already in place.
made_policy=""
if [[ ! -e /usr/sbin/policy-rc.d ]]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod 755 /usr/sbin/policy-rc.d
  made_policy=1
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
if [[ -n "$made_policy" ]]; then $SUDO rm -f /usr/sbin/policy-rc.d; trap - EXIT; fi
