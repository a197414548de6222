#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the release
# build and the AddressSanitizer + UndefinedBehaviorSanitizer build run the
# whole suite, the ThreadSanitizer build the unit tests of the modules that
# share state between threads. Presets may be named as arguments instead
# (release, debug, asan, tsan).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh --with-browser
if [[ -f tests/e2e/package.json ]]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error)
fi

presets=("$@")
[[ ${#presets[@]} -gt 0 ]] || presets=(release asan tsan)

jobs=$(nproc)
status=0
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: tests"
  if ! ctest --preset "$preset"; then
    status=1
  fi
done
exit $status
