"""python_consumer.py LIBRARY IMAGE OFFSET LENGTH OUT: the C consumer's job through ctypes."""
import ctypes
import sys


class ImageInfo(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("logical_size", ctypes.c_int64), ("block_size", ctypes.c_uint32),
                ("blocks", ctypes.c_uint32), ("stored_blocks", ctypes.c_uint32), ("parts", ctypes.c_uint32)]


def main(library, image_path, offset, length, out_path):
    lib = ctypes.CDLL(library)
    lib.tarnwick_open.restype = ctypes.c_void_p
    lib.tarnwick_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    lib.tarnwick_strerror.restype = ctypes.c_char_p
    lib.tarnwick_strerror.argtypes = [ctypes.c_int]
    lib.tarnwick_info.argtypes = [ctypes.c_void_p, ctypes.POINTER(ImageInfo)]
    lib.tarnwick_read.restype = ctypes.c_uint32
    lib.tarnwick_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int64,
                                  ctypes.POINTER(ctypes.c_int)]
    lib.tarnwick_close.argtypes = [ctypes.c_void_p]
    error = ctypes.c_int(0)
    image = lib.tarnwick_open(image_path.encode(), ctypes.byref(error))
    if not image:
        print(lib.tarnwick_strerror(error.value).decode(), file=sys.stderr)
        return 3
    info = ImageInfo()
    if lib.tarnwick_info(image, ctypes.byref(info)) != 0:
        return 4
    buffer = ctypes.create_string_buffer(max(length, 1))
    count = lib.tarnwick_read(image, buffer, length, offset, ctypes.byref(error))
    with open(out_path, "wb") as out:
        out.write(buffer.raw[:count])
    print(count, error.value, info.kind, info.parts)
    return 0 if lib.tarnwick_close(image) == 0 else 7


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
