"""python3 -m revad.dask: extraction and identification on a Dask cluster from the shell.

    python3 -m revad.dask extract PRINTS -o TEMPLATES [--scheduler tcp://host:8786]
    python3 -m revad.dask identify --probes PROBES --gallery GALLERY [--top K] [--threshold S]

Without --scheduler a cluster of worker processes is started on this machine.
"""
from __future__ import annotations

import argparse
import contextlib
import sys

from .. import _revad
from . import PARTITION_SIZE, _format_list, _input_list, _matcher, extract, identify, write_templates


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m revad.dask", description=__doc__.split("\n")[0])
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running scheduler, e.g. tcp://host:8786 (default: start a cluster on this machine)")
    common.add_argument("--workers", type=int, metavar="N",
                        help="worker processes of the cluster started here (default: Dask's choice for this machine)")
    common.add_argument("--jobs-per-worker", type=int, metavar="N",
                        help="extractor threads per worker (default: one per worker thread)")
    common.add_argument("--partition-size", type=int, default=PARTITION_SIZE, metavar="N",
                        help=f"images per task (default {PARTITION_SIZE})")
    common.add_argument("--dpi", type=int, help="scan resolution, overriding the file headers")
    commands = parser.add_subparsers(dest="command", required=True)

    ex = commands.add_parser("extract", parents=[common], help="extract images into template files",
                             description="Writes the files `revad extract INPUT... -o OUT` writes.")
    ex.add_argument("inputs", nargs="+", metavar="INPUT", help="image files, folders or glob patterns")
    ex.add_argument("-o", "--output", required=True, metavar="OUT", help="output folder")
    ex.add_argument("-f", "--format", default="bin,json",
                    help="comma-separated: bin, json, xyt, iso, ansi, all (default bin,json)")

    ident = commands.add_parser("identify", parents=[common], help="search probes in a gallery",
                                description="Prints probe,rank,candidate,score as CSV, best candidates first.")
    ident.add_argument("--probes", required=True, nargs="+", metavar="INPUT", help="probe images, folders or globs")
    ident.add_argument("--gallery", required=True, nargs="+", metavar="INPUT",
                       help="gallery images, folders or globs")
    ident.add_argument("-k", "--top", type=int, default=1, metavar="K", help="candidates per probe (default 1)")
    ident.add_argument("--threshold", type=int, default=_revad.DEFAULT_THRESHOLD, metavar="S",
                       help=f"list only candidates scoring at least this (default {_revad.DEFAULT_THRESHOLD}; "
                            "0 lists the best whatever their score)")
    ident.add_argument("-o", "--output", metavar="CSV", help="write the CSV here instead of to stdout")
    return parser.parse_args(argv)


@contextlib.contextmanager
def _client(args):
    from distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler) as client:
            yield client
        return
    with LocalCluster(n_workers=args.workers, dashboard_address=None) as cluster, Client(cluster) as client:
        yield client


def _inputs(items):
    """Each argument as extract() takes it, so quoted glob patterns work too."""
    return [path for item in items for path in _input_list(item)]


def _report_unreadable(frame) -> int:
    bad = frame[frame["status"] == "unreadable"]
    for path, error in zip(bad["path"], bad["error"]):
        print(f"revad: {path}: {error}", file=sys.stderr)
    return len(bad)


def _extract(args) -> int:
    frame = extract(_inputs(args.inputs), args.jobs_per_worker, partition_size=args.partition_size,
                    dpi=args.dpi).persist()
    written = write_templates(frame, args.output, args.format)
    rows = frame[["path", "ok", "status", "error"]].compute()
    unreadable = _report_unreadable(rows)
    not_written = written[written["error"] != ""]
    for error in not_written["error"]:
        print(f"revad: {error}", file=sys.stderr)
    templates = int(rows["ok"].sum())
    failed = int((rows["status"] == "failed").sum())
    print(f"{len(rows)} files: {templates} templates written, {failed} failed extractions, {unreadable} unreadable"
          + (f", {len(not_written)} not written" if len(not_written) else ""))
    return 1 if unreadable or len(not_written) else 0


def _identify(args) -> int:
    kwargs = dict(partition_size=args.partition_size, dpi=args.dpi)
    probes = extract(_inputs(args.probes), args.jobs_per_worker, **kwargs).persist()
    gallery = extract(_inputs(args.gallery), args.jobs_per_worker, **kwargs).persist()
    hits = identify(probes, gallery, top=args.top, threshold=args.threshold).compute()
    columns = ["path", "status", "error"]
    unreadable = _report_unreadable(probes[columns].compute()) + _report_unreadable(gallery[columns].compute())
    if args.output:
        hits.to_csv(args.output, index=False)
    else:
        hits.to_csv(sys.stdout, index=False)
    return 1 if unreadable else 0


def main(argv=None) -> int:
    args = _arguments(argv)
    try:
        # Wrong arguments fail before a cluster is started or joined.
        if args.command == "extract":
            _format_list(args.format)
        else:
            _matcher()
        with _client(args):
            return _extract(args) if args.command == "extract" else _identify(args)
    except (ValueError, RuntimeError, OSError) as e:
        print(f"revad: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
