"""Extraction and identification of many prints on a Dask cluster.

    from distributed import Client
    import revad.dask
    client = Client("tcp://scheduler:8786")   # or none: Dask's local scheduler
    prints = revad.dask.extract("/data/prints")            # lazy, one row per image
    revad.dask.write_templates(prints, "/data/templates")  # same files as `revad extract`
    hits = revad.dask.identify(prints[prints.path.str.contains("/probes/")], prints)
    hits.compute()

Needs Dask with its distributed scheduler (Debian: python3-dask,
python3-distributed); ``import revad`` works without them. The client plans the
work (it walks folders and names the outputs), so it needs to see the inputs
under the same paths as the workers; the workers need ``revad`` installed.
Run ``python3 -m revad.dask --help`` for the command-line form.
"""
from __future__ import annotations

import glob
import os
from typing import Callable, Iterable, Optional, Sequence, Union

import dask
import dask.bag
import dask.dataframe as dd
import pandas as pd
from dask.sizeof import sizeof

from .. import _revad

__all__ = ["extract", "write_templates", "identify", "PARTITION_SIZE"]

# Inputs per partition: small enough that the workers stay evenly busy and a
# lost worker costs little to redo, large enough that task overhead stays small.
PARTITION_SIZE = 32

_NUMBERS = ["window_x", "window_y", "dpi_x", "dpi_y", "source_width", "source_height", "resampled_width",
            "resampled_height"]

_EXTRACT_META = pd.DataFrame({
    "path": pd.Series(dtype=object),
    "name": pd.Series(dtype=object),
    "ok": pd.Series(dtype=bool),
    "status": pd.Series(dtype=object),
    "error": pd.Series(dtype=object),
    "image_score": pd.Series(dtype="int64"),
    "minutiae": pd.Series(dtype="int64"),
    "char_file": pd.Series(dtype=object),
    "cores": pd.Series(dtype=object),
    "core_from_fallback": pd.Series(dtype=bool),
    "delta": pd.Series(dtype=object),
    **{n: pd.Series(dtype="Int64") for n in _NUMBERS[:4]},
    "dpi_from": pd.Series(dtype=object),
    **{n: pd.Series(dtype="Int64") for n in _NUMBERS[4:]},
    "quality": pd.Series(dtype="Int64"),
    "quality_flags": pd.Series(dtype="Int64"),
    "likely_dpi": pd.Series(dtype="Int64"),
})

_WRITE_META = pd.DataFrame({
    "path": pd.Series(dtype=object),
    "files": pd.Series(dtype=object),
    "error": pd.Series(dtype=object),
})

_IDENTIFY_META = pd.DataFrame({
    "probe": pd.Series(dtype=object),
    "rank": pd.Series(dtype="int64"),
    "candidate": pd.Series(dtype=object),
    "score": pd.Series(dtype="int64"),
})

PathsInput = Union[str, os.PathLike, Iterable[Union[str, os.PathLike]], dask.bag.Bag, dd.Series]


# ---- extraction ----------------------------------------------------------------

def _input_list(paths: PathsInput) -> list[str]:
    if isinstance(paths, (str, os.PathLike)):
        p = os.fspath(paths)
        if not glob.has_magic(p):
            return [p]
        # A pattern that matches nothing stays as it is and becomes a row saying so.
        return sorted(glob.glob(p, recursive=True)) or [p]
    if isinstance(paths, (dask.bag.Bag, dd.Series, dd.Index)):
        paths = paths.compute()
    if isinstance(paths, (dd.DataFrame, pd.DataFrame)):
        raise TypeError("paths must be paths, a glob pattern, or a Dask bag or series of paths, not a data frame")
    return [os.fspath(p) for p in paths]


def _extractors_per_task(jobs_per_worker: Optional[int]) -> int:
    if jobs_per_worker is None:
        return 1
    try:
        from distributed import get_worker
        worker = get_worker()
        threads = worker.state.nthreads if hasattr(worker, "state") else worker.nthreads
    except (ImportError, ValueError):
        threads = 1  # not on a distributed worker
    return max(1, jobs_per_worker // max(1, threads))


def _extract_partition(part: pd.DataFrame, jobs_per_worker: Optional[int], dpi: Optional[int],
                       exact: bool) -> pd.DataFrame:
    todo = (part["error"] == "").to_numpy()
    paths = [os.fsencode(p) for p in part["path"][todo]]
    done = _revad._extract_rows(paths, _extractors_per_task(jobs_per_worker), dpi, exact)
    columns = {name: [] for name in done}
    taken = iter(range(len(part)))
    for refused, error in zip(~todo, part["error"]):
        if refused:
            # Refused while planning: never read, like the tool's skipped inputs.
            row = {"ok": False, "status": "unreadable", "error": error, "image_score": 0, "minutiae": 0,
                   "char_file": b"", "cores": [], "core_from_fallback": False, "delta": None, "dpi_from": ""}
            for name in columns:
                columns[name].append(row.get(name))
        else:
            i = next(taken)
            for name in columns:
                columns[name].append(done[name][i])
    out = pd.DataFrame({"path": part["path"].to_numpy(), "name": part["name"].to_numpy()}, index=part.index)
    for name in _EXTRACT_META.columns[2:]:
        out[name] = pd.Series(columns[name], index=part.index, dtype=_EXTRACT_META[name].dtype)
    return out


def extract(paths: PathsInput, jobs_per_worker: Optional[int] = None, *, partition_size: int = PARTITION_SIZE,
            dpi: Optional[int] = None, exact: bool = False) -> dd.DataFrame:
    """Extracts image files on the cluster; a lazy data frame with one row per image.

    paths: a file or folder path, a glob pattern (``**`` searches folders), a
        list of file and folder paths, or a Dask bag or series of them. Folders
        are searched recursively for the images ``revad extract`` takes, and
        the outputs are named as it names them; a path given twice is one row.
    jobs_per_worker: extractor threads a worker runs at once, shared among
        its Dask threads. Default: one extractor per Dask thread, so a worker
        started with one thread per core uses every core.
    partition_size: images per partition, each partition one task.
    dpi, exact: as for ``revad.extract``.

    Columns: ``path`` (as planned, as ``revad extract`` reports it), ``name``
    (the outputs' path under an output folder, without extension), ``ok``,
    ``status`` ("template", "failed" or "unreadable"), ``error`` (empty when
    ok), ``image_score``, ``minutiae`` (their number), ``char_file`` (the 256
    bytes; empty when unreadable), ``cores``, ``core_from_fallback``, ``delta``
    and where the 256 x 288 window lies: ``window_x``, ``window_y`` (its
    top-left corner in the image resampled to 500 dpi; negative values are
    padding), ``dpi_x``, ``dpi_y``, ``dpi_from``, ``source_width``,
    ``source_height``, ``resampled_width``, ``resampled_height``, and the
    capture quality: ``quality`` (0..100), ``quality_flags`` (bits of the
    faults, as librevad's REVAD_QUALITY_*) and ``likely_dpi`` (missing for
    unreadable rows). An unreadable image is a row, never a failed task.
    """
    if partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    if jobs_per_worker is not None and jobs_per_worker < 1:
        raise ValueError("jobs_per_worker must be at least 1")
    if dpi is not None and not 100 <= dpi <= 2400:
        raise ValueError("dpi must be between 100 and 2400")
    planned, refused = _revad._plan_inputs([os.fsencode(p) for p in _input_list(paths)])
    plan = pd.DataFrame(planned + [(arg, "", why) for arg, why in refused], columns=["path", "name", "error"],
                        dtype=object)
    frame = dd.from_pandas(plan, chunksize=partition_size, sort=False)
    return frame.map_partitions(_extract_partition, jobs_per_worker, dpi, exact, meta=_EXTRACT_META)


# ---- output files --------------------------------------------------------------

def _format_list(formats: Union[str, Sequence[str]]) -> str:
    text = formats if isinstance(formats, str) else ",".join(formats)
    _revad._format_bits(text)
    return text


def _write_partition(part: pd.DataFrame, out_dir: str, formats: str) -> pd.DataFrame:
    files, errors = [], []
    for row in part.to_dict("records"):
        written, error = [], ""
        if row["status"] != "unreadable":
            try:
                base = os.fsencode(os.path.join(out_dir, row["name"]))
                written, error = _revad._write_row(base, formats, dict(row, path=os.fsencode(row["path"])))
                written = [os.fsdecode(w) for w in written]
            except Exception as e:  # a row that cannot be written must not fail the partition
                error = f"{row['path']}: {e}"
        files.append(written)
        errors.append(error)
    return pd.DataFrame({"path": part["path"].to_numpy(), "files": files, "error": errors}, index=part.index)


def write_templates(df: dd.DataFrame, out_dir: Union[str, os.PathLike], formats: Union[str, Sequence[str]] = ("bin",),
                    *, compute: bool = True):
    """Writes the template files of extracted rows, as ``revad extract -o out_dir`` does.

    df: a frame from ``extract`` (or rows filtered from one).
    formats: any of "bin", "json", "xyt", "iso", "ansi", or "all". A failed
        extraction has a JSON file only, an unreadable image none.

    Each file is written whole under a temporary name in its folder and then
    renamed into place, so a rerun (of the whole call, or of a partition whose
    worker died) rewrites the same bytes and a reader never sees part of one.
    out_dir must be a folder every worker sees under that path.

    Returns a pandas frame (a lazy Dask frame when ``compute`` is False) with
    the columns ``path``, ``files`` (the paths written) and ``error`` (empty,
    or why the row's files could not be written).
    """
    text = _format_list(formats)
    written = df.map_partitions(_write_partition, os.fspath(out_dir), text, meta=_WRITE_META)
    return written.compute() if compute else written


# ---- identification -------------------------------------------------------------

class _PreparedGallery:
    """One partition's gallery, prepared for searching. Sent elsewhere, it is
    rebuilt from its templates rather than copied."""

    def __init__(self, paths: list[str], templates: list[bytes], factory: Callable):
        self.paths = paths
        self.templates = templates
        self.factory = factory
        self.matcher = factory(templates) if templates else None

    def __reduce__(self):
        return (_PreparedGallery, (self.paths, self.templates, self.factory))

    @classmethod
    def build(cls, part: pd.DataFrame, factory: Callable) -> "_PreparedGallery":
        kept = part[part["ok"].astype(bool)]
        return cls(kept["path"].tolist(), kept["char_file"].tolist(), factory)

    def search(self, probe: bytes, top: int, threshold: int) -> list[tuple[str, int]]:
        """The best `top` (candidate, score) scoring at least `threshold`, ties broken by candidate path."""
        n = len(self.paths)
        if n == 0:
            return []
        # One more than asked: a tie with the last place shows up.
        want = min(top + 1, n)
        while True:
            hits = self.matcher.search(probe, top=want, threshold=threshold)
            # Candidates tied with the last place may lie beyond the cut: widen until none can.
            if len(hits) < want or want == n or hits[-1][1] != hits[min(top, len(hits)) - 1][1]:
                break
            want = min(n, 2 * want)
        found = sorted(((self.paths[i], int(score)) for i, score in hits), key=lambda h: (-h[1], h[0]))
        return found[:top]


@sizeof.register(_PreparedGallery)
def _sizeof_gallery(g: _PreparedGallery) -> int:
    # Large, so searches run where a prepared partition lives instead of moving it.
    return 4096 + 1024 * len(g.templates)


def _probes_of(part: pd.DataFrame) -> list[tuple[str, bytes]]:
    kept = part[part["ok"].astype(bool)]
    return list(zip(kept["path"].tolist(), kept["char_file"].tolist()))


def _search_partition(probes: pd.DataFrame, gallery: _PreparedGallery, top: int,
                      threshold: int) -> list[list[tuple[str, int]]]:
    return [gallery.search(char_file, top, threshold) for _, char_file in _probes_of(probes)]


def _merge(probes: pd.DataFrame, partials: list[list[list[tuple[str, int]]]], top: int) -> pd.DataFrame:
    rows = []
    for i, (probe, _) in enumerate(_probes_of(probes)):
        hits = sorted((h for partial in partials for h in partial[i]), key=lambda h: (-h[1], h[0]))[:top]
        rows.extend((probe, rank, candidate, score) for rank, (candidate, score) in enumerate(hits, 1))
    out = pd.DataFrame(rows, columns=_IDENTIFY_META.columns)
    return out.astype(_IDENTIFY_META.dtypes.to_dict())


def _matcher() -> Callable:
    import revad

    gallery = getattr(revad, "Gallery", None)
    if gallery is None:
        raise RuntimeError("identify needs revad.Gallery, the matcher, which this build of revad does not have")
    return gallery


def identify(probes: dd.DataFrame, gallery: dd.DataFrame, top: int = 1, *, threshold: int = _revad.DEFAULT_THRESHOLD,
             _gallery_factory=None) -> dd.DataFrame:
    """Searches every probe in the gallery; a lazy frame of the best `top` candidates per probe.

    probes, gallery: frames from ``extract`` (or rows filtered from them);
        rows that are not ok take no part.
    top, threshold: at most `top` candidates scoring at least `threshold`;
        the defaults (1, ``revad.DEFAULT_THRESHOLD``) are those of ``revad
        identify``. threshold=0 lists the best whatever their score.

    Each gallery partition is prepared once for searching and kept in the
    workers' memory (persisted) while this call's result is alive; every probe
    partition is searched in every gallery partition and the partial lists are
    merged. Columns: ``probe`` and ``candidate`` (the rows' ``path``), ``rank``
    (1 is the best) and ``score`` (an int, as everywhere in revad); candidates with equal scores come in path
    order. Same candidates and scores as ``revad.Gallery`` on one machine.
    """
    if top < 1:
        raise ValueError("top must be at least 1")
    if threshold < 0:
        raise ValueError("threshold must not be negative")
    factory = _gallery_factory or _matcher()
    wanted = ["path", "ok", "char_file"]
    prepared = [dask.delayed(_PreparedGallery.build)(p, factory) for p in gallery[wanted].to_delayed()]
    prepared = dask.persist(*prepared)
    merged = []
    for probe_part in probes[wanted].to_delayed():
        partials = [dask.delayed(_search_partition)(probe_part, g, top, threshold) for g in prepared]
        merged.append(dask.delayed(_merge)(probe_part, partials, top))
    return dd.from_delayed(merged, meta=_IDENTIFY_META, verify_meta=False)
