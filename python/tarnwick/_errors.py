"""The library's answers as Python exceptions: a system error number becomes the OSError of
that number (FileNotFoundError, FileExistsError, PermissionError, ...), the library's own codes
become Error and its subclasses."""
from __future__ import annotations

import os

from . import _library


class Error(Exception):
    """A failure of the library's own: code is its TARNWICK_ERROR_* value (negative)."""

    def __init__(self, code: int, message: str, filename: str | None = None) -> None:
        super().__init__(message if filename is None else f"{filename}: {message}")
        self.code = code
        self.filename = filename


class DamagedImageError(Error):
    """The image's file ends before the bytes it promises, or its map points outside it."""


class NotAnImageError(Error):
    """The file opens but holds no image."""


class BadPartSetError(Error):
    """A part set that cannot be read as one image."""


class StoppedError(Error):
    """A job was stopped on request."""


class ImagesDifferError(Error):
    """Two images compared are not the same image."""


_BY_CODE: dict[int, type[Error]] = {
    _library.ERROR_DAMAGED: DamagedImageError,
    _library.ERROR_NOT_AN_IMAGE: NotAnImageError,
    _library.ERROR_BAD_PART_SET: BadPartSetError,
    _library.ERROR_STOPPED: StoppedError,
    _library.ERROR_IMAGES_DIFFER: ImagesDifferError,
}


def words(code: int) -> str:
    """The library's words for code."""
    return _library.lib.tarnwick_strerror(code).decode("utf-8", "replace")


def exception_for(code: int, filename: str | os.PathLike[str] | None = None) -> Exception:
    """The exception that says what code says, about filename when given."""
    name = os.fsdecode(filename) if filename is not None else None
    if code > 0:
        # OSError picks FileNotFoundError, PermissionError and the rest from the number.
        return OSError(code, words(code), name)
    return _BY_CODE.get(code, Error)(code, words(code), name)
