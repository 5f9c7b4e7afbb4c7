"""The Python module's thread pools with thread starts refused (the shim of refuse_threads.c
preloaded, REVAD_THREADS_ALLOWED starts let through): every call on several threads finishes
with what the same call on one thread returns."""
import ctypes
import pathlib

import pytest

revad = pytest.importorskip("revad")
from revad import _revad  # noqa: E402

PRINTS = sorted((pathlib.Path(__file__).resolve().parent / "data" / "fingerprints").rglob("*.pgm"))


@pytest.fixture(autouse=True)
def refusals_checked():
    """Each test must have met a refusal, else it proved nothing."""
    yield
    refused = getattr(ctypes.CDLL(None), "refused_thread_starts", None)
    assert refused is not None, "the thread-refusing shim is not preloaded"
    assert refused() > 0


def test_extract_many():
    serial = revad.extract_many(PRINTS, jobs=1)
    assert revad.extract_many(PRINTS, jobs=4) == serial
    assert revad.extract_many(PRINTS) == serial


def test_extract_rows():
    paths = [str(p) for p in PRINTS]
    assert _revad._extract_rows(paths, 4) == _revad._extract_rows(paths, 1)


def test_gallery_search():
    templates = revad.extract_many(PRINTS, jobs=1)
    # The prints repeated: enough of the gallery for every thread asked for.
    gallery = revad.Gallery(templates * 60)
    for probe in templates[::5]:
        serial = gallery.search(probe, len(gallery), threads=1)
        for threads in (2, 4, 0):
            assert gallery.search(probe, len(gallery), threads=threads) == serial
