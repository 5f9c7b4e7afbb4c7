# Sourced by scripts/ci-fuzz.sh and scripts/fuzz-campaign.sh: the libFuzzer build
# (clang, address + undefined sanitizers) into build-fuzz/, the target list and the
# largest input of each harness. Run from the project root.

build=build-fuzz

fuzz_build() {
  scripts/setup.sh
  scripts/ensure-packages.sh clang-14 libclang-rt-14-dev llvm-14 cmake ninja-build
  local san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $san" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $san" \
    -DCMAKE_EXE_LINKER_FLAGS="$san" \
    -DREVAD_BUILD_FUZZ=ON -DREVAD_BUILD_TESTS=OFF -DREVAD_BUILD_BENCH=OFF -DREVAD_WERROR=ON >/dev/null
  cmake --build "$build" --target revad_fuzzers
}

fuzz_targets() { cat "$build/fuzz/targets.txt"; }

# Generated start inputs for every target, into $build/seeds/<target>/: the synthetic
# ones, and those made from real prints and their dumps (the full corpus when it is
# there, else the test vectors, which have the same layout).
fuzz_make_seeds() {
  local shared="${REVAD_SHARED_DIR:-../shared}"
  [ -d "$shared/fingerprints" ] || shared=tests/data
  rm -rf "$build/seeds"
  "$build/fuzz/revad_fuzz_seeds" "$build/seeds" "$shared" >/dev/null
}

# Largest input each harness reads: block maps (1152 bytes) and/or the image.
max_len() {
  case "$1" in
    pipeline) echo 73728 ;;
    fields|filters) echo 74880 ;;
    refpoint) echo 1152 ;;
    charfile) echo 256 ;;
    capi) echo 259 ;;
    template) echo 4096 ;;
    matchcharfile) echo 256 ;;
    matchtemplate|matchiso|matchansi|matchxyt) echo 8192 ;;
    matchcompare|capimatch) echo 16384 ;;
    imagefile) echo 65536 ;;
    wsq|nist) echo 32768 ;;
    fill|thin|clean) echo 8160 ;;
    extract|skeleton) echo 9312 ;;
    *) echo 100000 ;;
  esac
}

# The kept seed corpus of a target and the inputs that once broke it (both may be empty).
fuzz_corpus_files() { ls fuzz/corpus/"$1"/* 2>/dev/null || true; }
fuzz_regression_files() { ls fuzz/regressions/"$1"/* 2>/dev/null || true; }
