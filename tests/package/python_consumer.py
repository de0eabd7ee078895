"""python_consumer.py LIBRARY IMAGE OFFSET LENGTH OUT: the C consumer's job through ctypes."""
import ctypes
import sys


class ImageInfo(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("logical_size", ctypes.c_int64), ("block_size", ctypes.c_uint32),
                ("blocks", ctypes.c_uint32), ("stored_blocks", ctypes.c_uint32), ("parts", ctypes.c_uint32)]


class Facts(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("kind", ctypes.c_int), ("logical_size", ctypes.c_int64),
                ("file_size", ctypes.c_int64), ("block_size", ctypes.c_uint32), ("blocks", ctypes.c_uint32),
                ("stored_blocks", ctypes.c_uint32), ("zero_blocks", ctypes.c_uint32), ("parts", ctypes.c_uint32),
                ("damaged", ctypes.c_int)]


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
    lib.tarnwick_get_facts.argtypes = [ctypes.c_void_p, ctypes.POINTER(Facts)]
    lib.tarnwick_part_path.restype = ctypes.c_char_p
    lib.tarnwick_part_path.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    error = ctypes.c_int(0)
    image = lib.tarnwick_open(image_path.encode(), ctypes.byref(error))
    if not image:
        print(lib.tarnwick_strerror(error.value).decode(), file=sys.stderr)
        return 3
    info = ImageInfo()
    if lib.tarnwick_info(image, ctypes.byref(info)) != 0:
        return 4
    facts = Facts(size=ctypes.sizeof(Facts))
    result = lib.tarnwick_get_facts(image, ctypes.byref(facts))
    if (result == -1) != (facts.damaged == 1) or facts.kind != info.kind or facts.parts != info.parts:
        return 8
    if lib.tarnwick_part_path(image, 0) is None or lib.tarnwick_part_path(image, facts.parts) is not None:
        return 9
    buffer = ctypes.create_string_buffer(max(length, 1))
    count = lib.tarnwick_read(image, buffer, length, offset, ctypes.byref(error))
    with open(out_path, "wb") as out:
        out.write(buffer.raw[:count])
    print(count, error.value, info.kind, info.parts, facts.damaged)
    return 0 if lib.tarnwick_close(image) == 0 else 7


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]))
