#!/usr/bin/env bash
# Valgrind memcheck of the whole pipeline: `revad dump` on a few real prints of
# different sensors and on the embedded sample, and a librevad host on the same
# prints. Any invalid or uninitialised read, or a definite leak, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/ensure-packages.sh valgrind

build=build-valgrind
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREVAD_WERROR=ON \
  -DREVAD_BUILD_TESTS=OFF -DREVAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target revad librevad

shared="${REVAD_SHARED_DIR:-../shared}"
# Without the full corpus, the test vectors' prints (same folders, fewer prints).
[ -d "$shared/fingerprints" ] || shared=tests/data
prints=()
if [ -d "$shared/fingerprints" ]; then
  # The first print of three different sensors.
  while IFS= read -r p; do prints+=("$p"); done < <(
    for db in $(ls "$shared/fingerprints" | sort); do
      [ -d "$shared/fingerprints/$db" ] || continue
      ls "$shared/fingerprints/$db"/*.pgm 2>/dev/null | sort | head -1
    done | awk 'NR % 2 == 1' | head -3)
else
  echo "no prints found under $shared/fingerprints: sample print only" >&2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
vg=(valgrind --tool=memcheck --error-exitcode=1 --track-origins=yes --leak-check=full
    --errors-for-leak-kinds=definite --quiet)
status=0
for p in "${prints[@]}"; do
  name=$(basename "$(dirname "$p")")-$(basename "$p" .pgm)
  if "${vg[@]}" "$build/tools/revad" dump "$p" "$out/$name"; then echo "memcheck $name: clean"
  else echo "memcheck $name: FAILED"; status=1; fi
done
if "${vg[@]}" "$build/tools/revad" sample "$out/sample" >/dev/null; then echo "memcheck sample: clean"
else echo "memcheck sample: FAILED"; status=1; fi
# librevad through a C host: an extractor's whole life, decoding and an export.
"$build/tools/revad" sample-image "$out/sample.pgm" >/dev/null
cc -std=c99 -Iinclude -o "$out/revad-c-host" packaging/hosts/revad-c/host.c -L"$build" -lrevad -Wl,-rpath,"$PWD/$build"
if "${vg[@]}" --leak-check=full --errors-for-leak-kinds=all "$out/revad-c-host" "$out/sample.pgm" "${prints[@]}" >/dev/null
then echo "memcheck librevad host: clean"
else echo "memcheck librevad host: FAILED"; status=1; fi
# The WSQ decoder, on the vector of odd width and height.
wsq=tests/data/wsq/fvc2000-db2b_102_1_pad301x363_r225.wsq
if "${vg[@]}" "$build/tools/revad" convert "$wsq" "$out/wsq.pgm"; then echo "memcheck wsq: clean"
else echo "memcheck wsq: FAILED"; status=1; fi
echo "valgrind: $(( ${#prints[@]} + 3 )) runs"
exit "$status"
