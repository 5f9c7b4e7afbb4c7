#!/usr/bin/env python3
"""Compares the char files of a build for any platform with the expected outputs.

  check-charfiles.py [--jobs N] [--stride N] [--corpus DIR] [--golden DIR] -- RUNNER...

RUNNER is the command that runs the revad_charfiles program of that build, with its emulator
in front when there is one (`qemu-s390x -L /usr/s390x-linux-gnu build-s390x/tests/revad_charfiles`,
`wine build-mingw/bin/revad_charfiles.exe`). The corpus prints are shared out over N runners;
each char file's sha256 is compared with that of the expected 13-charfile.bin in the manifest.
With --stride N only every N-th print, in sorted order, is run.

Exit status: 0 all equal, 1 differences or prints that could not be run, 2 usage errors.
"""
import argparse, concurrent.futures, hashlib, os, subprocess, sys, time


def load_expected(golden):
    table = {}
    with open(os.path.join(golden, 'manifest.tsv')) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            image, fname, digest = line.rstrip('\n').split('\t')
            if fname == '13-charfile.bin':
                table[image] = digest
    return table


def run(runner, paths, timeout):
    p = subprocess.run(runner, input=''.join(path + '\n' for path in paths), capture_output=True,
                       text=True, timeout=timeout)
    rows = {}
    for line in p.stdout.splitlines():
        fields = line.rstrip('\r').split('\t')
        if len(fields) == 3:
            rows[fields[0]] = (fields[1], fields[2])
    return rows, p.returncode, p.stderr.strip()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    shared = os.environ.get('REVAD_SHARED_DIR', os.path.join(here, '..', '..', 'shared'))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--corpus', default=os.path.join(shared, 'fingerprints'))
    ap.add_argument('--golden', default=os.path.join(shared, 'golden'))
    ap.add_argument('--jobs', type=int, default=4)
    ap.add_argument('--stride', type=int, default=1)
    ap.add_argument('--timeout', type=int, default=1800, help='seconds for one runner')
    ap.add_argument('runner', nargs='+')
    args = ap.parse_args()

    expected = load_expected(args.golden)
    images = sorted(expected)[::max(1, args.stride)]
    if not images:
        print('no expected char files in %s' % args.golden, file=sys.stderr)
        return 2
    paths = [os.path.abspath(os.path.join(args.corpus, image)) for image in images]
    jobs = max(1, min(args.jobs, len(paths)))
    chunks = [paths[k::jobs] for k in range(jobs)]

    start = time.monotonic()
    rows, problems = {}, []
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for got, status, stderr in pool.map(lambda c: run(args.runner, c, args.timeout), chunks):
            rows.update(got)
            if status != 0 and stderr:
                problems.append(stderr[:300])

    failures = 0
    for image, path in zip(images, paths):
        result, data = rows.get(path, ('missing', 'no output'))
        if result == 'error' or result == 'missing':
            why = data
        else:
            digest = hashlib.sha256(bytes.fromhex(data)).hexdigest()
            why = None if digest == expected[image] else 'char file differs (result %s)' % result
        if why:
            failures += 1
            if failures <= 20:
                print('%s: %s' % (image, why))
    for text in problems:
        print('runner: %s' % text)
    print('%d of %d char files as expected, %d differ or missing (%.0f s)'
          % (len(images) - failures, len(images), failures, time.monotonic() - start))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
