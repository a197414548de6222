#!/usr/bin/env bash
# Installs, builds and starts the server on its default configuration, in the
# repository folder (./web is the dashboard), with sample media generated on
# the first run in ./sample_media.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tovira-server -j "$(nproc)"
[[ -d sample_media ]] || ./scripts/make-sample-media.sh sample_media
exec ./build/release/src/app/tovira-server
