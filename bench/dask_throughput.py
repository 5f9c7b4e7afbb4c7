#!/usr/bin/env python3
"""Throughput of revad.dask on local clusters of 1, 2 and 4 worker processes, against
`revad extract --jobs N` on the same prints; prints a Markdown table.

    PYTHONPATH=build/bindings/python /usr/bin/python3 bench/dask_throughput.py \
        --corpus ../shared/fingerprints --revad build/tools/revad

Every run reads the prints and writes their .bin files into a fresh folder; the
best of --repeat runs counts. --copies N runs on N links to each print, for a
job long enough that start-up costs do not dominate. The clusters use all the CPUs this process may use,
split among the workers; cluster start-up is not timed.
"""
import argparse
import datetime
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time


def best_of(repeat, run):
    times = []
    for _ in range(repeat):
        out = pathlib.Path(tempfile.mkdtemp(prefix="revad-bench-"))
        try:
            start = time.perf_counter()
            run(out)
            times.append(time.perf_counter() - start)
        finally:
            shutil.rmtree(out, ignore_errors=True)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", default="../shared/fingerprints", help="folder of prints")
    parser.add_argument("--revad", default="build/tools/revad", help="the revad tool")
    parser.add_argument("--workers", default="1,2,4", help="worker processes of each cluster")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--copies", type=int, default=1, help="links to each print in the job")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="revad-bench-prints-") as prints:
        for copy in range(args.copies):
            for p in sorted(pathlib.Path(args.corpus).rglob("*.pgm")):
                os.link(p, pathlib.Path(prints) / f"{copy}-{p.parent.name}-{p.name}")
        args.corpus = prints
        run(args)


def run(args):

    from distributed import Client, LocalCluster

    import revad.dask

    cpus = len(os.sched_getaffinity(0))
    count = int(revad.dask.extract(args.corpus)["ok"].count().compute(scheduler="sync"))
    rows = []

    def tool(out):
        subprocess.run([args.revad, "extract", args.corpus, "-o", str(out), "--format", "bin", "--jobs", str(cpus)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    print(f"timing revad extract on {count} prints", file=sys.stderr)
    seconds = best_of(args.repeat, tool)
    rows.append((f"`revad extract --jobs {cpus}`", "-", seconds))

    for workers in [int(w) for w in args.workers.split(",")]:
        threads = max(1, cpus // workers)
        print(f"timing {workers} x {threads}", file=sys.stderr)
        with LocalCluster(n_workers=workers, threads_per_worker=threads, dashboard_address=None) as cluster, \
                Client(cluster):
            # Every worker imports revad before the clock starts.
            revad.dask.extract(args.corpus, partition_size=1).head(workers * threads, npartitions=-1)

            def dask_run(out):
                written = revad.dask.write_templates(revad.dask.extract(args.corpus), out, ("bin",))
                if (written["error"] != "").any():
                    sys.exit("writing failed: " + written["error"][written["error"] != ""].iloc[0])

            seconds = best_of(args.repeat, dask_run)
        rows.append((f"revad.dask, {workers} worker process{'es' if workers > 1 else ''}", f"{workers} x {threads}",
                     seconds))

    load = os.getloadavg()[0]
    print(f"{count} prints ({args.copies} links to each corpus print), {cpus} CPUs, best of {args.repeat}, {datetime.date.today().isoformat()}, "
          f"load average {load:.1f} at the end\n")
    print("| run | workers x threads | seconds | images/s |")
    print("|---|---|---:|---:|")
    for name, layout, seconds in rows:
        print(f"| {name} | {layout} | {seconds:.2f} | {count / seconds:.0f} |")


if __name__ == "__main__":
    main()
