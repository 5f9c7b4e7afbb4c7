"""revad.dump against the files of `revad dump`: the same observer, the same outputs."""
import json
import subprocess

import numpy as np
import pytest

import revad
from conftest import read_pgm


def assert_dump_matches_tool(tool, path, out):
    subprocess.run([str(tool), "dump", str(path), str(out)], check=True)
    d = revad.dump(path)
    files = sorted(p.name for p in out.iterdir())
    assert [f.split(".")[0] for f in files] == sorted(d)
    for name in files:
        key, ext = name.split(".")
        if ext == "pgm":
            np.testing.assert_array_equal(d[key], read_pgm(out / name), err_msg=name)
        elif ext == "bin":
            assert d[key] == (out / name).read_bytes()
        elif key == "13-result":
            assert json.loads((out / name).read_text()) == {"result": d[key]}
        else:
            expected = json.loads((out / name).read_text())
            as_lists = {k: np.asarray(v).tolist() for k, v in d[key].items()}
            assert as_lists == expected, name


def test_dump_matches_tool(tool, sample_print, corpus, tmp_path):
    for k, path in enumerate([sample_print] + corpus[::97]):
        assert_dump_matches_tool(tool, path, tmp_path / str(k))


def test_dump_frames_any_image_as_the_tool_does(tool, sample_print, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    grey = np.asarray(Image.open(sample_print))
    big = np.full((400, 340), grey[0, 0], np.uint8)
    big[60:348, 30:286] = grey
    path = tmp_path / "big.png"
    Image.fromarray(big).save(path)
    assert_dump_matches_tool(tool, path, tmp_path / "out")
    assert revad.dump(path)["13-charfile"] == revad.extract(path).char_file


def test_dump_shapes_and_final_template(sample_print):
    d = revad.dump(sample_print)
    shapes = {"grey image": (288, 256), "binary image": (288, 256), "block map": (36, 32)}
    for key, _, kind, _ in revad.STAGE_OUTPUTS:
        if kind in shapes:
            assert d[key].shape == shapes[kind] and d[key].dtype == np.uint8, key
        if kind == "binary image":
            assert set(np.unique(d[key])) <= {0, 1}, key
    t = revad.extract(sample_print)
    assert d["13-charfile"] == t.char_file and d["13-result"] == int(t.ok)
    np.testing.assert_array_equal(d["02-blockmask"], t.block_mask)


def test_stage_outputs_name_the_dump_and_the_tool_list(tool, sample_print):
    listed = subprocess.run([str(tool), "dump", "--list"], check=True, capture_output=True, text=True).stdout
    assert ["%s\t%s\t%d" % (f, kind, step) for _, f, kind, step in revad.STAGE_OUTPUTS] == listed.splitlines()
    assert [key for key, *_ in revad.STAGE_OUTPUTS] == list(revad.dump(sample_print))
