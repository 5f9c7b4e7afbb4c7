"""revad.extract and extract_many against the C library, on arrays and files, from many threads."""
import pathlib
import struct
import threading

import numpy as np
import pytest

import revad

PROJECT_VECTORS = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data" / "fingerprints"


def framed(path) -> np.ndarray:
    """The 288 x 256 frame the pipeline sees for a file."""
    return revad.dump(path)["00-input"]


def assert_matches_c(template, c):
    assert template.ok == (c["result"] == 1)
    if c["result"] == 1:
        # The C function writes its outputs only on success.
        assert template.char_file == c["char_file"]
        np.testing.assert_array_equal(template.block_mask, c["block_mask"])
        cf = template.char_file
        assert c["refs"] == [cf[40] * 2, cf[41] * 2, cf[42] * 2, cf[43] * 2]
    else:
        assert template.char_file[2:4] == b"\0\0" and c["char_file"][2:4] == b"\0\0"
        assert template.minutiae == [] and template.image_score == 0


def test_corpus_matches_c_library(corpus_sample, qf_gen_char):
    templates = revad.extract_many(corpus_sample)
    for path, template in zip(corpus_sample, templates):
        assert_matches_c(template, qf_gen_char(framed(path)))


def test_sample_print_matches_c_library(sample_print, qf_gen_char):
    pixels = framed(sample_print)
    assert_matches_c(revad.extract(pixels), qf_gen_char(pixels))


def test_template_fields_agree_with_char_file(corpus_sample):
    for template in revad.extract_many(corpus_sample[:40]):
        cf = template.char_file
        assert len(cf) == 256
        if not template.ok:
            continue
        assert template.image_score == cf[2]
        assert len(template.minutiae) == cf[3] <= 50
        assert template.block_mask.shape == (36, 32) and template.block_mask.dtype == np.uint8
        assert set(np.unique(template.block_mask)) <= {0, 1}
        for m in template.minutiae:
            assert 0 <= m.x < 256 and 0 <= m.y < 288 and 0 <= m.direction <= 360
            assert m.kind in (revad.ENDING, revad.BIFURCATION)
        assert revad.decode(cf).minutiae == template.minutiae
        assert revad.decode(cf).cores == template.cores


def test_array_and_path_give_the_same_template(sample_print):
    pixels = framed(sample_print)
    assert revad.extract(pixels) == revad.extract(sample_print) == revad.extract(str(sample_print))


def test_input_array_is_left_alone_and_views_are_accepted(sample_print):
    pixels = framed(sample_print)
    before = pixels.copy()
    expected = revad.extract(pixels)
    np.testing.assert_array_equal(pixels, before)
    # A Fortran-ordered copy and a strided view of a larger array hold the same pixels.
    assert revad.extract(np.asfortranarray(pixels)) == expected
    wide = np.zeros((288, 512), np.uint8)
    wide[:, ::2] = pixels
    assert revad.extract(wide[:, ::2]) == expected


def test_blank_image_fails_cleanly():
    template = revad.extract(np.full((288, 256), 255, np.uint8))
    assert not template.ok and template.minutiae == []
    with pytest.raises(ValueError, match="extraction failed"):
        template.to_iso()


def test_threads_get_identical_results(corpus, sample_print):
    inputs = [framed(p) for p in corpus[:12]] + [sample_print]
    expected = [revad.extract(i) for i in inputs]
    results = {}

    def worker(k):
        # Each thread walks the inputs from a different start, so calls overlap on different prints.
        results[k] = [revad.extract(inputs[(k + i) % len(inputs)]) for i in range(len(inputs))]

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k, got in results.items():
        assert got == [expected[(k + i) % len(inputs)] for i in range(len(inputs))]
    assert len(results) == 16


def test_extract_many_matches_serial_extract(corpus_sample):
    paths = corpus_sample[:48]
    serial = [revad.extract(p) for p in paths]
    for jobs in (1, 3, None):
        assert revad.extract_many(paths, jobs=jobs) == serial
    assert revad.extract_many(iter(paths[:5]), 2) == serial[:5]
    assert revad.extract_many([]) == []


def char_file(count, minutiae=(), tag=0x0301, score=77):
    data = bytearray(256)
    struct.pack_into(">HBB", data, 0, tag, score, count)
    data[40:44] = bytes([60, 70, 0, 0])
    for k, (x, y, direction, quality, kind) in enumerate(minutiae):
        slot = x << 23 | y << 14 | direction << 5 | quality << 1 | kind
        struct.pack_into(">I", data, 56 + 4 * k, slot)
    return bytes(data)


def test_decode_reads_every_field():
    drawn = [(10, 20, 359, 15, 1), (255, 287, 0, 3, 0), (100, 200, 360, 7, 0), (64, 250, 270, 0, 1), (8, 8, 45, 9, 1)]
    t = revad.decode(char_file(len(drawn), drawn))
    assert t.ok and t.image_score == 77
    assert [tuple(m) for m in t.minutiae] == drawn
    assert t.minutiae[0] == revad.Minutia(10, 20, 359, 15, 1)
    assert t.cores == [(120, 140)] and t.delta is None and t.block_mask is None
    failed = revad.decode(char_file(0))
    assert not failed.ok and failed.minutiae == []


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: revad.extract(np.zeros((288, 256), np.float64)), TypeError, "dtype uint8"),
        (lambda: revad.extract(np.zeros((288, 256), np.uint16)), TypeError, "dtype uint8"),
        (lambda: revad.extract(np.zeros(288 * 256, np.uint8)), ValueError, "2-D"),
        (lambda: revad.extract(np.zeros((288, 256, 3), np.uint8)), ValueError, "2-D"),
        (lambda: revad.extract(np.zeros((0, 256), np.uint8)), ValueError, "empty"),
        (lambda: revad.extract([[0] * 256] * 288), TypeError, "numpy array, a PIL image, image bytes or a file path"),
        (lambda: revad.extract(42), TypeError, "got int"),
        (lambda: revad.extract("/no/such/print.pgm"), FileNotFoundError, "print.pgm"),
        (lambda: revad.extract("/"), IsADirectoryError, ""),
        (lambda: revad.extract(np.zeros((288, 256), np.uint8), dpi=10), ValueError, "dpi"),
        (lambda: revad.extract_many([np.zeros((288, 256), np.uint8)], jobs=0), ValueError, "jobs"),
        (lambda: revad.extract_many([np.zeros((288, 256), np.uint8), "/no/such.pgm"], raise_errors=True),
         FileNotFoundError, ""),
        (lambda: revad.extract_many([np.zeros((288, 256), np.uint8), 1.5], raise_errors=True), TypeError, "float"),
        (lambda: revad.extract(bytes(1000)), ValueError, "bytes of 1000 bytes>: not a PGM"),
        (lambda: revad.extract(np.zeros((288, 256), np.uint8), min_score=-1), ValueError, "min_score"),
        (lambda: revad.dump(np.zeros((288, 256), np.int8)), TypeError, "int8"),
        (lambda: revad.decode(b"\x03\x01" + bytes(200)), ValueError, "256 bytes, got 202"),
        (lambda: revad.decode(bytes(256)), ValueError, "not a character file"),
        (lambda: revad.decode(char_file(51)), ValueError, "minutia count 51"),
        (lambda: revad.decode(char_file(5, [(10, 20, 90, 7, 0)] * 4 + [(300, 20, 90, 7, 0)])), ValueError,
         r"corrupt character file: minutia 4 at \(300, 20\)"),
        (lambda: revad.decode(char_file(5, [(10, 20, 511, 7, 0)] * 5)), ValueError, "direction 511"),
        (lambda: revad.extract(np.zeros((5000, 300), np.uint8)), ValueError, "larger than"),
    ],
)
def test_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.parametrize("content", [b"", b"P5\n256 288\n255\n" + bytes(100), b"not an image at all"])
def test_unreadable_files(tmp_path, content):
    path = tmp_path / "broken.pgm"
    path.write_bytes(content)
    with pytest.raises(ValueError, match="broken.pgm"):
        revad.extract(path)


def test_wsq_reads_like_its_expected_output():
    folder = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data" / "wsq"
    for name in ("fvc2004-db1b_104_4_r075", "fvc2000-db2b_102_1_pad301x363_r225"):
        wsq, pgm = folder / f"{name}.wsq", folder / f"{name}.decoded.pgm"
        np.testing.assert_array_equal(framed(wsq), framed(pgm))
        assert revad.extract(wsq).char_file == revad.extract(pgm).char_file


def transaction(records):
    """An ANSI/NIST-ITL transaction: a Type-1 record listing the binary records (type, bytes) that follow."""
    listed = "".join(f"\x1e{kind}\x1f{i}" for i, (kind, _) in enumerate(records))
    body = f"\x1d1.002:0500\x1d1.003:1\x1f{len(records)}{listed}\x1c".encode()
    length = len(body) + 6
    length += len(str(length + len(str(length))))
    return f"1.001:{length}".encode() + body + b"".join(data for _, data in records)


def test_transactions_read_like_their_wsq():
    wsq = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data" / "wsq" / "fvc2004-db1b_104_4_r075.wsq"
    data = wsq.read_bytes()
    type4 = struct.pack(">IBB6sBHHB", 18 + len(data), 1, 0, bytes([1, 255, 255, 255, 255, 255]), 0, 256, 288, 1)
    assert revad.extract(transaction([(4, type4 + data)])).char_file == revad.extract(wsq).char_file
    with pytest.raises(ValueError, match="truncated"):
        revad.extract(transaction([(4, type4 + data[:-1])]))


def test_quality_and_feedback_of_a_run():
    print_ = PROJECT_VECTORS / "fvc2000-db2b" / "101_4.pgm"
    good = revad.extract(str(print_))
    assert 0 <= good.quality <= 100 and good.feedback == [] and good.likely_dpi is None
    inverted = revad.extract(255 - framed(str(print_)))
    assert [code for code, _ in inverted.feedback] == ["inverted"]
    assert inverted.quality < good.quality
    assert all(message for _, message in inverted.feedback)
    # A decoded file has no image: nothing to measure.
    decoded = revad.decode(good.char_file)
    assert decoded.quality is None and decoded.feedback == []
    # The records carry the run's quality as the finger quality.
    assert good.to_iso()[26] == good.quality
