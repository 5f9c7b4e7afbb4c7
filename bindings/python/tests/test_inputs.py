"""What revad.extract takes: image bytes, paths of any name, PIL images; batches that keep going; where a template lies."""
import io
import os

import numpy as np
import pytest

import revad


@pytest.fixture(scope="module")
def png_bytes(sample_print):
    return sample_print.read_bytes()


@pytest.fixture(scope="module")
def expected(sample_print):
    return revad.extract(sample_print)


def test_encoded_and_raw_bytes_are_images(png_bytes, expected, sample_print):
    pixels = revad.dump(sample_print)["00-input"]
    for data in (png_bytes, bytearray(png_bytes), memoryview(png_bytes), pixels.tobytes()):
        assert revad.extract(data) == expected


@pytest.mark.parametrize("name", ["print.png", "caf\u00e9.png", os.fsdecode(b"b\xff.png")])
def test_every_path_form_is_a_path(tmp_path, png_bytes, expected, name):
    path = tmp_path / name
    path.write_bytes(png_bytes)
    for form in (str(path), path):
        assert revad.extract(form) == expected


def test_pil_images_in_any_mode(sample_print, expected):
    Image = pytest.importorskip("PIL.Image")
    with Image.open(sample_print) as image:
        assert revad.extract(image) == expected
        assert revad.extract(image.convert("RGB")) == expected


@pytest.fixture(scope="module")
def deep_files(corpus, tmp_path_factory):
    """A real print as 16-bit TIFF and PNG files, with low bits that decide the rounding."""
    Image = pytest.importorskip("PIL.Image")
    folder = tmp_path_factory.mktemp("deep")
    grey = np.asarray(Image.open(corpus[0]), dtype=np.int64)
    low = np.random.default_rng(3).integers(-128, 128, grey.shape)
    deep = np.clip(grey * 257 + low, 0, 65535).astype(np.uint16)
    Image.fromarray(deep, "I;16").save(folder / "p16.tif")
    Image.fromarray(deep.astype(np.int32), "I").save(folder / "p16.png")
    return folder / "p16.tif", folder / "p16.png"


def test_16_bit_pil_images_give_the_templates_of_their_files(deep_files):
    Image = pytest.importorskip("PIL.Image")
    for path in deep_files:
        expected = revad.extract(path)
        assert expected.ok and len(expected.minutiae) > 12
        with Image.open(path) as image:
            assert image.mode in ("I;16", "I;16B", "I"), image.mode
            assert revad.extract(image) == expected, image.mode
            # Other byte orders hold the same samples.
            assert revad.extract(Image.fromarray(np.asarray(image).astype(">u2"), "I;16B")) == expected


def test_pil_modes_that_cannot_be_grey_8_bits_are_refused():
    Image = pytest.importorskip("PIL.Image")
    cases = [
        (Image.new("F", (256, 288), 0.5), "mode F"),
        (Image.fromarray(np.full((288, 256), 70000, np.int32), "I"), "70000"),
        (Image.fromarray(np.full((288, 256), -1, np.int32), "I"), "-1"),
    ]
    for image, reason in cases:
        with pytest.raises(ValueError, match=reason):
            revad.extract(image)
        assert reason in revad.extract_many([image])[0].error


def test_noise_is_rejected_unless_asked_to_keep_it():
    noise = np.random.default_rng(1).integers(0, 256, (288, 256), dtype=np.uint8)
    t = revad.extract(noise)
    assert not t.ok and "below 32" in t.rejected and t.error is None
    with pytest.raises(ValueError, match="rejected"):
        t.to_iso()
    kept = revad.extract(noise, min_score=0)
    assert kept.ok and kept.rejected is None and kept.image_score < revad.DEFAULT_MIN_SCORE


def test_extract_many_gives_every_input_its_result(tmp_path, sample_print, expected):
    broken = tmp_path / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(20))
    inputs = [sample_print, tmp_path / "missing.png", broken, 1.5, np.zeros((0, 4), np.uint8), sample_print]
    results = revad.extract_many(inputs, jobs=2)
    assert len(results) == len(inputs)
    assert results[0] == results[-1] == expected and results[0].error is None
    for result, reason in zip(results[1:5], ["missing.png: No such file", "broken.png: ", "got float", "empty"]):
        assert not result.ok and reason in result.error
        with pytest.raises(ValueError, match="no template to export"):
            result.to_xyt()
    with pytest.raises(FileNotFoundError):
        revad.extract_many(inputs, raise_errors=True)


def test_source_places_the_window_in_the_input(sample_print):
    pixels = revad.dump(sample_print)["00-input"]
    big = np.full((400, 500), 255, np.uint8)
    big[50:338, 200:456] = pixels
    t = revad.extract(big)
    s = t.source
    assert (s["width"], s["height"], s["dpi"], s["dpi_from"]) == (500, 400, (500, 500), "assumed")
    assert s["resampled_size"] == (500, 400)
    ox, oy = s["window_origin"]
    # The pipeline's input is that window of the image: a minutia (x, y) is at (x + ox, y + oy).
    np.testing.assert_array_equal(revad.dump(big)["00-input"], big[oy:oy + 288, ox:ox + 256])
    at_1000 = revad.extract(np.kron(big, np.ones((2, 2), np.uint8)), dpi=1000).source
    assert at_1000["dpi"] == (1000, 1000) and at_1000["resampled_size"] == (500, 400)
    assert revad.decode(t.char_file).source is None
