#!/usr/bin/env bash
# Runs end-to-end test files of the dashboard with node's test runner.
#   run-e2e.sh [--isolated] FILE...
# --isolated runs everything (node, the server, Chromium) inside a new
# network namespace that has only loopback: the server looks for renderers
# with SSDP multicast at start-up, and that must never reach the machine's
# real network.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
isolated=0
if [[ ${1:-} == --isolated ]]; then
  isolated=1
  shift
fi

fail() { echo "e2e: $*" >&2; exit 1; }
command -v node >/dev/null || fail "node is missing; run scripts/install-deps.sh --with-browser"
[[ -x /usr/bin/chromium ]] || fail "/usr/bin/chromium is missing; run scripts/install-deps.sh --with-browser"
if [[ ! -f $here/node_modules/playwright-core/package.json || ! -f $here/node_modules/axe-core/package.json ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci failed in tests/e2e"
fi

cmd=(node --test --test-concurrency=1 "$@")
if ((isolated)); then
  command -v unshare >/dev/null || fail "unshare (util-linux) is missing"
  [[ $(id -u) == 0 ]] || fail "needs root to make a network namespace"
  cmd=(unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' e2e "${cmd[@]}")
fi
exec "${cmd[@]}"
