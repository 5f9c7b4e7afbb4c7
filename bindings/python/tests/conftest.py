"""Fixtures: the real prints (the full corpus, else the test vectors), the C library and
the command-line tool of this build."""
import ctypes
import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

PROJECT = pathlib.Path(os.environ.get("REVAD_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))


def _shared_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("REVAD_SHARED_DIR", PROJECT.parent / "shared"))


def _built(env: str, relative: str):
    """A file of this build: from the environment CTest sets, else from build/."""
    path = os.environ.get(env) or PROJECT / "build" / relative
    return pathlib.Path(path) if pathlib.Path(path).exists() else None


@pytest.fixture(scope="session")
def corpus():
    folder = _shared_dir() / "fingerprints"
    if not folder.is_dir():
        folder = PROJECT / "tests" / "data" / "fingerprints"
    prints = sorted(folder.rglob("*.pgm")) if folder.is_dir() else []
    if not prints:
        pytest.skip(f"no corpus prints under {folder}")
    # Instrumented builds take every n-th print only.
    return prints[:: max(1, int(os.environ.get("REVAD_CORPUS_STRIDE", "1")))]


@pytest.fixture(scope="session")
def corpus_sample(corpus):
    """Every fourth print: all the source databases, a quarter of the time."""
    return corpus[::4]


@pytest.fixture(scope="session")
def tool():
    path = _built("REVAD_TOOL", "tools/revad")
    if path is None:
        pytest.skip("the revad tool of this build was not found")
    return path


@pytest.fixture(scope="session")
def demo(tool, tmp_path_factory):
    """`revad demo`: the embedded synthetic print as a PNG and the tool's exports of it."""
    folder = tmp_path_factory.mktemp("demo")
    subprocess.run([str(tool), "demo", str(folder)], check=True, stdout=subprocess.DEVNULL)
    return folder


@pytest.fixture(scope="session")
def sample_print(demo):
    return demo / "sample.png"


@pytest.fixture(scope="session")
def qf_gen_char():
    """QF_GenChar of the shared library, as a function of a 288 x 256 array."""
    path = _built("REVAD_SHARED_LIBRARY", "librevad_adi.so")
    if path is None:
        pytest.skip("librevad_adi.so of this build was not found")
    lib = ctypes.CDLL(str(path))
    fn = lib.QF_GenChar
    fn.restype = ctypes.c_int

    def run(pixels: np.ndarray):
        image = (ctypes.c_ubyte * pixels.size).from_buffer_copy(np.ascontiguousarray(pixels).tobytes())
        char_file = (ctypes.c_ubyte * 256)()
        mask = (ctypes.c_ubyte * 1152)()
        refs = [ctypes.c_int(0) for _ in range(4)]
        result = fn(image, char_file, mask, *[ctypes.byref(r) for r in refs])
        return {
            "result": result,
            "char_file": bytes(char_file),
            "block_mask": np.frombuffer(bytes(mask), np.uint8).reshape(36, 32),
            "refs": [r.value for r in refs],
        }

    return run


def read_pgm(path) -> np.ndarray:
    """The tool's own dump files: 'P5 W H MAX' and one whitespace byte before the pixels."""
    data = pathlib.Path(path).read_bytes()
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(header[1]), int(header[2])
    return np.frombuffer(data[header.end():], np.uint8).reshape(height, width)
