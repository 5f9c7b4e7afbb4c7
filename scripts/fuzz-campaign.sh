#!/usr/bin/env bash
# A long fuzz campaign that grows the kept corpora:
#   scripts/fuzz-campaign.sh SECONDS_PER_TARGET [TARGET...]
# Runs each target (all of them by default; FUZZ_JOBS at a time, default 2) for the given
# time, starting from fuzz/corpus/<target>/ and the generated seeds, then merges all of
# it back with libFuzzer's -merge=1 into a minimal fuzz/corpus/<target>/: the smallest
# inputs that keep every covered edge. (Merging on hit counts as well would keep hundreds
# of full-size images; a run regains those in seconds.) SECONDS_PER_TARGET 0 only merges: that is how
# a new target gets its first corpus from the seeds. Findings are left under
# build-fuzz/findings/<target>/; the table at the end (also build-fuzz/campaign/summary.tsv)
# is what fuzz/README.md records. Review and commit the changed corpora yourself.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/fuzz-common.sh

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz-campaign.sh SECONDS_PER_TARGET [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
jobs="${FUZZ_JOBS:-2}"

fuzz_build
fuzz_make_seeds
campaign="$build/campaign"
rm -rf "$campaign"
mkdir -p "$campaign/logs"
targets="${*:-$(fuzz_targets)}"
for t in $targets; do
  grep -qx "$t" "$build/fuzz/targets.txt" || { echo "no fuzz target named $t" >&2; exit 2; }
done

campaign_target() {
  local t="$1" work="$campaign/$1" merged="$campaign/$1.merged" findings="$build/findings/$1"
  local log="$campaign/logs/$t.log" before runs=0 found
  rm -rf "$findings"
  mkdir -p "$work" "$merged" "$findings" "$build/seeds/$t"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$work/"
  before=$(ls "$work" | wc -l)
  : >"$log"
  if [ "$seconds" -gt 0 ]; then
    # A finding ends the run early; what was found up to then is still merged.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=25 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$build/seeds/$t" \
      >"$log" 2>&1 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  fi
  "$build/fuzz/fuzz_$t" -merge=1 -use_counters=0 -max_len="$(max_len "$t")" -timeout=25 -rss_limit_mb=2048 \
    "$merged" "$work" "$build/seeds/$t" >"$campaign/logs/$t.merge" 2>&1
  rm -rf "fuzz/corpus/$t"
  mkdir -p "fuzz/corpus/$t"
  cp "$merged"/* "fuzz/corpus/$t/" 2>/dev/null || true
  found=$(ls "$findings" | wc -l)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$t" "$seconds" "${runs:-0}" "$before" "$(ls "fuzz/corpus/$t" | wc -l)" "$found" \
    >"$campaign/$t.summary"
  echo "campaign $t: done"
}
export -f campaign_target max_len
export build campaign seconds

printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'campaign_target {}'

{
  printf 'target\tseconds\texecutions\tcorpus before\tcorpus after\tfindings\n'
  for t in $targets; do cat "$campaign/$t.summary"; done
} >"$campaign/summary.tsv"
awk -F'\t' '{ printf "%-10s %8s %12s %14s %13s %9s\n", $1, $2, $3, $4, $5, $6 }' "$campaign/summary.tsv"
du -sh fuzz/corpus
if ls "$build"/findings/*/* >/dev/null 2>&1; then
  echo "findings under $build/findings/: see the logs in $campaign/logs/" >&2
  exit 1
fi
