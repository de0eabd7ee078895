"""The package's plain records. dataclasses takes longer to import than the rest of the
package together, so this module is loaded when a record is first made or named, not by
`import tarnwick`: a script that only reads an image does not wait for it."""
from __future__ import annotations

import dataclasses


@dataclasses.dataclass(frozen=True)
class ImageFacts:
    """What the tool's -info tells of an image."""

    kind: str  # "raw", "part set" or "qpk"
    logical_size: int  # the disc's bytes
    file_size: int  # the bytes of the image's files together
    block_size: int  # a .qpk's block size; 0 for a raw image
    blocks: int  # logical blocks; 0 for a raw image
    stored_blocks: int  # distinct stored blocks the map uses that the file holds
    zero_blocks: int  # logical blocks mapped onto the stored block of zeros
    parts: int  # files the image is read from
    damaged: bool  # some logical byte cannot be read


@dataclasses.dataclass(frozen=True)
class Hashes:
    """The hashes dumpers record, in upper-case hexadecimal as the tool prints them."""

    crc32: str
    md5: str
    sha1: str
