#!/usr/bin/env bash
# Puts the Windows kit together from a cross build: tarnwick.exe and tarnwick.dll, stripped,
# the DLL's import libraries (tarnwick.dll.a for MinGW, tarnwick.lib for Microsoft's linker)
# and .def file, the public headers, the Python package (tarnwick\, beside the DLL it loads),
# the usage note for Windows and the licence, with CRLF line ends for the texts.
#   scripts/windows_kit.sh BUILD_WINDOWS_DIR KIT_FOLDER
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1" kit="$2"
version="$(sed -n 's/^#define TARNWICK_VERSION "\(.*\)"$/\1/p' "$build/generated/tarnwick_version.h")"
[ -n "$version" ] || { echo "no version in $build" >&2; exit 1; }
mkdir -p "$kit/include/tarnwick"
for binary in tarnwick.exe tarnwick.dll; do
  x86_64-w64-mingw32-strip --strip-unneeded -o "$kit/$binary" "$build/$binary"
done
cp "$build/tarnwick.dll.a" "$build/tarnwick.def" "$kit/"
# Microsoft's linker takes tarnwick.lib, made from the DLL's own definitions.
llvm-dlltool -m i386:x86-64 -d "$build/tarnwick.def" -D tarnwick.dll -l "$kit/tarnwick.lib"
cp "$root/include/tarnwick/tarnwick.h" "$root/include/tarnwick/tarnwick.hpp" "$kit/include/tarnwick/"
mkdir -p "$kit/tarnwick"
cp "$root/python/tarnwick/"*.py "$root/python/tarnwick/py.typed" "$kit/tarnwick/"
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$root/windows/README.txt" > "$kit/README.txt"
sed -e 's/$/\r/' "$root/LICENSE" > "$kit/LICENSE.txt"
echo "$version"
