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
failed=()
for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  if ! cmake --build --preset "$preset" -j "$jobs" 2>&1 | tee "build/${preset}-build.log"; then
    status=1
    failed+=("$preset")
    continue
  fi
  echo "=== ${preset}: tests"
  log=build/${preset}/ctest-output.log
  if ! ctest --preset "$preset" 2>&1 | tee "$log"; then
    status=1
    failed+=("$preset")
  fi
done

# Logs are long: what failed is said again at the end, with the lines that
# say why (a GoogleTest failure, a node test's "not ok" block).
# .ci/run prints build/test-failures.txt again after its last step.
summary=build/test-failures.txt
: >"$summary"
for preset in "${failed[@]}"; do
  {
    echo "=== ${preset}: failed tests"
    grep -E -B2 -A6 'error:|^FAILED:' "build/${preset}-build.log" | head -60 || true
    cat "build/${preset}/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true
    grep -E -A12 '^not ok|: Failure$|^\[  FAILED  \]|ERROR: (Address|Thread|Undefined)Sanitizer|runtime error:' \
      "build/${preset}/ctest-output.log" | head -150 || true
  } | tee -a "$summary"
done
exit $status
