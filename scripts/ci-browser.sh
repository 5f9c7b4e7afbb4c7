#!/usr/bin/env bash
# CI: the HTML reports in a real browser. Writes an evaluation report and an
# extraction report, has headless Chromium render each, and fails when a page
# logs a console error, an image or chart does not render, or the screenshot
# is blank. Screenshots and pages are left in build/ci-browser/ to look at.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/ensure-packages.sh chromium
scripts/build.sh

shared="${REVAD_SHARED_DIR:-../shared}"
out=build/ci-browser
rm -rf "$out"
mkdir -p "$out"

if [ -d "$shared/fingerprints/fvc2000-db2b" ] && [ -d "$shared/fingerprints/fvc2004-db1b" ]; then
  sets=("$shared/fingerprints/fvc2000-db2b" "$shared/fingerprints/fvc2004-db1b")
else
  # Without the shared prints: a small set of the embedded sample print, some moved.
  echo "shared prints not found at $shared: using the embedded sample print" >&2
  mkdir -p "$out/sample-set"
  build/tools/revad sample-image "$out/sample-set/1_1.pgm"
  python3 scripts/lib/browser_check.py shifted "$out/sample-set/1_1.pgm" "$out/sample-set"
  sets=("$out/sample-set")
fi

build/tools/revad evaluate "${sets[@]}" --report "$out/evaluation.html" --scores "$out/scores.tsv" >"$out/evaluate.txt"
build/tools/revad extract "${sets[0]}" -o "$out/extract" --report "$out/extraction.html" >"$out/extract.txt"

render() {  # render NAME: screenshot, console log and the page as the browser built it
  local name=$1 page
  page="$(realpath "$out/$name.html")"
  python3 scripts/lib/browser_check.py instrument "$page" "$out/$name.checked.html"
  local flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --hide-scrollbars --virtual-time-budget=15000)
  rm -rf "$out/profile"
  timeout 180 chromium "${flags[@]}" --user-data-dir="$out/profile" --window-size=1400,2600 \
    --screenshot="$out/$name.png" --enable-logging=stderr --v=0 "file://$page" 2>"$out/$name.console.log" >/dev/null
  rm -rf "$out/profile"
  timeout 180 chromium "${flags[@]}" --user-data-dir="$out/profile" --window-size=1400,2600 \
    --dump-dom "file://$(realpath "$out/$name.checked.html")" >"$out/$name.dom.html" 2>/dev/null
  rm -rf "$out/profile"
  python3 scripts/lib/browser_check.py verify "$out/$name.png" "$out/$name.console.log" "$out/$name.dom.html"
}

render evaluation
render extraction
echo "reports render: screenshots in $out/"
