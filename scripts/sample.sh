#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and the tool (nothing else), and runs the
# extractor on the embedded sample print: templates in every format and an overlay picture.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tool
scripts/build.sh --tool >/dev/null
build/tools/revad demo "${1:-revad-demo}"
