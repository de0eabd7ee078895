#!/usr/bin/env python3
"""The benchmark's writes within the page cache's bound, without the tool.

    cache_bounded_write.py BYTES FILE [read-back]

Writes BYTES bytes of random data into FILE a megabyte at a time through the page cache, hands
every 16 MiB to the disk at once and lets go of what is on the disk 512 MiB behind the writes,
so that the cache never holds more of FILE than that, as the tool promises of its outputs; then
syncs it. With read-back, each megabyte is read back right after it is written, as a verified
run reads its output while it writes. The bytes are random, not zeros, so that no layer below
can write them more cheaply than the tool's."""
import ctypes
import mmap
import os
import sys

MEGABYTE = 1 << 20
STRETCH = 16 * MEGABYTE
KEPT_BEHIND = 512 * MEGABYTE
SYNC_FILE_RANGE_WAIT_BEFORE, SYNC_FILE_RANGE_WRITE, SYNC_FILE_RANGE_WAIT_AFTER = 1, 2, 4

libc = ctypes.CDLL(None, use_errno=True)
libc.sync_file_range.argtypes = [ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong, ctypes.c_uint]


def sync_file_range(descriptor, offset, length, flags):
    if libc.sync_file_range(descriptor, offset, length, flags) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))


def main():
    size, path = int(sys.argv[1]), sys.argv[2]
    read_back = sys.argv[3:] == ["read-back"]
    pattern = mmap.mmap(-1, 64 * MEGABYTE)
    pattern.write(os.urandom(len(pattern)))
    pieces = [memoryview(pattern)[at:at + MEGABYTE] for at in range(0, len(pattern), MEGABYTE)]
    back = memoryview(mmap.mmap(-1, MEGABYTE))
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    written = handed_over = forgotten = 0
    while written < size:
        piece = pieces[(written // MEGABYTE) % len(pieces)][:min(MEGABYTE, size - written)]
        count = os.pwrite(descriptor, piece, written)
        if read_back and os.preadv(descriptor, [back[:count]], written) != count:
            sys.exit("short read back")
        written += count
        if written - handed_over >= STRETCH:
            sync_file_range(descriptor, handed_over, written - handed_over, SYNC_FILE_RANGE_WRITE)
            handed_over = written
            forgettable = handed_over - KEPT_BEHIND
            if forgettable - forgotten >= STRETCH:
                sync_file_range(descriptor, forgotten, forgettable - forgotten,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)
                os.posix_fadvise(descriptor, forgotten, forgettable - forgotten, os.POSIX_FADV_DONTNEED)
                forgotten = forgettable
    os.fsync(descriptor)
    os.close(descriptor)


if __name__ == "__main__":
    main()
