"""The library's jobs: compress, expand, split into the dumper's parts, verify and hash, each
with an optional progress callable. A job never replaces a file; stopped or failed, it leaves
nothing under its output's name. Ctrl-C during a job stops it through the library's stop and
raises KeyboardInterrupt; an exception a progress callable raises stops the job and is raised
again here."""
from __future__ import annotations

import ctypes
import os

from . import _errors, _library
from ._image import Image, open as open_image
from ._library import lib

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Optional, Union

    from ._image import Source
    from ._records import Hashes

    Progress = Optional[Callable[[int, int], object]]
    PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class _Progress:
    """The library's progress callback over a Python callable; what it raises (KeyboardInterrupt
    included, which Python raises here, where the job's thread runs Python again) stops the job
    and is kept for the caller."""

    def __init__(self, progress: Progress) -> None:
        self.progress = progress
        self.pending: BaseException | None = None
        self.callback = _library.PROGRESS(self._report)

    def _report(self, _user, done: int, total: int) -> int:
        try:
            if self.progress is not None:
                self.progress(done, total)
            return 0
        except BaseException as exception:
            if self.pending is None:
                self.pending = exception
            return 1

    def result(self, code: int, filename, *images: Image) -> None:
        """Raises what stopped the job: the progress callable's exception, then a file object
        source's, then the library's code."""
        exception, self.pending = self.pending, None
        if exception is not None:
            raise exception
        for image in images:
            if image._reader is not None:
                image._reader.raise_pending()
        if code != 0:
            raise _errors.exception_for(code, filename)


def _is_path(source) -> bool:
    return isinstance(source, (str, bytes, os.PathLike))


def _stem(image: Image, path: str) -> str:
    """The name the tool gives an output, without its extension: the set's for a part set."""
    if image.kind == "part set" and path.lower().endswith("_part1.wud"):
        return path[: -len("_part1.wud")]
    return os.path.splitext(path)[0]


def compress(source: Union[PathLike, Source], output: Optional[PathLike] = None, *, progress: Progress = None) -> str:
    """Compresses the raw image (or part set, or file object) into a new .qpk; returns its path.
    output=None puts it beside a path as the tool does (game.wud gives game.qpk)."""
    with open_image(source) as image:
        if output is None:
            if image.name is None or image.parts == []:
                raise ValueError("a file object's output needs a name")
            output = _stem(image, image.name) + ".qpk"
        job = _Progress(progress)
        code = lib.tarnwick_compress_image(image._handle, os.fsencode(output), job.callback, None)
        job.result(code, output, image)
    return os.fsdecode(output)


def expand(source: PathLike, output: Optional[PathLike] = None, *, progress: Progress = None) -> str:
    """Expands the .qpk at source into a new raw file; returns its path. output=None puts it
    beside the source as the tool does (game.qpk gives game.wud)."""
    if output is None:
        output = os.path.splitext(os.fsdecode(source))[0] + ".wud"
    job = _Progress(progress)
    code = lib.tarnwick_expand(os.fsencode(source), os.fsencode(output), job.callback, None)
    job.result(code, output)
    return os.fsdecode(output)


def expand_to_parts(source: PathLike, first_part: PathLike, *, progress: Progress = None) -> None:
    """Expands the .qpk at source into the dumper's part set whose first part is first_part
    ("game_part1.wud"): parts of 2 GiB, the last shorter."""
    job = _Progress(progress)
    code = lib.tarnwick_expand_to_parts(os.fsencode(source), os.fsencode(first_part), job.callback, None)
    job.result(code, first_part)


def verify(first: Union[PathLike, Source], second: Union[PathLike, Source], *, progress: Progress = None) -> None:
    """Compares the logical bytes of two images of any form, each a path or a file object;
    ImagesDifferError when they are not the same image."""
    job = _Progress(progress)
    if _is_path(first) and _is_path(second):
        code = lib.tarnwick_verify(os.fsencode(first), os.fsencode(second), job.callback, None)
        job.result(code, second)
        return
    with open_image(first) as left, open_image(second) as right:
        code = lib.tarnwick_verify_images(left._handle, right._handle, job.callback, None)
        job.result(code, right.name, left, right)


def hash(source: Union[PathLike, Source], *, progress: Progress = None) -> Hashes:  # noqa: A001
    """CRC32, MD5 and SHA-1 of the image's logical bytes, read once."""
    with open_image(source) as image:
        digests = _library.Digests()
        digests.size = ctypes.sizeof(digests)
        job = _Progress(progress)
        code = lib.tarnwick_hash_digests(image._handle, ctypes.byref(digests), job.callback, None)
        job.result(code, image.name, image)
    from ._records import Hashes

    return Hashes(bytes(digests.crc32).hex().upper(), bytes(digests.md5).hex().upper(),
                  bytes(digests.sha1).hex().upper())
