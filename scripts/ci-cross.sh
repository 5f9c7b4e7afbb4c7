#!/usr/bin/env bash
# Cross builds for other processors and for Windows, each checked where it would run: under
# qemu-user (64-bit ARM, big-endian IBM Z, 32-bit ARM) and wine (the DLL). For each target: build
# the libraries, the core unit tests and the char file runner with -Werror, run the unit tests,
# then compare the char file of every corpus print with the expected outputs.
#   scripts/ci-cross.sh [TARGET...]      targets: aarch64-linux-gnu s390x-linux-gnu
#                                         arm-linux-gnueabihf x86_64-w64-mingw32 (default: all)
# CROSS_STRIDE_<target> (e.g. CROSS_STRIDE_x86_64_w64_mingw32=5) checks every n-th print only.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(aarch64-linux-gnu s390x-linux-gnu arm-linux-gnueabihf x86_64-w64-mingw32)

packages=(cmake ninja-build python3 libgtest-dev binutils)
for t in "${targets[@]}"; do
  case "$t" in
    x86_64-w64-mingw32) packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64) ;;
    *) packages+=("g++-$t" qemu-user) ;;
  esac
done
scripts/ensure-packages.sh "${packages[@]}"

shared="${REVAD_SHARED_DIR:-../shared}"
jobs="${CROSS_JOBS:-6}"
have_corpus=0
if [ -f "$shared/golden/manifest.tsv" ] && [ -d "$shared/fingerprints" ]; then
  have_corpus=1
  shared=$(cd "$shared" && pwd)  # the tests run in their build folders
fi

# Wine in a throwaway prefix, quiet, with no display; a stuck run is stopped, not waited for.
wine_dir=""
cleanup() {
  if [ -n "$wine_dir" ]; then
    WINEPREFIX="$wine_dir" wineserver -k 2>/dev/null || true
    rm -rf "$wine_dir"
  fi
}
trap cleanup EXIT

for t in "${targets[@]}"; do
  build="build-cross/$t"
  echo "== $t"
  start=$SECONDS
  cmake -S . -B "$build" -G Ninja --toolchain "cmake/toolchains/$t.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DREVAD_WERROR=ON -DREVAD_BUILD_TOOLS=OFF -DREVAD_BUILD_BENCH=OFF -DREVAD_BUILD_PYTHON=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "built in $((SECONDS - start)) s"

  case "$t" in
    x86_64-w64-mingw32)
      bin="$build/bin"
      # The DLL's export table holds exactly the one undecorated name.
      exports=$(x86_64-w64-mingw32-objdump -p "$bin/revad_adi.dll" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NR > 1 && NF { print $NF }')
      if [ "$exports" != "QF_GenChar" ]; then
        echo "revad_adi.dll exports: ${exports:-nothing}; expected only QF_GenChar" >&2
        exit 1
      fi
      # Our attach routine, not the runtime's empty default from dllmain.c.
      owner=$(x86_64-w64-mingw32-objdump -t "$bin/revad_adi.dll" | awk '/scl 103/ { file = $NF } / DllMain$/ { print file }')
      case "$owner" in
        "" | dllmain.c) echo "revad_adi.dll has no DllMain of its own" >&2; exit 1 ;;
      esac
      # The GCC runtimes are linked in: a host needs no DLL but the system's.
      deps=$(x86_64-w64-mingw32-objdump -p "$bin/revad_adi.dll" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' ')
      if [ "$deps" != "KERNEL32.dll msvcrt.dll " ]; then
        echo "revad_adi.dll needs: $deps" >&2
        exit 1
      fi
      [ -f "$build/revad_adi.lib" ] || { echo "no import library revad_adi.lib" >&2; exit 1; }
      # revad.dll exports the functions of revad.h, each listed in cmake/revad.def, and nothing else.
      api=$(grep '^REVAD_API' include/revad.h | grep -o 'revad_[a-z0-9_]*(' | tr -d '(' | sort -u | tr '\n' ' ')
      def=$(awk 'NR > 2 && NF { print $1 }' cmake/revad.def | sort | tr '\n' ' ')
      exports=$(x86_64-w64-mingw32-objdump -p "$bin/revad.dll" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NR > 1 && NF { print $NF }' | sort | tr '\n' ' ')
      if [ "$api" != "$def" ] || [ "$exports" != "$def" ]; then
        printf 'revad.h declares: %s\ncmake/revad.def lists: %s\nrevad.dll exports: %s\n' "$api" "$def" "$exports" >&2
        exit 1
      fi
      [ -f "$build/revad.lib" ] || { echo "no import library revad.lib" >&2; exit 1; }
      wine_dir=$(mktemp -d)
      export WINEPREFIX="$wine_dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
      timeout 300 wineboot -i >/dev/null 2>&1 || true
      runner=(timeout 1800 wine "$bin/revad_charfiles.exe")
      ;;
    *)
      runner=(timeout 1800 "qemu-${t%%-*}" -L "/usr/$t" "$build/tests/revad_charfiles")
      ;;
  esac

  start=$SECONDS
  # Under wine a test process now and then dies at start-up with no output at all (seen once in
  # a loaded run, and never again alone); such a test gets one more try. Every other run of the
  # tests, native and under qemu, has none.
  repeat=()
  [ "$t" != x86_64-w64-mingw32 ] || repeat=(--repeat until-pass:2)
  # The corpus-wide unit tests take every 5th print: the char file check below covers them all.
  REVAD_SHARED_DIR="$shared" REVAD_CORPUS_STRIDE="${REVAD_CORPUS_STRIDE:-5}" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 "${repeat[@]}"
  echo "unit tests in $((SECONDS - start)) s"

  if [ "$have_corpus" = 1 ]; then
    stride_var="CROSS_STRIDE_${t//-/_}"
    # On x86-64 hosts with the fast forms the CPU has, and with the plain forms.
    cpus=(native)
    [ "$t" = x86_64-w64-mingw32 ] && cpus=(native scalar)
    for cpu in "${cpus[@]}"; do
      echo "char files ($cpu forms)"
      REVAD_CPU=$cpu python3 scripts/check-charfiles.py --jobs "$jobs" --stride "${!stride_var:-1}" \
        --corpus "$shared/fingerprints" --golden "$shared/golden" -- "${runner[@]}"
    done
  else
    echo "char file check skipped: $shared/golden/manifest.tsv or $shared/fingerprints not found" >&2
  fi
done
