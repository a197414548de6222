#!/usr/bin/env bash
# Builds the fuzz preset and, for each target, replays its committed corpus,
# fuzzes it for a while, merges what it found into the corpus and prints the
# coverage libFuzzer reached.
#
#   scripts/fuzz.sh                          every target, 60 s each
#   scripts/fuzz.sh --seconds 1800 ssdp soap two targets, 30 minutes each
#   scripts/fuzz.sh --replay-only            the corpora only (a quick check)
#
# Options:
#   --seconds N     fuzzing time per target (default 60; 0 replays only)
#   --replay-only   same as --seconds 0
#   --jobs N        targets fuzzed at once (default 1; the machines here have 2 cores)
#   --nice N        run the fuzzers at this niceness (default 0)
#   --minimise      rebuild each corpus from scratch (libFuzzer -merge=1 into an
#                   empty folder); hand-written seeds that survive keep their names
#   --no-build      use the binaries already built
#
# Exits non-zero when a replay or a run finds a crash, a leak, a time-out or
# runs out of memory; the input that did it is kept in build/fuzz/findings/.
# New inputs are merged into fuzz/corpus/<target>/ (only those that add
# coverage); commit them when they are worth keeping.
set -uo pipefail
cd "$(dirname "$0")/.."

ALL_TARGETS=(request_reader range json_body ssdp description soap protocol_info subtitles paths titles)

seconds=60
jobs=1
niceness=0
minimise=0
build=1
targets=()
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --replay-only) seconds=0; shift ;;
    --jobs) jobs="$2"; shift 2 ;;
    --nice) niceness="$2"; shift 2 ;;
    --minimise) minimise=1; shift ;;
    --no-build) build=0; shift ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=("${ALL_TARGETS[@]}")
for t in "${targets[@]}"; do
  [[ " ${ALL_TARGETS[*]} " == *" $t "* ]] || { echo "fuzz.sh: no target named $t" >&2; exit 2; }
done

bin_dir=build/fuzz/fuzz
findings=build/fuzz/findings
work_root=build/fuzz/work
mkdir -p "$findings" "$work_root"

if ((build)); then
  cmake --preset fuzz >/dev/null || exit 1
  cmake --build --preset fuzz -j2 || exit 1
fi

# Longest input per target: what one datagram, path or reply can be here.
max_len() {
  case "$1" in
    ssdp|paths|titles) echo 4096 ;;
    description|soap) echo 65536 ;;
    # Past the request bound's framing allowance (64 KiB) with the target's small limits.
    request_reader) echo 98304 ;;
    *) echo 16384 ;;
  esac
}

# ASan's leak check stays on; UBSan stops at the first report (the libraries
# are built with -fno-sanitize-recover=undefined).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# libFuzzer options every run shares: quiet standard output (the server's
# console lines), 10 s per input at most, a memory ceiling.
common=(-close_fd_mask=1 -timeout=10 -rss_limit_mb=2560)

run_target() {
  local t="$1" bin="$bin_dir/${1}_fuzz" corpus="fuzz/corpus/$1" work="$work_root/$1" log="$work_root/$1.log"
  local dict=() status=0
  [[ -f "fuzz/$t.dict" ]] && dict=(-dict="fuzz/$t.dict")
  mkdir -p "$corpus" "$work"
  rm -f "$log"

  # 1. Replay: every committed input once.
  if ! nice -n "$niceness" "$bin" "${common[@]}" -runs=0 -artifact_prefix="$findings/$t-" "$corpus" >"$log.replay" 2>&1; then
    echo "$t: REPLAY FAILED (log $log.replay)"
    grep -aE "ERROR|INVARIANT|detail|SUMMARY|Test unit written" "$log.replay" | head -20
    return 1
  fi

  # 2. Fuzz: new inputs go to the work folder, findings to build/fuzz/findings.
  if ((seconds > 0)); then
    rm -rf "$work" && mkdir -p "$work"
    nice -n "$niceness" "$bin" "${common[@]}" "${dict[@]}" -max_len="$(max_len "$t")" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work" "$corpus" >"$log" 2>&1 || status=$?
    if ((status != 0)); then
      echo "$t: FINDING (exit $status, log $log)"
      grep -aE "ERROR|INVARIANT|detail|SUMMARY|Test unit written" "$log" | head -20
    fi
    # 3. Merge what adds coverage into the committed corpus.
    nice -n "$niceness" "$bin" "${common[@]}" -merge=1 "$corpus" "$work" >"$log.merge" 2>&1 ||
      echo "$t: merge failed (log $log.merge)"
  fi

  # 4. Optionally rebuild the corpus from scratch, keeping seed names.
  if ((minimise)); then
    local fresh="$work_root/$t.min"
    rm -rf "$fresh" && mkdir -p "$fresh"
    if nice -n "$niceness" "$bin" "${common[@]}" -merge=1 "$fresh" "$corpus" >"$log.min" 2>&1; then
      for f in "$corpus"/*; do
        local name sum
        name=$(basename "$f")
        [[ "$name" =~ ^[0-9a-f]{40}$ ]] && continue
        sum=$(sha1sum "$f" | cut -d' ' -f1)
        [[ -f "$fresh/$sum" ]] && mv "$fresh/$sum" "$fresh/$name"
      done
      rm -rf "$corpus" && mv "$fresh" "$corpus"
    else
      echo "$t: minimising failed (log $log.min)"
    fi
  fi

  # 5. Coverage: the last status line of the run (or of the replay).
  local last execs files size
  last=$(grep -aE "^#[0-9]+.*cov: " "$log" 2>/dev/null | tail -1)
  [[ -n "$last" ]] || last=$(grep -aE "^#[0-9]+.*cov: " "$log.replay" | tail -1)
  execs=$(grep -aoE "stat::number_of_executed_units: [0-9]+" "$log" 2>/dev/null | grep -oE "[0-9]+$")
  files=$(find "$corpus" -type f | wc -l)
  size=$(find "$corpus" -type f -exec cat {} + | wc -c)
  printf '%-15s %s %s execs %s corpus %s files %s bytes\n' "$t" \
    "$(grep -oE 'cov: [0-9]+' <<<"$last")" "$(grep -oE 'ft: [0-9]+' <<<"$last")" "${execs:-0}" "$files" "$size"
  return "$status"
}

failed=0
running=0
pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
  running=$((running + 1))
  if ((running >= jobs)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    running=$((running - 1))
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done

if ((failed)); then
  echo "fuzz.sh: findings kept in $findings/"
  exit 1
fi
echo "fuzz.sh: no findings"
