#!/usr/bin/env python3
"""Fits the quality score's weights and measures them set by set.

Inputs: the measures of every print (bench program revad_quality_features) and
the matcher's scores of every pair (revad evaluate --scores). For each set in
turn the weights are fitted on the other sets and the error-versus-reject
curve is measured on it: genuine comparisons ranked by the lower quality of
their two prints, the lowest 5, 10 and 20 % dropped, the false non-match rate
counted at the set's threshold for 0.1 % false matches. Finally the weights are
fitted on every set and, with --write, written to src/quality/quality_weights.cpp.

Which inputs the score uses is chosen the same way, inside each fold: every
candidate set of inputs is fitted on five of the six training sets and measured
on the sixth, in turn, and the candidate with the best mean cut at 10 % is
fitted on the six and measured on the held-out set, which has no say in the
choice. The committed weights use the candidate the same rule picks over all
seven sets.

  build/bench/revad_quality_features ../shared/fingerprints > features.tsv
  build/tools/revad evaluate ../shared/fingerprints/fvc* --scores scores.tsv
  python3 tools/fit_quality.py features.tsv scores.tsv [--write src/quality/quality_weights.cpp]
"""
import argparse
import csv
import math
import os
from collections import defaultdict

FAULTS = 4 | 8 | 16  # wrong_resolution, inverted, not_a_print
FAULT_CAP = 10
REJECT_SHARES = (0.05, 0.10, 0.20)
L2 = 0.01


NAMES = ["foreground", "offCentre", "coherence", "certain", "log(1 + contrast)", "clarity", "periodAgreement",
         "orientAgreement", "minutiae / 50", "minutiaQuality / 15", "imageScore / 100", "edgeShare", "coreOffset",
         "centralMinutiae / 20"]
BASE = list(range(11))
PLACEMENT = [11, 12]
CENTRAL = [13]
CANDIDATES = {"base": BASE, "placement": BASE + PLACEMENT, "central": BASE + CENTRAL,
              "placement+central": BASE + PLACEMENT + CENTRAL}


def inputs(row):
    """The model's inputs, as QualityScore computes them."""
    f = {k: float(v) for k, v in row.items() if k not in ("path",)}
    return [
        f["foreground"], f["off_centre"], f["coherence"], f["certain"], math.log(1.0 + f["contrast"]),
        f["clarity"], f["period_agreement"], f["orient_agreement"], min(f["minutiae"], 50.0) / 50.0,
        f["minutia_quality"] / 15.0, f["image_score"] / 100.0, f["edge_share"], f["core_offset"],
        min(f["central_minutiae"], 20.0) / 20.0,
    ]


def read_prints(path):
    prints = {}
    with open(path) as f:
        for row in csv.DictReader(f, delimiter="\t"):
            parts = row["path"].split(os.sep)
            prints[(parts[-2], parts[-1])] = {
                "result": int(row["result"]), "flags": int(row["flags"]), "x": inputs(row)}
    return prints


def read_pairs(path):
    pairs = defaultdict(list)
    with open(path) as f:
        for line in f:
            s, kind, a, b, score = line.rstrip("\n").split("\t")
            pairs[s].append((kind == "genuine", a, b, int(score)))
    return pairs


def threshold_at(impostor, fmr=0.001):
    """Lowest threshold whose false-match rate (scores >= it) is at most fmr."""
    ordered = sorted(impostor, reverse=True)
    allowed = int(math.floor(fmr * len(ordered) + 1e-9))
    # Accepting scores >= t lets through every impostor above t; t just above the (allowed+1)-th highest.
    return ordered[allowed] + 1 if allowed < len(ordered) else min(ordered)


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c and m[c][c] != 0:
                k = m[r][c] / m[c][c]
                for j in range(c, n + 1):
                    m[r][j] -= k * m[c][j]
    return [m[i][n] / m[i][i] for i in range(n)]


def fit(xs, ys, ws, used):
    """Logistic regression of shares ys on the standardised inputs used of xs (weights ws), by Newton's
    method; inputs not used get weight 0."""
    full = len(xs[0])
    xs = [[x[i] for i in used] for x in xs]
    n = len(used)
    mean = [sum(x[i] for x in xs) / len(xs) for i in range(n)]
    scale = [max(1e-6, math.sqrt(sum((x[i] - mean[i]) ** 2 for x in xs) / len(xs))) for i in range(n)]
    zs = [[(x[i] - mean[i]) / scale[i] for i in range(n)] + [1.0] for x in xs]
    beta = [0.0] * (n + 1)
    total = sum(ws)
    for _ in range(30):
        grad = [0.0] * (n + 1)
        hess = [[0.0] * (n + 1) for _ in range(n + 1)]
        for z, y, w in zip(zs, ys, ws):
            p = 1 / (1 + math.exp(-sum(bi * zi for bi, zi in zip(beta, z))))
            for i in range(n + 1):
                grad[i] += w * (p - y) * z[i] / total
                for j in range(n + 1):
                    hess[i][j] += w * p * (1 - p) * z[i] * z[j] / total
        for i in range(n):
            grad[i] += L2 * beta[i]
            hess[i][i] += L2
        step = solve(hess, grad)
        beta = [b - s for b, s in zip(beta, step)]
        if max(abs(s) for s in step) < 1e-8:
            break
    model = {"mean": [0.0] * full, "scale": [1.0] * full, "weight": [0.0] * full, "bias": beta[n]}
    for k, i in enumerate(used):
        model["mean"][i], model["scale"][i], model["weight"][i] = mean[k], scale[k], beta[k]
    return model


def score(model, x, flags, result):
    if result != 1:
        return 0
    z = model["bias"] + sum(w * (v - m) / s for w, v, m, s in zip(model["weight"], x, model["mean"], model["scale"]))
    q = int(math.floor(100 / (1 + math.exp(-z)) + 0.5))
    if flags & FAULTS:
        q = min(q, FAULT_CAP)
    return max(0, min(100, q))


def curve(genuine, t, quality):
    """FNMR at threshold t after dropping each share of the genuine pairs of lowest quality."""
    ranked = sorted(genuine, key=lambda g: (min(quality[g[1]], quality[g[2]]), max(quality[g[1]], quality[g[2]])))
    out = []
    for share in (0.0,) + REJECT_SHARES:
        kept = ranked[int(math.floor(share * len(ranked) + 1e-9)):]
        out.append(sum(1 for g in kept if g[3] < t) / len(kept) if kept else 0.0)
    return out


def training_rows(sets, prints, pairs, thresholds):
    xs, ys, ws = [], [], []
    for s in sets:
        passed, seen = defaultdict(int), defaultdict(int)
        for genuine, a, b, sc in pairs[s]:
            if not genuine:
                continue
            for p in (a, b):
                seen[p] += 1
                passed[p] += sc >= thresholds[s]
        for p, n in seen.items():
            row = prints[(s, p)]
            if row["result"] != 1 or row["flags"] & FAULTS:
                continue
            xs.append(row["x"])
            ys.append(passed[p] / n)
            ws.append(n)
    return xs, ys, ws


def held_out_curve(train, held, prints, pairs, thresholds, used):
    model = fit(*training_rows(train, prints, pairs, thresholds), used)
    quality = {p: score(model, r["x"], r["flags"], r["result"]) for (s, p), r in prints.items() if s == held}
    c = curve([g for g in pairs[held] if g[0]], thresholds[held], quality)
    return c, (1 - c[2] / c[0] if c[0] > 0 else 0.0)


def choose(sets, prints, pairs, thresholds):
    """The candidate inputs with the best mean cut at 10 % over leave-one-out folds of sets alone."""
    means = {}
    for name, used in CANDIDATES.items():
        cuts = [held_out_curve([s for s in sets if s != h], h, prints, pairs, thresholds, used)[1] for h in sets]
        means[name] = sum(cuts) / len(cuts)
    return max(CANDIDATES, key=lambda name: (means[name], -len(CANDIDATES[name]))), means


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("features")
    ap.add_argument("scores")
    ap.add_argument("--write", help="quality_weights.cpp to write with the weights fitted on every set")
    args = ap.parse_args()
    prints = read_prints(args.features)
    pairs = read_pairs(args.scores)
    sets = sorted(pairs)
    thresholds = {s: threshold_at([p[3] for p in pairs[s] if not p[0]]) for s in sets}

    print("held-out set          thr   FNMR   -5%   -10%   -20%  cut at 10%  inputs (their inner mean cuts)")
    for held in sets:
        train = [s for s in sets if s != held]
        name, means = choose(train, prints, pairs, thresholds)
        c, cut = held_out_curve(train, held, prints, pairs, thresholds, CANDIDATES[name])
        print("%-20s %5d  %5.2f%% %5.2f%% %5.2f%% %5.2f%%  %5.1f%%  %s (%s)" %
              (held, thresholds[held], 100 * c[0], 100 * c[1], 100 * c[2], 100 * c[3], 100 * cut, name,
               ", ".join("%s %.1f%%" % (k, 100 * v) for k, v in means.items())), flush=True)
    for name, used in CANDIDATES.items():
        cuts = [held_out_curve([s for s in sets if s != h], h, prints, pairs, thresholds, used)[1] for h in sets]
        print("fixed %-18s held-out cuts at 10%%: %s" % (name, " ".join("%.0f" % (100 * c) for c in cuts)), flush=True)

    name, means = choose(sets, prints, pairs, thresholds)
    print("all sets choose", name)
    model = fit(*training_rows(sets, prints, pairs, thresholds), CANDIDATES[name])
    fmt = lambda v: "{" + ", ".join("%.6g" % x for x in v) + "}"
    print("all sets: mean", fmt(model["mean"]))
    print("          scale", fmt(model["scale"]))
    print("          weight", fmt(model["weight"]), "bias %.6g" % model["bias"])
    if args.write:
        with open(args.write) as f:
            text = f.read()
        head = text[:text.index("const QualityModel kQualityModel")]
        with open(args.write, "w") as f:
            f.write(head + "const QualityModel kQualityModel = {\n    %s,\n    %s,\n    %s,\n    %.6g,\n};\n\n"
                    "}  // namespace revad\n" % (fmt(model["mean"]), fmt(model["scale"]), fmt(model["weight"]),
                                                 model["bias"]))


if __name__ == "__main__":
    main()
