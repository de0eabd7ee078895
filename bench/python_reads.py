"""The Python package's reads, for bench/python_reads.sh:
  python_reads.py sequential IMAGE         reads IMAGE front to back in 1 MiB readinto calls
  python_reads.py random IMAGE THREADS N KIB   THREADS threads each read N random pieces of KIB KiB
Prints the bytes read."""
import random
import sys
import threading

import tarnwick


def main(mode: str, path: str, *counts: str) -> None:
    with tarnwick.open(path) as image:
        if mode == "sequential":
            buffer = bytearray(1 << 20)
            total = 0
            while count := image.readinto(buffer):
                total += count
            print(total)
            return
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
