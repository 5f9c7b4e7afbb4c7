"""revad.dask on a local cluster of two worker processes: the same rows and files as
`revad extract`, whatever the partitioning or a worker lost mid-run, and the merge of
per-partition searches."""
import json
import os
import pathlib
import signal
import subprocess
import sys

import numpy as np
import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")
import cloudpickle  # noqa: E402
import dask.bag  # noqa: E402
import dask.dataframe as dd  # noqa: E402

import revad  # noqa: E402
import revad.dask as rd  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

# The test galleries below are defined here; workers cannot import this file.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                       host="127.0.0.1")
    with cluster, distributed.Client(cluster) as c:
        yield c


def write_pgm(path, pixels):
    path.parent.mkdir(parents=True, exist_ok=True)
    height, width = pixels.shape
    path.write_bytes(b"P5 %d %d 255\n" % (width, height) + pixels.astype(np.uint8).tobytes())


@pytest.fixture(scope="module")
def prints(corpus, tmp_path_factory):
    """A folder with every kind of input: plain prints, a larger scan, a stem shared by
    two files, a blank image (failed extraction), a file that is no image and a file
    name that is not UTF-8."""
    root = tmp_path_factory.mktemp("prints")
    for p in corpus[::20]:
        os.link(p, root / f"{p.parent.name}-{p.name}")
    first = corpus[0]
    pixels = np.frombuffer(first.read_bytes()[-288 * 256:], np.uint8).reshape(288, 256)
    big = np.full((400, 380), 255, np.uint8)
    big[90:378, 20:276] = pixels
    write_pgm(root / "scans" / "big.pgm", big)
    write_pgm(root / "twin" / "same.pgm", pixels)
    (root / "twin" / "same.raw").write_bytes(pixels[:, ::-1].tobytes())
    write_pgm(root / "blank.pgm", np.full((288, 256), 200, np.uint8))
    (root / "broken.png").write_bytes(b"not an image at all")
    os.link(corpus[1], os.path.join(os.fsencode(root), b"latin-\xe9.pgm"))  # a name that is not UTF-8
    return root


def tree(folder):
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(folder.rglob("*")) if p.is_file() and not p.name.startswith(".")}


@pytest.fixture(scope="module")
def tool_outputs(tool, prints, tmp_path_factory):
    out = tmp_path_factory.mktemp("tool")
    subprocess.run([str(tool), "extract", str(prints), "-o", str(out), "--format", "all"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return tree(out)


def test_rows_and_files_match_the_tool_for_any_partitioning(client, prints, tool_outputs, tmp_path):
    frames = {size: rd.extract(str(prints), partition_size=size).compute() for size in (1, 4, 1000)}
    assert frames[1].equals(frames[4]) and frames[1].equals(frames[1000])
    rows = frames[4].set_index("name")
    assert rows.index.is_unique and len(rows) == len(frames[4])

    written = rd.write_templates(rd.extract(str(prints), partition_size=3), tmp_path, "all")
    assert (written["error"] == "").all()
    assert tree(tmp_path) == tool_outputs

    for name, row in rows.iterrows():
        if row.status == "unreadable":
            assert f"{name}.json" not in tool_outputs and row.error and not row.ok and row.char_file == b""
            continue
        assert row.error == ("" if row.ok else "no template: the extraction failed")
        assert tool_outputs.get(f"{name}.bin") == (row.char_file if row.ok else None)
        source = json.loads(tool_outputs[f"{name}.json"])["source"]
        assert source == {"width": row.source_width, "height": row.source_height, "dpi": [row.dpi_x, row.dpi_y],
                          "dpi_from": row.dpi_from, "resampled_size": [row.resampled_width, row.resampled_height],
                          "window_origin": [row.window_x, row.window_y]}

    assert rows.loc["twin/same.pgm", "ok"] and rows.loc["twin/same.raw", "ok"]
    assert rows.loc["blank", "status"] == "failed"
    assert rows.loc["broken", "status"] == "unreadable"
    assert rows.loc[os.fsdecode(b"latin-\xe9"), "ok"]
    big = rows.loc["scans/big"]
    assert (big.source_width, big.source_height) == (380, 400) and (big.window_x, big.window_y) != (0, 0)


def test_every_form_of_paths_gives_the_same_rows(client, prints):
    files = sorted(str(p) for p in prints.glob("*.pgm"))
    expected = rd.extract(files).compute()
    forms = [str(prints / "*.pgm"), dask.bag.from_sequence(files, npartitions=3),
             dd.from_pandas(pd.Series(files), npartitions=2)]
    for form in forms:
        assert rd.extract(form).compute().equals(expected)

    missing = rd.extract([files[0], str(prints / "nothing-here.pgm"), files[0]]).compute()
    assert missing["status"].tolist() == [expected["status"].iloc[0], "unreadable"]
    assert missing["error"].iloc[1] == "no such file or folder"


def compute_killing_a_worker(client, frame):
    """Computes a frame's partitions, killing a worker busy with one once the first is done."""
    client.wait_for_workers(2, timeout=300)  # one killed before is back (slow under sanitizers)
    futures = client.compute(frame.to_delayed())
    distributed.wait(futures, return_when="FIRST_COMPLETED")
    busy = [address for address, keys in client.processing().items() if keys]
    assert busy, "the run ended before a worker could be killed"
    pid = client.run(os.getpid, workers=busy[:1])[busy[0]]
    os.kill(pid, signal.SIGKILL)
    assert not all(f.done() for f in futures)
    return pd.concat(client.gather(futures))


@pytest.fixture(scope="module")
def many_prints(corpus, tmp_path_factory):
    """Enough work that a worker can be killed while it has some left."""
    root = tmp_path_factory.mktemp("many")
    for p in corpus:
        os.link(p, root / f"{p.parent.name}-{p.name}")
    return root


def test_a_worker_killed_mid_run_loses_and_duplicates_no_row(client, many_prints, tool, tmp_path):
    subprocess.run([str(tool), "extract", str(many_prints), "-o", str(tmp_path / "tool"), "--format", "bin",
                    "--jobs", "2"], check=True, stdout=subprocess.DEVNULL)
    expected = tree(tmp_path / "tool")
    frame = rd.extract(str(many_prints), partition_size=8)

    rows = compute_killing_a_worker(client, frame)
    assert len(rows) == len(list(many_prints.iterdir())) and rows["path"].is_unique
    assert {f"{n}.bin": c for n, c in zip(rows.name[rows.ok], rows.char_file[rows.ok])} == expected

    written = compute_killing_a_worker(client, rd.write_templates(frame, tmp_path / "dask", compute=False))
    assert written["path"].is_unique and (written["error"] == "").all()
    assert tree(tmp_path / "dask") == expected


class ByteGallery:
    """A stand-in matcher with many ties: the number of equal bytes, in eights. It
    breaks ties by the later index, unlike the path order identify() promises."""

    def __init__(self, templates):
        self.templates = [np.frombuffer(t, np.uint8) for t in templates]

    def search(self, probe, top, threshold=0):
        p = np.frombuffer(probe, np.uint8)
        scores = [int((t[4:] == p[4:]).sum()) // 8 for t in self.templates]
        order = sorted((i for i in range(len(scores)) if scores[i] >= threshold), key=lambda i: (-scores[i], -i))
        return [(i, scores[i]) for i in order[:top]]


def brute_force(probes, gallery, top, threshold):
    """The best `top` of the whole gallery in one search, ties in path order; and
    whether some probe had a tie across the cut."""
    kept = gallery[gallery.ok]
    rows, tied = [], False
    for probe, char_file in zip(probes.path[probes.ok], probes.char_file[probes.ok]):
        scores = ByteGallery(kept.char_file.tolist()).search(char_file, len(kept), threshold)
        hits = sorted(((kept.path.iloc[i], s) for i, s in scores), key=lambda h: (-h[1], h[0]))
        tied |= len(hits) > top and hits[top][1] == hits[top - 1][1]
        rows += [(probe, rank, c, s) for rank, (c, s) in enumerate(hits[:top], 1)]
    return pd.DataFrame(rows, columns=["probe", "rank", "candidate", "score"]), tied


@pytest.mark.parametrize("top,threshold", [(1, 0), (3, 0), (1000, 0), (3, 16)])
def test_identify_merges_partitions_like_one_search(client, prints, corpus, top, threshold):
    gallery = rd.extract([str(prints)] + [str(p) for p in corpus[1:80:2]], partition_size=7)
    probes = rd.extract([str(prints / "blank.pgm"), str(prints / "broken.png")] + [str(p) for p in corpus[:60:3]],
                        partition_size=5)
    hits = rd.identify(probes, gallery, top=top, threshold=threshold,
                       _gallery_factory=ByteGallery).compute().reset_index(drop=True)
    expected, tied = brute_force(probes.compute(), gallery.compute(), top, threshold)
    pd.testing.assert_frame_equal(hits, expected, check_dtype=False)
    assert hits["score"].dtype == "int64"
    # Only meaningful if the stand-in's coarse scores tie across the cut somewhere.
    assert tied or top == 1000 or threshold > 0


def test_identify_matches_the_gallery_on_one_machine(client, corpus):
    if not hasattr(revad, "Gallery"):
        pytest.skip("revad.Gallery (the matcher) is not in this build")
    frame = rd.extract([str(p) for p in corpus[:120]], partition_size=16).persist()
    hits = rd.identify(frame, frame, top=5).compute()
    rows = frame.compute()
    kept = rows[rows.ok]
    one = revad.Gallery(kept.char_file.tolist())
    # The defaults of `revad identify`: the best candidate at or above the threshold.
    best = rd.identify(frame, frame).compute()
    assert best["probe"].is_unique and (best["score"] >= revad.DEFAULT_THRESHOLD).all()
    assert best["score"].dtype == "int64"
    for probe, char_file in zip(kept.path[:20], kept.char_file[:20]):
        ours = hits[hits.probe == probe]
        assert ours["rank"].tolist() == list(range(1, len(ours) + 1))
        theirs = one.search(char_file, top=5)
        assert sorted(zip(ours.candidate, ours.score)) == sorted((kept.path.iloc[i], s) for i, s in theirs)


def test_identify_without_a_matcher_says_so(client, prints):
    if hasattr(revad, "Gallery"):
        pytest.skip("this build has a matcher")
    frame = rd.extract(str(prints))
    with pytest.raises(RuntimeError, match="revad.Gallery"):
        rd.identify(frame, frame)


def run_module(*args):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(pathlib.Path(revad.__file__).parents[1]),
                                                                  os.environ.get("PYTHONPATH")])))
    return subprocess.run([sys.executable, "-m", "revad.dask", *args], capture_output=True, text=True, env=env,
                          timeout=120)


@pytest.mark.parametrize("on_scheduler", [True, False])
def test_command_line_extract_writes_the_tools_files(client, prints, tool_outputs, tmp_path, on_scheduler):
    args = ["--scheduler", client.scheduler_info()["address"]] if on_scheduler else ["--workers", "1"]
    done = run_module("extract", str(prints), "-o", str(tmp_path), "--format", "all", *args)
    assert done.returncode == 1  # the file that is no image
    assert f"revad: {prints / 'broken.png'}:" in done.stderr
    assert "1 unreadable" in done.stdout
    assert tree(tmp_path) == tool_outputs


def test_command_line_identify_prints_what_the_tool_prints(client, tool, corpus, tmp_path):
    gallery = tmp_path / "gallery"
    gallery.mkdir()
    for p in corpus[:8]:
        (gallery / f"{p.parent.name}-{p.name}").write_bytes(p.read_bytes())
    probes = [str(corpus[1]), str(corpus[-1])]
    address = ["--scheduler", client.scheduler_info()["address"]]
    for options in ([], ["--top", "3", "--threshold", "0"]):
        done = run_module("identify", "--probes", *probes, "--gallery", str(gallery), *address, *options)
        assert done.returncode == 0, done.stderr
        ours = [line.split(",") for line in done.stdout.splitlines()]
        theirs = subprocess.run([str(tool), "identify", *probes, "--gallery", str(gallery), *options],
                                capture_output=True, text=True, check=True).stdout.splitlines()
        theirs = [line.split(",") for line in theirs]
        assert ours[0] == theirs[0] == ["probe", "rank", "candidate", "score"]
        name = lambda row: (row[0], row[1], os.path.basename(row[2]), row[3])  # noqa: E731
        assert sorted(map(name, ours[1:])) == sorted(map(name, theirs[1:])), options


def test_bad_arguments_fail_before_any_work(prints):
    with pytest.raises(ValueError, match="unknown format"):
        rd.write_templates(rd.extract(str(prints)), "/nonexistent", ("bin", "pdf"))
    with pytest.raises(ValueError):
        rd.extract(str(prints), partition_size=0)
    with pytest.raises(TypeError):
        rd.extract(pd.DataFrame({"path": []}))


def test_revad_imports_without_dask(sample_print):
    code = ("import sys\n"
            "sys.modules['dask'] = sys.modules['distributed'] = None\n"
            "import revad\n"
            "assert revad.extract(sys.argv[1]).ok\n"
            "try:\n"
            "    import revad.dask\n"
            "except ImportError as e:\n"
            "    print(e)\n")
    done = subprocess.run([sys.executable, "-c", code, str(sample_print)], capture_output=True, text=True,
                          check=True)
    assert "dask" in done.stdout
