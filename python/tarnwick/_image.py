"""A Wii U disc image read through the library as its logical bytes: a raw dump, a part set or
a .qpk, by path or from any readable, seekable binary file object."""
from __future__ import annotations

import _thread
import ctypes
import errno
import io
import os

from . import _errors, _library
from ._library import lib

# Type names only: typing and the records' dataclasses are not loaded to read an image.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import BinaryIO, Union

    from ._records import ImageFacts

    Source = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", BinaryIO]

# The library reads at most this much at once for a caller; a longer read is served in turns.
_LARGEST_READ = 1 << 30

_KIND_NAMES = {_library.KIND_RAW: "raw", _library.KIND_PART_SET: "part set", _library.KIND_QPK: "qpk"}


class _FileReader:
    """The library's read-at callback over a Python file object. The library calls it from its
    own threads; one lock keeps each seek and read together. An exception raised by the file is
    kept, the library told EIO, and the exception raised again in the caller."""

    def __init__(self, file: BinaryIO) -> None:
        self.file = file
        self.lock = _thread.allocate_lock()
        self.pending: BaseException | None = None
        self.callback = _library.READ_AT(self._read_at)

    def _read_at(self, _user, buffer, length, offset, delivered) -> int:
        try:
            target = memoryview((ctypes.c_char * length).from_address(buffer)).cast("B")
            total = 0
            with self.lock:
                self.file.seek(offset)
                while total < length:
                    got = self.file.readinto(target[total:])
                    if not got:
                        break
                    total += got
            delivered[0] = total
            return 0
        except BaseException as exception:  # KeyboardInterrupt too: it belongs to the caller
            if self.pending is None:
                self.pending = exception
            delivered[0] = 0
            return errno.EIO

    def raise_pending(self) -> None:
        exception, self.pending = self.pending, None
        if exception is not None:
            raise exception


class Image(io.RawIOBase):
    """An open image: readable and seekable as its logical bytes, a context manager. read_at and
    readinto_at read at an offset without moving the position, from any thread at once."""

    def __init__(self, handle: int, name: str | None, reader: _FileReader | None = None) -> None:
        super().__init__()
        self._handle = handle
        self._reader = reader
        self._position = 0
        self.name = name
        self.size: int = lib.tarnwick_logical_size(handle)

    # io.RawIOBase

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def tell(self) -> int:
        self._check_open()
        return self._position

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check_open()
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: self.size}.get(whence)
        if base is None:
            raise ValueError(f"invalid whence ({whence})")
        if base + offset < 0:
            raise ValueError("negative seek position")
        self._position = base + offset
        return self._position

    def readinto(self, buffer) -> int:
        """Reads into any writable buffer, without a copy; the count read (0 at the end)."""
        got = self.readinto_at(buffer, self._position)
        self._position += got
        return got

    def readall(self) -> bytes:
        self._check_open()
        return self.read(max(self.size - self._position, 0))

    def close(self) -> None:
        if self.closed:
            return
        handle, self._handle = self._handle, None
        super().close()
        error = lib.tarnwick_close(handle)
        if error != 0:
            raise _errors.exception_for(error, self.name)

    # Reads at an offset

    def readinto_at(self, buffer, offset: int) -> int:
        """Reads into buffer from offset; the count read. Fewer than asked only at the end or
        before a damage or error, which the next read then raises."""
        self._check_open()
        view = memoryview(buffer)
        if view.readonly:
            raise TypeError("readinto_at() needs a writable buffer")
        if offset < 0:
            raise ValueError("negative offset")
        length = min(view.nbytes, self.size - offset, _LARGEST_READ)
        if length <= 0:
            return 0
        # The first byte's object holds the buffer exported (a bytearray cannot be resized
        # under the read) and refuses a buffer that is not contiguous.
        start = ctypes.c_char.from_buffer(view)
        error = ctypes.c_int(0)
        got = lib.tarnwick_read(self._handle, ctypes.byref(start), length, offset, ctypes.byref(error))
        del start
        if self._reader is not None:
            self._reader.raise_pending()
        if got == 0 and error.value != 0:
            raise _errors.exception_for(error.value, self.name)
        return got

    def read_at(self, offset: int, size: int) -> bytes:
        """Up to size bytes from offset."""
        buffer = bytearray(max(min(size, max(self.size - offset, 0)), 0))
        got = self.readinto_at(buffer, offset)
        del buffer[got:]
        return bytes(buffer)

    # What the image is

    @property
    def kind(self) -> str:
        """The kind of image: "raw", "part set" or "qpk"."""
        return self.facts().kind

    @property
    def parts(self) -> list[str]:
        """The files the image is read from, in order; empty for a file object."""
        self._check_open()
        paths = []
        while (path := lib.tarnwick_part_path(self._handle, len(paths))) is not None:
            paths.append(os.fsdecode(path))
        return paths

    def facts(self) -> ImageFacts:
        """Every fact of the image; a damaged one says so rather than raising."""
        self._check_open()
        facts = _library.Facts()
        facts.size = ctypes.sizeof(facts)
        code = lib.tarnwick_get_facts(self._handle, ctypes.byref(facts))
        if self._reader is not None:
            self._reader.raise_pending()
        if code not in (0, _library.ERROR_DAMAGED):
            raise _errors.exception_for(code, self.name)
        from ._records import ImageFacts

        return ImageFacts(_KIND_NAMES.get(facts.kind, "raw"), facts.logical_size, facts.file_size, facts.block_size,
                          facts.blocks, facts.stored_blocks, facts.zero_blocks, facts.parts, facts.damaged != 0)

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed image")


def open(source: Source) -> Image:  # noqa: A001 - the package's open, as io.open is io's
    """Opens an image: a path (a .wud, the first part of a set, a .qpk), or a readable, seekable
    binary file object (a zip member, an io.BytesIO), which stays the caller's to close."""
    error = ctypes.c_int(0)
    if isinstance(source, (str, bytes, os.PathLike)):
        handle = lib.tarnwick_open(os.fsencode(source), ctypes.byref(error))
        if not handle:
            raise _errors.exception_for(error.value, source)
        return Image(handle, os.fsdecode(source))
    if not (source.readable() and source.seekable()):
        raise ValueError("an image's file object must be readable and seekable")
    reader = _FileReader(source)
    size = source.seek(0, io.SEEK_END)
    name = getattr(source, "name", None)
    name = os.fsdecode(name) if isinstance(name, (str, bytes)) else None
    handle = lib.tarnwick_open_callbacks(reader.callback, size, None, ctypes.byref(error))
    reader.raise_pending()
    if not handle:
        raise _errors.exception_for(error.value, name)
    return Image(handle, name, reader)
