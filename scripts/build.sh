#!/usr/bin/env bash
# Configures and builds into build/ with warnings treated as errors.
#   scripts/build.sh          everything: libraries, tool, tests, benchmarks and the Python module
#   scripts/build.sh --tool   only the libraries and the revad program, for the demo
# Both share build/, so the tests' build reuses what the demo's compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --tool ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DREVAD_WERROR=ON \
    -DREVAD_BUILD_TESTS=OFF -DREVAD_BUILD_BENCH=OFF -DREVAD_BUILD_PYTHON=OFF >/dev/null
  cmake --build build --target revad
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DREVAD_WERROR=ON \
    -DREVAD_BUILD_TESTS=ON -DREVAD_BUILD_BENCH=ON -DREVAD_BUILD_PYTHON=ON >/dev/null
  cmake --build build
fi
