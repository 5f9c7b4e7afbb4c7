#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) into
# build-fuzz/ and runs each for FUZZ_SECONDS (default 30), several at a time, starting
# from its kept corpus fuzz/corpus/<target>/ and the generated seeds. Fails on any
# finding; the crashing input is left under build-fuzz/findings/<target>/ and belongs
# in fuzz/regressions/<target>/ once the fault is fixed. New corpus inputs stay in
# build-fuzz/corpus/; scripts/fuzz-campaign.sh is the one that merges them back.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh

seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-$(nproc)}"

fuzz_build
fuzz_make_seeds
rm -rf "$build/corpus" "$build/findings" "$build/logs"
mkdir -p "$build/logs"
targets=$(fuzz_targets)

run_target() {
  local t="$1" corpus="$build/corpus/$1" findings="$build/findings/$1"
  mkdir -p "$corpus" "$findings" "$build/seeds/$t"
  # Replay the known findings first: each must pass now.
  local regressions
  mapfile -t regressions < <(fuzz_regression_files "$t")
  if [ ${#regressions[@]} -gt 0 ]; then
    "$build/fuzz/fuzz_$t" -runs=0 "${regressions[@]}" >"$build/logs/$t.regressions" 2>&1 || return 1
  fi
  # A scratch copy, so that a CI run never changes the kept corpus.
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$corpus/"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$build/seeds/$t" \
    >"$build/logs/$t.log" 2>&1
}
export -f run_target max_len fuzz_regression_files
export build seconds

status=0
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target {} && echo "fuzz {}: ok" || { echo "fuzz {}: FAILED"; exit 1; }' || status=1

echo "target      executions   corpus"
for t in $targets; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" 2>/dev/null | tail -1)
  units=$(ls "$build/corpus/$t" 2>/dev/null | wc -l)
  printf '%-11s %10s   %s\n' "$t" "${runs:-?}" "$units"
done
if [ "$status" -ne 0 ]; then
  for t in $targets; do
    if ls "$build/findings/$t"/* >/dev/null 2>&1 || grep -q 'ERROR\|revad fuzz' "$build/logs/$t.log" 2>/dev/null; then
      echo "=== $t: findings in $build/findings/$t/"
      grep -m1 -A30 'ERROR\|revad fuzz\|runtime error' "$build/logs/$t.log" || tail -30 "$build/logs/$t.log" || true
    fi
  done
  exit 1
fi
