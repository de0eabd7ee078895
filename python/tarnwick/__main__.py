"""python3 -m tarnwick info|hash|compress|expand PATH: a small example of the package's use,
with a progress bar when standard error is a terminal."""
from __future__ import annotations

import argparse
import sys

import tarnwick


def _progress_bar():
    if not sys.stderr.isatty():
        return None

    def show(done: int, total: int) -> None:
        width = 40
        filled = width * done // total if total else width
        sys.stderr.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {100 * done // max(total, 1):3d}%")
        if done == total:
            sys.stderr.write("\n")
        sys.stderr.flush()

    return show


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m tarnwick", description="Wii U disc images through libtarnwick")
    parser.add_argument("command", choices=["info", "hash", "compress", "expand"])
    parser.add_argument("path")
    arguments = parser.parse_args(argv)
    try:
        if arguments.command == "info":
            with tarnwick.open(arguments.path) as image:
                for field, value in vars(image.facts()).items():
                    print(f"{field}: {value}")
                for part in image.parts:
                    print(f"part: {part}")
        elif arguments.command == "hash":
            hashes = tarnwick.hash(arguments.path, progress=_progress_bar())
            print(f"CRC32: {hashes.crc32}\nMD5: {hashes.md5}\nSHA1: {hashes.sha1}")
        elif arguments.command == "compress":
            print(tarnwick.compress(arguments.path, progress=_progress_bar()))
        else:
            print(tarnwick.expand(arguments.path, progress=_progress_bar()))
    except KeyboardInterrupt:
        print("stopped", file=sys.stderr)
        return 130
    except (OSError, tarnwick.Error) as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
