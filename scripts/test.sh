#!/usr/bin/env bash
# All the tests: installs what is missing, builds, runs the unit and integration
# tests (which include every stage dump of the test vectors of tests/data against
# their expected outputs), then, when the full corpus is there, compares every stage
# dump of all its prints with the golden outputs. A failure of one part does not stop
# the next (nor the note that the golden check was skipped); the exit status is the
# first failure's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900 || status=$?

shared="${REVAD_SHARED_DIR:-../shared}"
# The pipeline steps whose output is checked byte for byte.
golden_steps="01,02,03,04,05,06,07,08,09,10,11,12,13"
if [ -f "$shared/tools/golden.py" ] && [ -d "$shared/fingerprints" ]; then
  # With the fast forms this CPU supports, with the AVX2 forms, and with the plain reference forms.
  for cpu in native avx2 scalar; do
    echo "golden check ($cpu forms)"
    REVAD_CPU=$cpu python3 "$shared/tools/golden.py" check --revad build/tools/revad --steps "$golden_steps" \
      --corpus "$shared/fingerprints" --golden "$shared/golden" || { rc=$?; [ "$status" != 0 ] || status=$rc; }
  done
else
  echo "full-corpus golden check skipped ($shared/tools/golden.py or $shared/fingerprints not found);" \
    "the test vectors of tests/data were checked above" >&2
fi
exit "$status"
