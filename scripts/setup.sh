#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/setup.sh          everything: the libraries, the tool, tests, benchmarks, Python module and Dask
#   scripts/setup.sh --tool   only what the libraries and the revad program need (the demo)
set -euo pipefail
tool=(cmake ninja-build g++ binutils libstb-dev libtiff-dev libcli11-dev nlohmann-json3-dev)
if [ "${1:-}" = --tool ]; then
  exec "$(dirname "$0")/ensure-packages.sh" "${tool[@]}"
fi
"$(dirname "$0")/ensure-packages.sh" "${tool[@]}" libgtest-dev libgmock-dev libbenchmark-dev python3 \
  pybind11-dev python3-dev python3-numpy python3-pytest python3-setuptools \
  python3-pip python3-venv python3-dask python3-distributed python3-pandas python3-pil
