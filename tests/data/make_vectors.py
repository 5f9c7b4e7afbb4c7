#!/usr/bin/python3
"""Rebuilds the test vectors of tests/data (maintainers only; the tests never run it).

  make_vectors.py prints SHARED_DIR
      copies the curated real prints of PRINTS from SHARED_DIR/fingerprints, the
      expected digests of their 17 dump files from SHARED_DIR/golden/manifest.tsv
      and the full expected dumps of FULL_DUMPS.
  make_vectors.py synthetic REVAD
      draws the synthetic inputs and writes their expected outputs with the given
      `revad` program. Look at every `revad dump --png` overlay before committing:
      these outputs become the reference that every later build must reproduce.

Debian's /usr/bin/python3 with numpy.
"""
import hashlib, json, math, os, shutil, struct, subprocess, sys, tempfile, zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from check_vectors import pinned_dump_files  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 256, 288

# Chosen from the outputs of every corpus print, at least two per sensor folder:
# two cores, one core, cores from the curvature fallback, no core at all, the
# fewest and the most (50) minutiae, and every small-sensor capture.
PRINTS = [
    'fvc2000-db2b/101_4',        # fallback cores, 13 minutiae
    'fvc2000-db2b/106_7',        # two cores
    'fvc2002-db2b/102_5',        # one core and a delta
    'fvc2002-db2b/105_5',        # no core, a delta
    'fvc2002-db3b/101_5',        # no core and no delta: no reference point
    'fvc2002-db3b/105_7',        # 9 minutiae, the fewest of the FVC sets but one
    'fvc2002-db3b/110_3',        # 50 minutiae on a faint capacitive print
    'fvc2004-db1b/101_1',        # fallback cores on a small contact area
    'fvc2004-db1b/110_1',        # 50 minutiae
    'fvc2004-db2b/106_2',        # 6 minutiae, one above failing
    'fvc2004-db2b/107_4',        # fallback cores and 50 minutiae
    'fvc2004-db2b/109_8',        # no core, a delta
    'fvc2004-db3b/102_7',        # two cores, thermal sweep
    'fvc2004-db3b/107_6',        # no core, a delta
    'fvc2004-db4b/101_4',        # two cores, a delta, 50 minutiae
    'fvc2004-db4b/110_7',        # fallback cores
    'libfprint-captures/aes3500_1',
    'libfprint-captures/egis0570_1',
    'libfprint-captures/nb1010_1',
    'libfprint-captures/upektc_img_1',
    'libfprint-captures/vfs5011_1',  # swipe strip, 6 minutiae
]
# The prints the matcher tests read by name (tests/test_match.cpp: four impressions
# each of two fingers, whose scores it expects; tests/test_match_kernels.cpp: real
# templates for the fast forms), so that they run in a fresh clone as well.
MATCH_PRINTS = [
    'fvc2002-db2b/101_1', 'fvc2002-db2b/101_2', 'fvc2002-db2b/101_3', 'fvc2002-db2b/101_4',
    'fvc2002-db2b/102_1', 'fvc2002-db2b/102_2', 'fvc2002-db2b/102_3', 'fvc2002-db2b/102_4',
    'fvc2004-db1b/101_3', 'fvc2004-db3b/105_2',
]
PRINTS = sorted(PRINTS + MATCH_PRINTS)
# Prints whose every dump file is kept, for the stage tests that compare pixels.
FULL_DUMPS = ['fvc2000-db2b/106_7', 'fvc2002-db2b/102_5', 'fvc2004-db2b/109_8', 'fvc2004-db4b/101_4']

def make_prints(shared):
    out_prints = os.path.join(HERE, 'fingerprints')
    out_golden = os.path.join(HERE, 'golden')
    shutil.rmtree(out_prints, ignore_errors=True)
    shutil.rmtree(out_golden, ignore_errors=True)
    for p in PRINTS:
        dst = os.path.join(out_prints, p + '.pgm')
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(os.path.join(shared, 'fingerprints', p + '.pgm'), dst)
    wanted = {p + '.pgm' for p in PRINTS}
    rows = []
    with open(os.path.join(shared, 'golden', 'manifest.tsv')) as f:
        for line in f:
            if not line.startswith('#') and line.split('\t')[0] in wanted:
                rows.append(line.rstrip('\n'))
    if len(rows) != 17 * len(PRINTS):
        sys.exit('expected %d manifest rows, found %d' % (17 * len(PRINTS), len(rows)))
    os.makedirs(out_golden)
    with open(os.path.join(out_golden, 'manifest.tsv'), 'w') as f:
        f.write('# image\tdump file\tsha256 of the canonical content (see tests/check_vectors.py)\n')
        f.write('\n'.join(rows) + '\n')
    for p in FULL_DUMPS:
        shutil.copytree(os.path.join(shared, 'golden', 'dumps', p), os.path.join(out_golden, 'dumps', p))


def read_png_grey(path):
    """An 8-bit grey, non-interlaced PNG (what `revad demo` writes)."""
    data = open(path, 'rb').read()
    pos, idat, width = 8, b'', 0
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', body[:10])
            assert depth == 8 and colour == 0, 'not 8-bit grey'
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(width)
    for y in range(height):
        f, line = raw[y * (width + 1)], bytearray(raw[y * (width + 1) + 1:(y + 1) * (width + 1)])
        for x in range(width):
            a = line[x - 1] if x else 0
            b, c = prev[x], prev[x - 1] if x else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return np.frombuffer(b''.join(rows), np.uint8).reshape(height, width)


def stripes(period, angle_deg):
    """Dark sinusoidal ridges of the given period (pixels) across the direction angle_deg."""
    y, x = np.mgrid[0:H, 0:W]
    t = x * math.cos(math.radians(angle_deg)) + y * math.sin(math.radians(angle_deg))
    return np.round(128 + 100 * np.cos(2 * math.pi * t / period)).astype(np.uint8)


def synthetic_inputs(revad):
    tmp = tempfile.mkdtemp()
    subprocess.run([revad, 'demo', tmp], check=True, stdout=subprocess.DEVNULL)
    sample = read_png_grey(os.path.join(tmp, 'sample.png'))
    shutil.rmtree(tmp)
    background = int(sample[0, 0])
    # The print moved up and to the left: its area runs into two image edges.
    border = np.full_like(sample, background)
    border[:H - 70, :W - 90] = sample[70:, 90:]
    out = {'sample': sample, 'sample-at-border': border,
           'blank-white': np.full((H, W), 255, np.uint8), 'blank-black': np.zeros((H, W), np.uint8),
           'noise': np.random.default_rng(1).integers(0, 256, (H, W), dtype=np.uint8)}
    # Every period from the finest the filters resolve to well past the coarsest class,
    # each in another direction.
    for k, period in enumerate([4, 5, 6, 7, 8, 9, 10, 12, 16]):
        out['stripes-%02d' % period] = stripes(period, 22.5 * k + 10)
    return out


def canonical(path):
    name = os.path.basename(path)
    data = open(path, 'rb').read()
    if name.endswith('.pgm'):
        parts = data.split(maxsplit=4)
        w, h, mx = int(parts[1]), int(parts[2]), int(parts[3])
        return b'%d %d %d\n' % (w, h, mx) + data[len(data) - w * h:]
    if name.endswith('.json'):
        return json.dumps(json.loads(data), sort_keys=True, separators=(',', ':')).encode()
    return data


def make_synthetic(revad):
    out = os.path.join(HERE, 'synthetic')
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    rows = []
    for name, pixels in sorted(synthetic_inputs(revad).items()):
        path = os.path.join(out, name + '.pgm')
        with open(path, 'wb') as f:
            f.write(b'P5\n%d %d\n255\n' % (W, H) + pixels.tobytes())
        dump = tempfile.mkdtemp()
        subprocess.run([revad, 'dump', path, dump], check=True, stdout=subprocess.DEVNULL)
        for fname in pinned_dump_files(revad):
            rows.append('%s.pgm\t%s\t%s' % (name, fname, hashlib.sha256(canonical(os.path.join(dump, fname))).hexdigest()))
        shutil.copyfile(os.path.join(dump, '13-charfile.bin'), os.path.join(out, name + '.bin'))
        shutil.rmtree(dump)
    with open(os.path.join(out, 'manifest.tsv'), 'w') as f:
        f.write('# image\tdump file\tsha256 of the canonical content (see tests/check_vectors.py)\n')
        f.write('\n'.join(rows) + '\n')


if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[1] not in ('prints', 'synthetic'):
        sys.exit(__doc__)
    (make_prints if sys.argv[1] == 'prints' else make_synthetic)(sys.argv[2])
