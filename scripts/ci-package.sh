#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch prefix and builds two host
# programs against the unpacked files (CMake find_package, and C with pkg-config).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/ensure-packages.sh pkg-config dpkg-dev gcc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREVAD_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DREVAD_BUILD_TESTS=OFF -DREVAD_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/build" >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)
deb=$(ls "$work"/build/revad-adi_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -I "$deb" | grep -E "Package|Version|Depends"
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
prefix="$work/root/usr"

print="${REVAD_SHARED_DIR:-../shared}/fingerprints/fvc2004-db1b/101_1.pgm"
# The same print is one of the test vectors.
[ -f "$print" ] || print=tests/data/fingerprints/fvc2004-db1b/101_1.pgm
if [ ! -f "$print" ]; then
  print="$work/sample.pgm"
  LD_LIBRARY_PATH="$prefix/lib/x86_64-linux-gnu" "$prefix/bin/revad" sample-image "$print" 2>/dev/null ||
    python3 -c "import sys,math; sys.stdout.buffer.write(b'P5\n256 288\n255\n'+bytes(int(128+100*math.sin(x/2.0+y/5.0)) for y in range(288) for x in range(256)))" >"$print"
fi

cmake -S packaging/hosts/cmake -B "$work/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
LD_LIBRARY_PATH="$prefix/lib/x86_64-linux-gnu" "$work/cmake-host/host" "$print"

export PKG_CONFIG_PATH="$prefix/lib/x86_64-linux-gnu/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/c-host" packaging/hosts/c/host.c $(pkg-config --cflags --libs revad_adi)
LD_LIBRARY_PATH="$prefix/lib/x86_64-linux-gnu" "$work/c-host" "$print"
LD_LIBRARY_PATH="$prefix/lib/x86_64-linux-gnu" "$prefix/bin/revad" --help >/dev/null
echo "package check passed"
