"""The Python package's reads, for bench/python_reads.sh:
  python_reads.py sequential IMAGE         reads IMAGE front to back in 1 MiB readinto calls and
                                           prints the bytes and the seconds from open to close,
                                           as read_benchmark does
  python_reads.py random IMAGE THREADS N KIB   THREADS threads each read N random pieces of KIB KiB
                                           and prints the bytes
  python_reads.py overhead IMAGE ROUNDS    the package's own cost: the median over ROUNDS of the
                                           time the 1 MiB readinto loop takes over the same
                                           tarnwick_read calls made bare through ctypes"""
import sys

import tarnwick

# Each mode loads what it uses: the sequential read is timed as a whole process too, against the
# C reader's, and a script that reads an image front to back loads no more than mmap and time.


def package_overhead(image: tarnwick.Image, rounds: int) -> float:
    import ctypes
    import statistics
    import time

    from tarnwick._library import lib

    buffer = bytearray(1 << 20)
    ratios = []
    for _ in range(rounds):
        start = time.perf_counter()
        image.seek(0)
        while image.readinto(buffer):
            pass
        middle = time.perf_counter()
        target = (ctypes.c_char * len(buffer)).from_buffer(buffer)
        error = ctypes.c_int(0)
        for offset in range(0, image.size, len(buffer)):
            lib.tarnwick_read(image._handle, target, len(buffer), offset, ctypes.byref(error))
        del target
        ratios.append((middle - start) / (time.perf_counter() - middle))
    return statistics.median(ratios)


def sequential(path: str) -> None:
    import mmap
    import time

    start = time.perf_counter()
    with tarnwick.open(path) as image:
        # Page-aligned, as read_benchmark's buffer is: the kernel copies into a destination
        # that is not (a bytearray's) some 5% slower, from C as from Python.
        buffer = mmap.mmap(-1, 1 << 20)
        total = 0
        while count := image.readinto(buffer):
            total += count
    print(f"{total} {time.perf_counter() - start:.6f}")


def main(mode: str, path: str, *counts: str) -> None:
    if mode == "sequential":
        sequential(path)
        return
    with tarnwick.open(path) as image:
        if mode == "overhead":
            print(f"{package_overhead(image, int(counts[0])):.2f}")
            return
        import random
        import threading

        threads, pieces, piece = int(counts[0]), int(counts[1]), int(counts[2]) * 1024
        totals = [0] * threads

        def read(thread: int) -> None:
            rng = random.Random(thread * 7919 + 1)
            buffer = bytearray(piece)
            for _ in range(pieces):
                totals[thread] += image.readinto_at(buffer, rng.randrange(image.size - len(buffer)))

        workers = [threading.Thread(target=read, args=(thread,)) for thread in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        print(sum(totals))


if __name__ == "__main__":
    main(*sys.argv[1:])
