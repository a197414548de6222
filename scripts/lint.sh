#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on every source file of
# src/ (and the headers under src/ they include), using the release build's
# compile commands (configured here when missing). Any finding fails the run.
#   scripts/lint.sh [FILE...]   only the named files
set -euo pipefail
cd "$(dirname "$0")/.."
tidy=$(command -v clang-tidy-14 || true)
[[ -n $tidy ]] || {
  echo "lint: clang-tidy-14 is missing (scripts/install-deps.sh)" >&2
  exit 2
}
[[ -f build/release/compile_commands.json ]] || cmake --preset release >/dev/null
if [[ $# -gt 0 ]]; then
  files=("$@")
else
  # The Windows sources are checked by the cross build, not against Linux headers.
  mapfile -t files < <(git ls-files 'src/*.cpp' | grep -v '_windows\.cpp$' | grep -v '^src/platform/win32/')
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -I{} sh -c \
  '"$1" -p build/release --quiet --warnings-as-errors="*" "$2" >"$3/$(echo "$2" | tr / _).log" 2>&1' \
  sh "$tidy" {} "$out" || status=$?
# A header's finding shows once per file that includes it: print each once.
cat "$out"/*.log | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' | sort -u || true
if [[ $status -ne 0 ]]; then
  echo "lint: clang-tidy reported the findings above" >&2
  exit 1
fi
echo "lint: ${#files[@]} files, no findings"
