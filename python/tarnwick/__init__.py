"""Tarnwick for Python: Wii U disc images (.wud, the dumper's part sets, .qpk) read as their
logical bytes through libtarnwick.

    import tarnwick
    with tarnwick.open("game.qpk") as image:
        header = image.read(32)

The library is found by its SONAME (libtarnwick.so.2), on Windows as the tarnwick.dll beside
the package's folder (as the kit lays them out) or by name, or at the path in
$TARNWICK_LIBRARY."""
__version__ = "2.2.0"  # the release; it needs libtarnwick 2.2 or later

from ._errors import (BadPartSetError, DamagedImageError, Error, ImagesDifferError, NotAnImageError,
                      StoppedError)
from ._image import Image, open
from ._jobs import compress, expand, expand_to_parts, hash, verify

__all__ = ["__version__", "open", "Image", "ImageFacts", "compress", "expand", "expand_to_parts", "verify", "hash", "Hashes",
           "Error", "DamagedImageError", "NotAnImageError", "BadPartSetError", "StoppedError", "ImagesDifferError"]


_RECORDS = ("ImageFacts", "Hashes")


def __getattr__(name: str):
    # The records are loaded when first named (see _records).
    if name in _RECORDS:
        from . import _records

        return getattr(_records, name)
    raise AttributeError(f"module 'tarnwick' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_RECORDS))
