"""The C library, found by its SONAME (or at $TARNWICK_LIBRARY for a build tree), with the
prototypes of the calls this package makes. ctypes lets go of the GIL during each call."""
from __future__ import annotations

import ctypes
import os
import sys

KIND_RAW, KIND_PART_SET, KIND_QPK = 0, 1, 2

ERROR_DAMAGED = -1
ERROR_INVALID_ARGUMENT = -2
ERROR_NOT_AN_IMAGE = -3
ERROR_BAD_PART_SET = -4
ERROR_STOPPED = -5
ERROR_IMAGES_DIFFER = -6
ERROR_TOO_LARGE = -7
ERROR_HASH_LIBRARY = -8


class Facts(ctypes.Structure):
    """tarnwick_facts, as the 2.1 header lays it out."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("kind", ctypes.c_int),
        ("logical_size", ctypes.c_int64),
        ("file_size", ctypes.c_int64),
        ("block_size", ctypes.c_uint32),
        ("blocks", ctypes.c_uint32),
        ("stored_blocks", ctypes.c_uint32),
        ("zero_blocks", ctypes.c_uint32),
        ("parts", ctypes.c_uint32),
        ("damaged", ctypes.c_int),
    ]


class Digests(ctypes.Structure):
    """tarnwick_digests, as the 2.2 header lays it out."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("crc32", ctypes.c_ubyte * 4),
        ("md5", ctypes.c_ubyte * 16),
        ("sha1", ctypes.c_ubyte * 20),
    ]


PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint64)

READ_AT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int64,
                           ctypes.POINTER(ctypes.c_uint32))


def _library_path() -> str:
    """$TARNWICK_LIBRARY, or the library by its SONAME. On Windows the kit keeps this package's
    folder beside tarnwick.dll, and Python does not look for a DLL by name in the current folder
    or on the PATH: the one beside the package is taken when it is there."""
    chosen = os.environ.get("TARNWICK_LIBRARY")
    if chosen:
        return chosen
    if sys.platform == "win32":
        beside = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tarnwick.dll")
        return beside if os.path.isfile(beside) else "tarnwick.dll"
    return "libtarnwick.so.2"


def _load() -> ctypes.CDLL:
    lib = ctypes.CDLL(_library_path())
    image = ctypes.c_void_p
    error = ctypes.POINTER(ctypes.c_int)
    lib.tarnwick_open.restype = image
    lib.tarnwick_open.argtypes = [ctypes.c_char_p, error]
    lib.tarnwick_open_callbacks.restype = image
    lib.tarnwick_open_callbacks.argtypes = [READ_AT, ctypes.c_int64, ctypes.c_void_p, error]
    lib.tarnwick_close.restype = ctypes.c_int
    lib.tarnwick_close.argtypes = [image]
    lib.tarnwick_read.restype = ctypes.c_uint32
    lib.tarnwick_read.argtypes = [image, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int64, error]
    lib.tarnwick_logical_size.restype = ctypes.c_int64
    lib.tarnwick_logical_size.argtypes = [image]
    lib.tarnwick_get_facts.restype = ctypes.c_int
    lib.tarnwick_get_facts.argtypes = [image, ctypes.POINTER(Facts)]
    lib.tarnwick_part_path.restype = ctypes.c_char_p
    lib.tarnwick_part_path.argtypes = [image, ctypes.c_uint32]
    for name in ("tarnwick_compress", "tarnwick_expand", "tarnwick_expand_to_parts", "tarnwick_verify"):
        call = getattr(lib, name)
        call.restype = ctypes.c_int
        call.argtypes = [ctypes.c_char_p, ctypes.c_char_p, PROGRESS, ctypes.c_void_p]
    lib.tarnwick_compress_image.restype = ctypes.c_int
    lib.tarnwick_compress_image.argtypes = [image, ctypes.c_char_p, PROGRESS, ctypes.c_void_p]
    lib.tarnwick_verify_images.restype = ctypes.c_int
    lib.tarnwick_verify_images.argtypes = [image, image, PROGRESS, ctypes.c_void_p]
    lib.tarnwick_hash_digests.restype = ctypes.c_int
    lib.tarnwick_hash_digests.argtypes = [image, ctypes.POINTER(Digests), PROGRESS, ctypes.c_void_p]
    lib.tarnwick_strerror.restype = ctypes.c_char_p
    lib.tarnwick_strerror.argtypes = [ctypes.c_int]
    return lib


lib = _load()
