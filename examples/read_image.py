#!/usr/bin/env python3
"""read_image.py IMAGE [OFFSET [LENGTH]]: what read_image.c does, through ctypes.

Finds libtarnwick.so.2 where the system keeps libraries, or at the path in $TARNWICK_LIBRARY.
"""
import ctypes
import ctypes.util
import os
import sys

KINDS = {0: "raw", 1: "part set", 2: "qpk"}


class ImageInfo(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("logical_size", ctypes.c_int64), ("block_size", ctypes.c_uint32),
                ("blocks", ctypes.c_uint32), ("stored_blocks", ctypes.c_uint32), ("parts", ctypes.c_uint32)]


def load():
    path = os.environ.get("TARNWICK_LIBRARY") or ctypes.util.find_library("tarnwick") or "libtarnwick.so.2"
    lib = ctypes.CDLL(path)
    lib.tarnwick_open.restype = ctypes.c_void_p
    lib.tarnwick_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    lib.tarnwick_strerror.restype = ctypes.c_char_p
    lib.tarnwick_strerror.argtypes = [ctypes.c_int]
    lib.tarnwick_info.argtypes = [ctypes.c_void_p, ctypes.POINTER(ImageInfo)]
    lib.tarnwick_read.restype = ctypes.c_uint32
    lib.tarnwick_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int64,
                                  ctypes.POINTER(ctypes.c_int)]
    lib.tarnwick_close.argtypes = [ctypes.c_void_p]
    return lib


def main(argv):
    if not 2 <= len(argv) <= 4:
        print("usage: read_image.py IMAGE [OFFSET [LENGTH]]", file=sys.stderr)
        return 2
    lib = load()
    error = ctypes.c_int(0)
    image = lib.tarnwick_open(os.fsencode(argv[1]), ctypes.byref(error))
    if not image:
        print(f"{argv[1]}: {lib.tarnwick_strerror(error.value).decode()}", file=sys.stderr)
        return 1
    info = ImageInfo()
    lib.tarnwick_info(image, ctypes.byref(info))
    print(f"{argv[1]}: {KINDS.get(info.kind, 'raw')}, {info.logical_size} bytes in {info.parts} file(s)")
    if info.kind == 2:
        print(f"{info.blocks} blocks of {info.block_size} bytes, {info.stored_blocks} stored")
    offset = int(argv[2]) if len(argv) > 2 else 0
    length = int(argv[3]) if len(argv) > 3 else 65536
    buffer = ctypes.create_string_buffer(max(length, 1))
    got = lib.tarnwick_read(image, buffer, length, offset, ctypes.byref(error))
    print(f"read {got} bytes at {offset}, byte sum {sum(buffer.raw[:got])}")
    status = 0
    if got < length:
        print("stopped: " + (lib.tarnwick_strerror(error.value).decode() if error.value else "the end of the image"))
        status = 1 if error.value else 0
    if lib.tarnwick_close(image) != 0:
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
