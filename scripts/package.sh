#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [BUILD_DIR] (default build-deb/).
# Installs under /usr with Debian's multiarch library folder; prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2
scripts/ensure-packages.sh dpkg-dev >&2
build="${1:-build-deb}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREVAD_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DREVAD_BUILD_TESTS=OFF -DREVAD_BUILD_BENCH=OFF -DREVAD_BUILD_PYTHON=OFF >&2
cmake --build "$build" >&2
rm -f "$build"/revad-adi_*.deb
(cd "$build" && cpack -G DEB >&2)
(cd "$build" && ls "$PWD"/revad-adi_*.deb)
