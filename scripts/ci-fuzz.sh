#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address + undefined sanitizers) into
# build-fuzz/ and runs each for FUZZ_SECONDS (default 30), several at a time.
# Fails on any finding; the crashing input is left under build-fuzz/findings/<target>/
# and belongs in fuzz/regressions/<target>/ once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/ensure-packages.sh clang-14 libclang-rt-14-dev llvm-14 cmake ninja-build

seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-$(nproc)}"
shared="${REVAD_SHARED_DIR:-../shared}"
build=build-fuzz
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $san" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $san" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" \
  -DREVAD_BUILD_FUZZ=ON -DREVAD_BUILD_TESTS=OFF -DREVAD_BUILD_BENCH=OFF -DREVAD_WERROR=ON >/dev/null
cmake --build "$build" --target revad_fuzzers

rm -rf "$build/seeds" "$build/findings" "$build/logs"
mkdir -p "$build/logs"
if [ -d "$shared/fingerprints" ]; then
  "$build/fuzz/revad_fuzz_seeds" "$build/seeds" "$shared"
else
  echo "shared data not found at $shared: synthetic seeds only" >&2
  "$build/fuzz/revad_fuzz_seeds" "$build/seeds"
fi

targets=$(cat "$build/fuzz/targets.txt")

# Largest input each harness reads: block maps (1152 bytes) and/or the image.
max_len() {
  case "$1" in
    pipeline) echo 73728 ;;
    fields|filters) echo 74880 ;;
    refpoint) echo 1152 ;;
    charfile) echo 256 ;;
    template) echo 4096 ;;
    matchcharfile) echo 256 ;;
    matchtemplate|matchiso|matchansi|matchxyt) echo 8192 ;;
    matchcompare) echo 16384 ;;
    imagefile) echo 65536 ;;
    fill|thin|clean) echo 8160 ;;
    extract|skeleton) echo 9312 ;;
    *) echo 100000 ;;
  esac
}

run_target() {
  local t="$1" corpus="$build/corpus/$1" findings="$build/findings/$1"
  mkdir -p "$corpus" "$findings" "$build/seeds/$t"
  # Replay the known findings first: each must pass now.
  local regressions=()
  [ -d "fuzz/regressions/$t" ] && regressions=(fuzz/regressions/"$t"/*)
  if [ ${#regressions[@]} -gt 0 ] && [ -e "${regressions[0]}" ]; then
    "$build/fuzz/fuzz_$t" -runs=0 "${regressions[@]}" >"$build/logs/$t.regressions" 2>&1 || return 1
  fi
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$build/seeds/$t" \
    >"$build/logs/$t.log" 2>&1
}
export -f run_target max_len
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
