"""A C host reading image files through librevad gets the character files that
`revad extract` writes for the same files: a WSQ file and a 500 x 500 PNG.

usage: image_host_check.py IMAGE_HOST REVAD SOURCE_DIR"""
import pathlib
import struct
import subprocess
import sys
import tempfile
import zlib


def read_pgm(path):
    data = path.read_bytes()
    fields = data.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[len(data) - width * height:]


def png(width, height, pixels):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + pixels[y * width:(y + 1) * width] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main():
    host, tool, source = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    with tempfile.TemporaryDirectory() as tmp:
        # A 256 x 288 print off the centre of a 500 x 500 scan: the framing must find it.
        width, height, print_pixels = read_pgm(source / "tests/data/fingerprints/fvc2002-db2b/102_2.pgm")
        side, left, top = 500, 190, 40
        canvas = bytearray([print_pixels[0]]) * (side * side)
        for y in range(height):
            canvas[(top + y) * side + left:(top + y) * side + left + width] = print_pixels[y * width:(y + 1) * width]
        scan = pathlib.Path(tmp) / "scan.png"
        scan.write_bytes(png(side, side, bytes(canvas)))
        inputs = [str(source / "tests/data/wsq/fvc2002-db2b_102_2_r075.wsq"), str(scan)]

        from_host = subprocess.run([host] + inputs, capture_output=True, check=True).stdout
        from_tool = b"".join(subprocess.run([tool, "extract", "-q", "-o", "-", path], capture_output=True,
                                            check=True).stdout for path in inputs)
    if len(from_host) != 256 * len(inputs) or from_host != from_tool:
        sys.exit("the host's character files differ from revad extract's")
    if any(from_host[i * 256 + 3] == 0 for i in range(len(inputs))):
        sys.exit("an extraction found no template: the check compares nothing")


main()
