"""WSQ compression: the bytes of `revad convert`, read back by the image reader."""
import subprocess

import numpy as np
import pytest

import revad


def read_pgm(path):
    data = path.read_bytes()
    magic, width, height, maxval, pixels = data.split(maxsplit=4)
    return np.frombuffer(pixels, dtype=np.uint8).reshape(int(height), int(width))


def test_same_bytes_as_the_tool_and_read_back(tool, corpus, tmp_path):
    path = corpus[0]
    out = tmp_path / "a.wsq"
    subprocess.run([str(tool), "convert", str(path), str(out), "--bitrate", "1.5"], check=True)
    image = read_pgm(path)
    wsq = revad.encode_wsq(image, ppi=500, bitrate=1.5)
    assert wsq == out.read_bytes()
    assert wsq[:2] == b"\xff\xa0"
    assert revad.encode_wsq(image, bitrate=1.5) == wsq
    # The image reader takes the bytes back, and a print keeps most of its minutiae.
    if image.shape == (288, 256):
        back, direct = revad.extract(wsq), revad.extract(image)
        assert back.ok and direct.ok
        assert revad.match(back, direct) >= revad.DEFAULT_THRESHOLD


@pytest.mark.parametrize(
    "image, options, error",
    [
        (np.zeros((127, 200), np.uint8), {}, ValueError),
        (np.zeros((200, 200), np.uint8), {"bitrate": 0}, ValueError),
        (np.zeros((200, 200), np.uint8), {"ppi": -1}, ValueError),
        (np.zeros((200, 200), np.float32), {}, TypeError),
        (np.zeros((200, 200, 3), np.uint8), {}, ValueError),
        (b"not an array", {}, TypeError),
    ],
)
def test_refusals(image, options, error):
    with pytest.raises(error):
        revad.encode_wsq(image, **options)


def test_strided_view():
    image = np.full((300, 400), 77, np.uint8)
    # A strided view gives the bytes of its contiguous copy.
    assert revad.encode_wsq(np.full((300, 800), 77, np.uint8)[:, ::2]) == revad.encode_wsq(image)
