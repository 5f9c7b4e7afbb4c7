#!/usr/bin/env bash
# Builds the Debian package the way the README tells users to (scripts/package.sh),
# checks what it holds, unpacks it into a scratch prefix and builds the host programs
# of packaging/hosts/ against the unpacked files: for each library, one with CMake
# find_package and one in C with pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/ensure-packages.sh pkg-config dpkg-dev gcc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$(scripts/package.sh "$work/build" 2>"$work/package.log") || { cat "$work/package.log"; exit 1; }
echo "package: $(basename "$deb")"
dpkg-deb -I "$deb" | grep -E "Package|Version|Depends"
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
prefix="$work/root/usr"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="$prefix/lib/$multiarch"
for f in "$libdir/librevad_adi.so.0" "$libdir/librevad.so.0" "$prefix/include/revad_adi.h" "$prefix/include/revad.h" \
  "$libdir/pkgconfig/revad.pc" "$libdir/cmake/revad/revadConfig.cmake" "$prefix/bin/revad" \
  "$prefix/share/man/man1/revad.1.gz" "$prefix/share/doc/revad-adi/copyright" "$prefix/share/doc/revad-adi/changelog.gz"; do
  [ -e "$f" ] || { echo "package lacks ${f#"$work/root"}"; exit 1; }
done
gzip -t "$prefix/share/man/man1/revad.1.gz" "$prefix/share/doc/revad-adi/changelog.gz"
# Installing runs ldconfig, so that hosts find the libraries without a path of their own.
dpkg-deb -I "$deb" triggers | grep -qx "activate-noawait ldconfig" || { echo "package has no ldconfig trigger"; exit 1; }
# Installed under /usr, the .pc files give the plain folders: no include flag at all, no climbing out.
for pc in revad revad_adi; do
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs "$pc")
  case "$flags" in *..*|*-I*) echo "pkg-config $pc gives '$flags'"; exit 1 ;; esac
done

print="${REVAD_SHARED_DIR:-../shared}/fingerprints/fvc2004-db1b/101_1.pgm"
# The same print is one of the test vectors.
[ -f "$print" ] || print=tests/data/fingerprints/fvc2004-db1b/101_1.pgm
if [ ! -f "$print" ]; then
  print="$work/sample.pgm"
  LD_LIBRARY_PATH="$libdir" "$prefix/bin/revad" sample-image "$print" 2>/dev/null ||
    python3 -c "import sys,math; sys.stdout.buffer.write(b'P5\n256 288\n255\n'+bytes(int(128+100*math.sin(x/2.0+y/5.0)) for y in range(288) for x in range(256)))" >"$print"
fi

export LD_LIBRARY_PATH="$libdir" PKG_CONFIG_PATH="$libdir/pkgconfig"
# The files are unpacked, not installed: point pkg-config's /usr at the scratch copy.
pc_prefix=(--define-variable=prefix="$prefix")
for host in cmake revad-cmake; do
  cmake -S "packaging/hosts/$host" -B "$work/$host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$host" >/dev/null
done
"$work/cmake/host" "$print"
mkdir "$work/iso"
"$work/revad-cmake/host" "$work/iso" "$print" "$print" "$print" "$print" "$print"

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/c-host" packaging/hosts/c/host.c $(pkg-config "${pc_prefix[@]}" --cflags --libs revad_adi)
"$work/c-host" "$print"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$work/revad-c-host" packaging/hosts/revad-c/host.c $(pkg-config "${pc_prefix[@]}" --cflags --libs revad)
"$work/revad-c-host" "$print" | head -3
"$prefix/bin/revad" --help >/dev/null
echo "package check passed"
