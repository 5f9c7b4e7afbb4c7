"""Fingerprint feature extraction: one grey image in, a 256-byte minutiae template out.

    import numpy, revad
    t = revad.extract(numpy.asarray(image, dtype=numpy.uint8))  # 288 x 256
    for m in t.minutiae[:3]:
        print(m.x, m.y, m.direction, m.quality, m.kind)

    # Compare templates: revad.match(a, b), or search a revad.Gallery.
    print(revad.match(t, revad.extract("other.png")))

Every call runs on its own pipeline state and releases the GIL while it
computes, so threads may call in at once; extract_many() runs a batch on a
pool of native threads.
"""
from ._revad import (
    BIFURCATION,
    CHAR_FILE_BYTES,
    DEFAULT_MIN_SCORE,
    DEFAULT_THRESHOLD,
    ENDING,
    Gallery,
    IMAGE_HEIGHT,
    IMAGE_WIDTH,
    Minutia,
    STAGE_OUTPUTS,
    Template,
    convert_template,
    decode,
    dump,
    encode_wsq,
    extract,
    extract_many,
    match,
)

__all__ = [
    "BIFURCATION",
    "CHAR_FILE_BYTES",
    "DEFAULT_MIN_SCORE",
    "DEFAULT_THRESHOLD",
    "ENDING",
    "Gallery",
    "IMAGE_HEIGHT",
    "IMAGE_WIDTH",
    "Minutia",
    "STAGE_OUTPUTS",
    "Template",
    "convert_template",
    "decode",
    "dump",
    "encode_wsq",
    "extract",
    "extract_many",
    "match",
]
__version__ = "0.1.0"
