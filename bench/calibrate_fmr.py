#!/usr/bin/env python3
"""Thresholds for target false-match rates, chosen leave-one-set-out.

Extracts every print of the corpus sets in all four template formats, scores
every impostor pair (different fingers in one set, and any two prints of
different sets), then for each set left out chooses on the other sets'
impostor scores the lowest threshold whose false-match rate is at most the
target, and measures the rate on the pairs that involve the set left out.

    bench/calibrate_fmr.py REVAD CORPUS WORKDIR [--jobs N]

Prints the per-set held-out rates and the table to ship (the highest of the
leave-one-out thresholds for each format and target).
"""
import argparse
import bisect
import collections
import os
import subprocess
import sys

FORMATS = ["bin", "iso", "ansi", "xyt"]
# Finger ids are not shared between sets, but these two are one finger: 37 of
# their 64 cross pairs score 280 to 1308, where no other pair of different
# fingers passes 700. Counted as impostors they would set the 1e-4 and 1e-5
# thresholds on a mislabelled genuine finger.
SAME_FINGER = {("fvc2002-db3b", "108"), ("fvc2004-db3b", "102")}
TARGETS = [1e-3, 1e-4, 1e-5]


def extract(revad, corpus, work, sets, jobs):
    for s in sets:
        out = os.path.join(work, s)
        if os.path.isdir(out) and any(f.endswith(".xyt") for f in os.listdir(out)):
            continue
        subprocess.run([revad, "extract", os.path.join(corpus, s), "-o", out, "--format", ",".join(FORMATS),
                        "--jobs", str(jobs), "--no-reject", "--quiet"], check=True, stdout=subprocess.DEVNULL)


def prints(work, sets, fmt):
    out = []  # (set, finger, path)
    for s in sets:
        for f in sorted(os.listdir(os.path.join(work, s))):
            if f.endswith("." + fmt):
                out.append((s, f.split("_")[0], os.path.join(work, s, f)))
    return out


def impostor_scores(revad, work, sets, fmt, jobs):
    cache = os.path.join(work, f"impostors-{len(SAME_FINGER)}.{fmt}.tsv")
    items = prints(work, sets, fmt)
    index = {p: (s, f) for s, f, p in items}
    if not os.path.exists(cache):
        pairs = []
        for i in range(len(items)):
            for j in range(i + 1, len(items)):
                if items[i][:2] != items[j][:2] and not (items[i][:2] in SAME_FINGER and items[j][:2] in SAME_FINGER):
                    pairs.append(f"{items[i][2]}\t{items[j][2]}\n")
        listing = cache + ".pairs"
        with open(listing, "w") as f:
            f.writelines(pairs)
        with open(cache + ".part", "w") as out:
            subprocess.run([revad, "match", "--pairs", listing, "--jobs", str(jobs)], check=True, stdout=out)
        os.replace(cache + ".part", cache)
        os.remove(listing)
    scores = []  # (set a, set b, score)
    with open(cache) as f:
        for line in f:
            a, b, score = line.rstrip("\n").split("\t")
            scores.append((index[a][0], index[b][0], int(score)))
    return scores


def threshold_for(sorted_scores, target):
    """Lowest integer t with (scores >= t) / n <= target."""
    n = len(sorted_scores)
    allowed = int(target * n)  # false matches the target allows
    # t must exceed the (allowed + 1)-th highest score.
    if allowed >= n:
        return 0
    return sorted_scores[n - 1 - allowed] + 1


def rate(sorted_scores, t):
    n = len(sorted_scores)
    return (n - bisect.bisect_left(sorted_scores, t)) / n if n else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("revad")
    ap.add_argument("corpus")
    ap.add_argument("work")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--default", type=int, help="also report the held-out rates of this threshold")
    args = ap.parse_args()
    sets = sorted(d for d in os.listdir(args.corpus)
                  if os.path.isdir(os.path.join(args.corpus, d)) and len(os.listdir(os.path.join(args.corpus, d))) >= 40)
    os.makedirs(args.work, exist_ok=True)
    extract(args.revad, args.corpus, args.work, sets, args.jobs)
    table = {}
    for fmt in FORMATS:
        scores = impostor_scores(args.revad, args.work, sets, fmt, args.jobs)
        print(f"\n## {fmt}: {len(scores)} impostor pairs over {len(sets)} sets")
        print("held out | pairs | " + " | ".join(f"t@{t:g} | FMR" for t in TARGETS)
              + (f" | FMR@{args.default}" if args.default else ""))
        worst = collections.defaultdict(int)
        for held in sets:
            train = sorted(s for a, b, s in scores if a != held and b != held)
            test = sorted(s for a, b, s in scores if a == held or b == held)
            cells = []
            for target in TARGETS:
                t = threshold_for(train, target)
                worst[target] = max(worst[target], t)
                cells.append(f"{t} | {rate(test, t):.1e}")
            if args.default:
                cells.append(f"{rate(test, args.default):.1e}")
            print(f"{held} | {len(test)} | " + " | ".join(cells))
        everything = sorted(s for _, _, s in scores)
        table[fmt] = [worst[t] for t in TARGETS]
        print("shipped (highest leave-one-out threshold): " +
              ", ".join(f"{t:g}: {worst[t]} (FMR on all sets {rate(everything, worst[t]):.1e})" for t in TARGETS))
    print("\nformat | " + " | ".join(f"{t:g}" for t in TARGETS))
    for fmt in FORMATS:
        print(f"{fmt} | " + " | ".join(str(v) for v in table[fmt]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
