#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
"$(dirname "$0")/ensure-packages.sh" cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev python3 binutils \
  libstb-dev libtiff-dev libcli11-dev nlohmann-json3-dev pybind11-dev python3-dev python3-numpy python3-pytest python3-setuptools \
  python3-pip python3-venv python3-dask python3-distributed python3-pandas
