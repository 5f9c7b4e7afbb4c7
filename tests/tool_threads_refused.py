#!/usr/bin/env python3
"""The tool's commands on four jobs with thread starts refused (the shim of refuse_threads.c
preloaded, REVAD_THREADS_ALLOWED starts let through): each must finish with exactly the
outputs, files and exit code of the same command whose threads all started.

Usage: tool_threads_refused.py REVAD SHIM"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

PRINTS = sorted((pathlib.Path(__file__).resolve().parent / "data" / "fingerprints").rglob("*.pgm"))
ALLOWED = (0, 1, 2)


def run(tool, args, folder, preload=None, allowed=0):
    """Exit code, stdout and every file written under folder/out; the refusals with the shim."""
    out = folder / "out"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    if preload:
        env.update(LD_PRELOAD=str(preload), REVAD_THREADS_ALLOWED=str(allowed), REVAD_THREADS_REPORT="1")
    done = subprocess.run([str(tool)] + args, cwd=folder, env=env, capture_output=True, timeout=600)
    files = {str(p.relative_to(out)): p.read_bytes() for p in sorted(out.rglob("*")) if p.is_file()}
    refused = re.search(rb"refused thread starts: (\d+)", done.stderr)
    # A report's running time is no output to compare.
    stdout = re.sub(rb" in [0-9.]+ s\b", b"", done.stdout)
    return (done.returncode, stdout, files), int(refused.group(1)) if refused else None, done.stderr


def main():
    tool, shim = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    assert PRINTS, "no prints under tests/data/fingerprints"
    prints = [str(p) for p in PRINTS]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        # A gallery list of the prints repeated: several blocks for one search on four threads.
        (folder / "gallery.txt").write_text("\n".join(prints * 60) + "\n")
        (folder / "pairs.txt").write_text("".join(f"{a}\t{b}\n" for a in prints[:8] for b in prints))
        # Two sets of copies named as fingers and impressions, for the evaluation.
        for s in range(2):
            for i, p in enumerate(prints[s * 8:s * 8 + 8]):
                (folder / f"set{s}").mkdir(exist_ok=True)
                shutil.copy(p, folder / f"set{s}" / f"{100 + i // 2}_{i % 2 + 1}.pgm")
        commands = {
            "extract": ["extract", str(PRINTS[0].parents[1]), "-o", "out", "--format", "bin,xyt,iso,ansi",
                        "--jobs", "4", "--quiet"],
            "match": ["match", "--pairs", "pairs.txt", "--jobs", "4"],
            "identify, a worker per probe": ["identify", *prints, "--gallery", "gallery.txt", "--top", "40",
                                             "--jobs", "4"],
            "identify, one search on every worker": ["identify", prints[3], "--gallery", "gallery.txt", "--top",
                                                     "200", "--jobs", "4"],
            "evaluate": ["evaluate", "set0", "set1", "--scores", "out/scores.tsv", "--jobs", "4"],
        }
        for name, args in commands.items():
            want, _, stderr = run(tool, args, folder)
            if want[0] != 0:
                print(f"{name}: exit code {want[0]} with every thread:\n{stderr.decode(errors='replace')}")
                failures += 1
                continue
            for allowed in ALLOWED:
                got, refused, stderr = run(tool, args, folder, shim, allowed)
                if got != want:
                    print(f"{name}, {allowed} threads allowed: exit code {got[0]}, outputs differ from those "
                          f"with every thread\n{stderr.decode(errors='replace')}")
                    failures += 1
                elif not refused:
                    print(f"{name}, {allowed} threads allowed: no start refused (is the shim preloaded?)\n"
                          f"{stderr.decode(errors='replace')}")
                    failures += 1
    print(f"{len(commands)} commands, {len(ALLOWED)} limits: {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
