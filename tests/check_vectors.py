#!/usr/bin/env python3
"""Runs `revad dump` on every test vector of tests/data and compares each dump file
the vectors pin with its expected digest; `revad dump --list` names the files.

  check_vectors.py REVAD [DATA_DIR]

Each manifest (golden/manifest.tsv for the prints under fingerprints/, synthetic/
manifest.tsv for the inputs beside it) lists, per input, the sha256 of the canonical
content of every dump file: for a PGM its width, height, maxval and pixels, for JSON
the value with sorted keys, for the character file its 256 bytes. Where a full expected
file is kept, a difference is shown down to the first pixels or bytes. REVAD_CPU in
the environment chooses the instruction-set level of the run.

Plain Python 3. Exit status: 0 all equal, 1 differences, 2 missing or broken data.
"""
import concurrent.futures, hashlib, json, os, subprocess, sys, tempfile


def pinned_dump_files(revad):
    """The dump files the vectors pin, from `revad dump --list`: every output of a step but the
    minutiae lists, the detector's working notes. The input (step 0) is the vector itself."""
    p = subprocess.run([revad, 'dump', '--list'], capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError('revad dump --list exited %d: %s' % (p.returncode, p.stderr.strip()[:300]))
    files = []
    for line in p.stdout.splitlines():
        name, kind, step = line.split('\t')
        if int(step) > 0 and kind != 'minutiae lists':
            files.append(name)
    return files


def read_pgm(data):
    """Width, height, maxval and pixels of a binary PGM (comments allowed)."""
    fields, i = [], 0
    while len(fields) < 4:
        while i < len(data) and data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            while i < len(data) and data[i:i + 1] != b'\n':
                i += 1
            continue
        j = i
        while j < len(data) and not data[j:j + 1].isspace():
            j += 1
        if i == j:
            raise ValueError('short header')
        fields.append(data[i:j])
        i = j
    if fields[0] != b'P5':
        raise ValueError('not a binary PGM')
    w, h, mx = int(fields[1]), int(fields[2]), int(fields[3])
    pixels = data[i + 1:i + 1 + w * h]
    if len(pixels) != w * h:
        raise ValueError('truncated')
    return w, h, mx, pixels


def canonical(name, data):
    if name.endswith('.pgm'):
        w, h, mx, pixels = read_pgm(data)
        return b'%d %d %d\n' % (w, h, mx) + pixels
    if name.endswith('.json'):
        return json.dumps(json.loads(data), sort_keys=True, separators=(',', ':')).encode()
    return data


def describe(name, got, want):
    """Where two versions of one dump file differ."""
    if name.endswith('.pgm'):
        wa, ha, ma, pa = read_pgm(got)
        wb, hb, mb, pb = read_pgm(want)
        if (wa, ha, ma) != (wb, hb, mb):
            return 'header %dx%d/%d, expected %dx%d/%d' % (wa, ha, ma, wb, hb, mb)
        diffs = [k for k in range(len(pa)) if pa[k] != pb[k]]
        first = ', '.join('(x=%d,y=%d) %d, expected %d' % (k % wa, k // wa, pa[k], pb[k]) for k in diffs[:5])
        return '%d of %d values differ; first %s' % (len(diffs), len(pa), first)
    if name.endswith('.json'):
        return 'got %s, expected %s' % (canonical(name, got).decode(), canonical(name, want).decode())
    diffs = [k for k in range(min(len(got), len(want))) if got[k] != want[k]]
    first = ', '.join('byte %d: 0x%02x, expected 0x%02x' % (k, got[k], want[k]) for k in diffs[:5])
    return '%d bytes differ (sizes %d/%d); first %s' % (len(diffs), len(got), len(want), first)


def load_manifest(path):
    table = {}
    with open(path) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            image, name, digest = line.rstrip('\n').split('\t')
            table.setdefault(image, {})[name] = digest
    return table


def vector_sets(data):
    """(input folder, manifest, folder of full expected dumps or None, expected char file of an input or None)."""
    golden = os.path.join(data, 'golden')
    synthetic = os.path.join(data, 'synthetic')
    return [
        (os.path.join(data, 'fingerprints'), os.path.join(golden, 'manifest.tsv'),
         lambda image, name: os.path.join(golden, 'dumps', image[:-4], name)),
        (synthetic, os.path.join(synthetic, 'manifest.tsv'),
         lambda image, name: os.path.join(synthetic, image[:-4] + '.bin') if name == '13-charfile.bin' else None),
    ]


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    revad = sys.argv[1]
    data = sys.argv[2] if len(sys.argv) == 3 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'data')
    try:
        dump_files = pinned_dump_files(revad)
    except (OSError, RuntimeError, ValueError) as e:
        print('%s: %s' % (revad, e), file=sys.stderr)
        return 2
    jobs, problems = [], []
    for folder, manifest, expected_file in vector_sets(data):
        if not os.path.isfile(manifest):
            problems.append('%s: missing' % manifest)
            continue
        table = load_manifest(manifest)
        on_disk = sorted(os.path.relpath(os.path.join(d, f), folder)
                         for d, _, files in os.walk(folder) for f in files if f.endswith('.pgm'))
        # An input without expected outputs, or expected outputs without their input, is a broken vector.
        for image in sorted(set(on_disk) ^ set(table)):
            problems.append('%s: %s' % (os.path.join(folder, image),
                                        'no expected outputs' if image in on_disk else 'input missing'))
        for image in sorted(set(on_disk) & set(table)):
            if sorted(table[image]) != sorted(dump_files):
                problems.append('%s: the manifest does not list the %d dump files' % (image, len(dump_files)))
            jobs.append((folder, image, table[image], expected_file))
    if problems:
        print('\n'.join(problems), file=sys.stderr)
        return 2

    tmp = tempfile.TemporaryDirectory(prefix='revad-vectors-')

    def run(job):
        folder, image, digests, expected_file = job
        out = os.path.join(tmp.name, folder.replace('/', '_'), image.replace('/', '__'))
        os.makedirs(out)
        p = subprocess.run([revad, 'dump', os.path.join(folder, image), out], capture_output=True, text=True)
        if p.returncode != 0:
            return image, ['revad dump exited %d: %s' % (p.returncode, p.stderr.strip()[:300])]
        bad = []
        for name in dump_files:
            path = os.path.join(out, name)
            if not os.path.exists(path):
                bad.append('%s: missing' % name)
                continue
            got = open(path, 'rb').read()
            if hashlib.sha256(canonical(name, got)).hexdigest() == digests[name]:
                continue
            full = expected_file(image, name)
            detail = describe(name, got, open(full, 'rb').read()) if full and os.path.exists(full) else 'digest differs'
            bad.append('%s: %s' % (name, detail))
        return image, bad

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for image, bad in pool.map(run, jobs):
            if bad:
                failed += 1
                # A difference in an early step carries into the later ones: the first is the one to mend.
                print('%s: %s%s' % (image, bad[0], ' (and %d later files)' % (len(bad) - 1) if len(bad) > 1 else ''))
    tmp.cleanup()
    level = os.environ.get('REVAD_CPU', 'native')
    print('%d vectors (%s forms): %d passed, %d failed' % (len(jobs), level, len(jobs) - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
