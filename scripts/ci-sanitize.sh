#!/usr/bin/env bash
# Builds the library, the tool and every test with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs the tests there. Any
# sanitizer report aborts the process, so undefined behaviour fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREVAD_WERROR=ON -DREVAD_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" >/dev/null
cmake --build build-asan

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Instrumented code is slow: every 10th corpus print is enough to find memory and UB faults.
REVAD_CORPUS_STRIDE="${REVAD_CORPUS_STRIDE:-10}" ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 900
