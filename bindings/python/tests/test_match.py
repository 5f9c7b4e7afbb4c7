"""revad.match and revad.Gallery: the same scores as `revad match`, every way of
passing a template, and galleries searched best first from many threads."""
import subprocess
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import revad


@pytest.fixture(scope="module")
def templates(corpus, sample_print):
    found = [revad.extract(p) for p in corpus[:12]] + [revad.extract(sample_print)]
    found = [t for t in found if t.ok]
    assert len(found) >= 4
    return found


def test_scores_are_those_of_the_tool(tool, templates, tmp_path):
    files = []
    for k, t in enumerate(templates):
        files.append(tmp_path / f"{k}.bin")
        files[-1].write_bytes(t.char_file)
    # Every ordered pair but one in three, across formats.
    pairs = [(i, j) for i in range(len(files)) for j in range(len(files)) if (i + 2 * j) % 3]
    listing = "".join(f"{files[i]}\t{files[j]}\n" for i, j in pairs)
    run = subprocess.run([str(tool), "match", "--pairs", "-"], input=listing, capture_output=True, text=True)
    assert run.returncode in (0, 1), run.stderr  # 1: no pair matched
    out = run.stdout.splitlines()
    assert [int(line.split("\t")[2]) for line in out] == [revad.match(templates[i], templates[j]) for i, j in pairs]


def test_every_template_form_gives_the_same_score(templates):
    a, b = templates[0], templates[-1]  # a real print and the synthetic one
    score = revad.match(a, b)
    assert type(score) is int and type(revad.DEFAULT_THRESHOLD) is int
    for form in (a.char_file, bytearray(a.char_file), memoryview(a.char_file), np.frombuffer(a.char_file, np.uint8)):
        assert revad.match(form, b) == score
    assert revad.match(b, a) == score
    self_score = revad.match(a, a)
    assert self_score >= revad.DEFAULT_THRESHOLD > score
    # The same minutiae in the other formats are still the same finger.
    for other in (a.to_iso(), a.to_ansi(), a.to_xyt()):
        assert revad.match(a, other) >= revad.DEFAULT_THRESHOLD


def test_failed_templates_score_zero_and_bad_inputs_raise(templates):
    failed = revad.extract(np.full((288, 256), 200, np.uint8))
    assert not failed.ok
    assert revad.match(failed, templates[0]) == revad.match(failed, failed) == 0
    with pytest.raises(ValueError, match="^b: "):
        revad.match(templates[0], b"\x03\x01" + bytes(100))
    with pytest.raises(TypeError, match="^a: "):
        revad.match("0.bin", templates[0])
    with pytest.raises(ValueError, match="^template 2: "):
        revad.Gallery([templates[0], templates[1], b"\xff" * 300])


def test_gallery_search_best_first_with_ties_in_gallery_order(templates):
    probe = templates[2]
    members = templates + [probe.char_file]  # a copy of the probe: tied with index 2, listed after it
    gallery = revad.Gallery(members)
    assert len(gallery) == len(members)
    scores = [revad.match(probe, t) for t in members]
    expected = sorted(enumerate(scores), key=lambda h: (-h[1], h[0]))

    assert gallery.search(probe, top=len(members) + 5, threshold=0) == expected
    assert all(type(s) is int for _, s in expected)
    assert gallery.search(probe) == expected[:1]
    assert gallery.search(probe.to_xyt(), top=3)[0][0] in (2, len(members) - 1)
    assert gallery.search(probe, top=100, threshold=revad.DEFAULT_THRESHOLD) == [
        h for h in expected if h[1] >= revad.DEFAULT_THRESHOLD]
    assert gallery.search(probe, top=0) == []
    for bad, reason in ({"top": -1}, "top"), ({"threads": -1}, "threads"), ({"threshold": float("nan")}, "NaN"):
        with pytest.raises(ValueError, match=reason):
            gallery.search(probe, **bad)


def test_gallery_searches_from_many_threads_agree(templates):
    gallery = revad.Gallery(templates * 40)
    serial = [gallery.search(t, top=7, threshold=0, threads=1) for t in templates]
    with ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(lambda t: gallery.search(t, top=7, threshold=0), templates)) == serial


def test_gallery_saved_and_loaded_searches_the_same(templates, tmp_path):
    ids = [f"{100 + i}_{i % 2 + 1}" for i in range(len(templates))]
    gallery = revad.Gallery(templates, ids=ids)
    path = str(tmp_path / "g.rvg")
    gallery.save(path)
    loaded = revad.Gallery.load(path)
    assert loaded.ids == ids
    assert loaded.subjects == [i.split("_")[0] for i in ids]
    assert len(loaded) == len(gallery)
    for probe in templates:
        assert loaded.search(probe, top=len(templates)) == gallery.search(probe, top=len(templates))

    damaged = tmp_path / "cut.rvg"
    damaged.write_bytes(open(path, "rb").read()[:-1])
    with pytest.raises(ValueError, match="truncated"):
        revad.Gallery.load(str(damaged))
    with pytest.raises(ValueError):
        revad.Gallery.load(str(tmp_path / "none.rvg"))
    with pytest.raises(ValueError):
        revad.Gallery(templates, ids=ids[:1])


def test_search_defaults_are_those_of_revad_identify(tool, templates, tmp_path):
    folder = tmp_path / "gallery"
    folder.mkdir()
    for k, t in enumerate(templates[1:]):
        (folder / f"{k:02d}.bin").write_bytes(t.char_file)
    gallery = revad.Gallery(templates[1:])
    # A probe in the gallery and one whose best score is likely below the threshold.
    for k, probe in enumerate([templates[2], templates[0]]):
        path = tmp_path / f"probe{k}.xyt"
        path.write_bytes(probe.to_xyt())
        run = subprocess.run([str(tool), "identify", str(path), "--gallery", str(folder)], capture_output=True,
                             text=True)
        assert run.returncode in (0, 1), run.stderr  # 1: no candidate at the threshold
        out = run.stdout.splitlines()
        rows = [line.split(",") for line in out[1:]]
        hits = gallery.search(path.read_bytes())
        assert [(r[2].rsplit("/", 1)[-1], int(r[3])) for r in rows] == [(f"{i:02d}.bin", s) for i, s in hits]
