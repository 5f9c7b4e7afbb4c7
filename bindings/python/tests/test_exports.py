"""Exports and framing against `revad extract`: the same bytes for the same input."""
import subprocess

import numpy as np
import pytest

import revad

FORMATS = {"xyt": "to_xyt", "iso": "to_iso", "ansi": "to_ansi"}


def tool_extract(tool, path, out, *options):
    subprocess.run([str(tool), "extract", str(path), "-o", str(out), "-f", "bin,xyt,iso,ansi", *options],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out / path.stem


def assert_same_files(template, base):
    assert template.char_file == base.with_suffix(".bin").read_bytes()
    for ext, method in FORMATS.items():
        assert getattr(template, method)() == base.with_suffix("." + ext).read_bytes(), ext


def test_demo_exports_match_tool(demo):
    assert_same_files(revad.extract(demo / "sample.png"), demo / "sample")


def test_corpus_exports_match_tool(tool, corpus, tmp_path):
    for k, path in enumerate(corpus[::47]):
        template = revad.extract(path)
        assert template.ok, path
        assert_same_files(template, tool_extract(tool, path, tmp_path / str(k)))


def write_pgm(path, pixels):
    path.write_bytes(b"P5\n%d %d\n255\n" % (pixels.shape[1], pixels.shape[0]) + pixels.tobytes())


@pytest.mark.parametrize(
    "pad, dpi",
    [((0, 0, 0, 0), None), ((40, 60, 20, 30), None), ((0, 0, 0, 0), 600), ((10, 0, 50, 0), 400)],
)
def test_arrays_are_framed_like_files(tool, sample_print, tmp_path, pad, dpi):
    pixels = revad.dump(sample_print)["00-input"]
    top, bottom, left, right = pad
    grey = np.pad(pixels, ((top, bottom), (left, right)), constant_values=255)
    path = tmp_path / "print.pgm"
    write_pgm(path, grey)
    options = ["--dpi", str(dpi)] if dpi else []
    template = revad.extract(grey, dpi=dpi)
    assert template == revad.extract(path, dpi=dpi)
    assert_same_files(template, tool_extract(tool, path, tmp_path / "out", *options))
    if pad != (0, 0, 0, 0) or dpi not in (None, 500):
        with pytest.raises(ValueError, match="not 256 x 288"):
            revad.extract(grey, dpi=dpi, exact=True)


def test_decoded_template_exports_without_the_run(sample_print):
    run = revad.extract(sample_print)
    decoded = revad.decode(run.char_file)
    assert decoded.minutiae == run.minutiae and decoded.cores == run.cores
    assert decoded.to_xyt() == run.to_xyt()
    if run.delta is None:
        # The same record but for the finger quality: the run's capture quality, the
        # decoded file's image score (it has no image to measure).
        iso_run, iso_decoded = bytearray(run.to_iso()), bytearray(decoded.to_iso())
        assert iso_run[26] == run.quality and iso_decoded[26] == min(run.image_score, 100)
        iso_run[26] = iso_decoded[26] = 0
        assert iso_decoded == iso_run


def test_convert_template_matches_the_tool(tool, demo, tmp_path):
    template = revad.extract(demo / "sample.png")
    assert revad.convert_template(template, "iso") == template.to_iso()
    iso = revad.convert_template(template.char_file, "iso")
    assert iso == revad.decode(template.char_file).to_iso()
    assert revad.convert_template(template.char_file, "xyt") == template.to_xyt()
    ansi = revad.convert_template(iso, "ANSI")
    (tmp_path / "s.iso").write_bytes(iso)
    subprocess.run([str(tool), "convert", str(tmp_path / "s.iso"), str(tmp_path / "s.ansi")], check=True)
    assert ansi == (tmp_path / "s.ansi").read_bytes()
    # ANSI into ISO and back gives the same record; the matcher scores the ISO as the ANSI.
    assert revad.convert_template(revad.convert_template(ansi, "iso"), "ansi") == ansi
    assert revad.match(revad.convert_template(ansi, "iso"), template) == revad.match(ansi, template)


@pytest.mark.parametrize(
    "source, fmt, message",
    [
        (b"\x03\x01" + bytes(254), "iso", "extraction failed"),
        (b"P5 nonsense", "xyt", "not a template"),
        (b"10 20 30 40\n", "bin", "format must be"),
    ],
)
def test_convert_template_refusals(source, fmt, message):
    with pytest.raises(ValueError, match=message):
        revad.convert_template(source, fmt)
