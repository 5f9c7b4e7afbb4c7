#!/usr/bin/env python3
"""Helpers of scripts/ci-browser.sh, standard library only.

instrument PAGE OUT   copy PAGE with a script that records errors and checks every
                      image and chart, and writes its findings into the page
verify PNG LOG DOM    fail unless the screenshot shows something, the console log
                      has no message and the instrumented page found no fault
shifted PGM DIR       write moved copies of a print as more impressions (a set
                      for when the shared prints are not there)
"""
import json
import re
import struct
import sys
import zlib

CHECKER = """<script>
window.__faults = [];
window.addEventListener('error', function (e) {
  var t = e.target && e.target.tagName ? ' (' + e.target.tagName + ')' : '';
  window.__faults.push('error: ' + (e.message || 'resource failed to load') + t);
}, true);
var __consoleError = console.error;
console.error = function () {
  window.__faults.push('console.error: ' + Array.prototype.join.call(arguments, ' '));
  __consoleError.apply(console, arguments);
};
window.addEventListener('load', function () {
  var faults = window.__faults.slice();
  var images = document.querySelectorAll('img'), charts = document.querySelectorAll('svg');
  images.forEach(function (i) {
    if (!i.complete || i.naturalWidth === 0) faults.push('image not decoded: ' + i.alt);
  });
  charts.forEach(function (s) {
    var r = s.getBoundingClientRect();
    if (r.width < 100 || r.height < 100) faults.push('chart not laid out: ' + s.textContent.slice(0, 40));
    if (s.querySelectorAll('text').length < 5) faults.push('chart without labels');
  });
  var p = document.createElement('pre');
  p.id = 'render-check';
  p.textContent = JSON.stringify({images: images.length, charts: charts.length, faults: faults});
  document.body.appendChild(p);
});
</script>
"""


def instrument(page, out):
    html = open(page, encoding="utf-8").read()
    at = html.index("<head>") + len("<head>")
    open(out, "w", encoding="utf-8").write(html[:at] + "\n" + CHECKER + html[at:])


def png_pixels(path):
    """Width, height, channels and the unfiltered rows of an 8-bit PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or interlace != 0 or colour not in (2, 6):
                raise SystemExit(f"{path}: unexpected PNG kind (depth {depth}, colour {colour})")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def verify(png, log, dom):
    faults = []
    width, height, channels, rows = png_pixels(png)
    colours, inked, total = set(), 0, 0
    for row in rows[::4]:
        for x in range(0, width * channels, channels * 4):
            px = row[x:x + 3]
            colours.add(px)
            inked += px != b"\xff\xff\xff"
            total += 1
    if inked < total * 0.03 or len(colours) < 64:
        faults.append(f"{png}: looks blank ({len(colours)} colours, {100 * inked / total:.1f} % not white)")
    console = [l for l in open(log, encoding="utf-8", errors="replace") if "CONSOLE" in l]
    faults += [f"{log}: {l.strip()}" for l in console]
    m = re.search(r'<pre id="render-check">(.*?)</pre>', open(dom, encoding="utf-8").read(), re.S)
    if not m:
        faults.append(f"{dom}: the page's own check did not run")
    else:
        found = json.loads(m.group(1).replace("&quot;", '"').replace("&amp;", "&").replace("&lt;", "<")
                           .replace("&gt;", ">"))
        if found["images"] == 0 or found["charts"] < 2:
            faults.append(f"{dom}: {found['images']} images and {found['charts']} charts")
        faults += [f"{dom}: {f}" for f in found["faults"]]
    for f in faults:
        print(f, file=sys.stderr)
    if faults:
        raise SystemExit(1)
    print(f"{png}: {width} x {height}, {len(colours)} colours; page renders without errors")


def shifted(pgm, folder):
    data = open(pgm, "rb").read()
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    w, h = int(header.group(1)), int(header.group(2))
    pixels = data[header.end():]
    for k, (dx, dy) in enumerate([(6, 4), (-5, 3), (3, -6)], start=2):
        out = bytearray(b"\xff" * (w * h))
        for y in range(h):
            for x in range(w):
                sx, sy = x - dx, y - dy
                if 0 <= sx < w and 0 <= sy < h:
                    out[y * w + x] = pixels[sy * w + sx]
        open(f"{folder}/1_{k}.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + bytes(out))
    # A second finger: the print upside down.
    open(f"{folder}/2_1.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + pixels[::-1])


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"instrument": instrument, "verify": verify, "shifted": shifted}[command](*args)
