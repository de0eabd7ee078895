#!/usr/bin/env bash
# Builds the Debian package from the build, unpacks it into a scratch root with dpkg -x,
# checks what it holds, and runs the unpacked tarnwick on a small image and its manual page.
#   debian_package_test.sh BUILD_DIR MAKE_TEST_IMAGE
set -euo pipefail
build="$1" make_image="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
deb="$work/out/tarnwick_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb: $(ls "$work/out")" >&2; exit 1; }
dpkg -x "$deb" "$work/root"

for wanted in usr/bin/tarnwick usr/share/man/man1/tarnwick.1 usr/share/man/man1/tarnwick-mount.1 \
              usr/include/tarnwick/tarnwick.h usr/include/tarnwick/tarnwick.hpp \
              usr/share/doc/tarnwick/LICENSE; do
  [ -e "$work/root/$wanted" ] || { echo "missing $wanted" >&2; exit 1; }
done
for unwanted in file_faults.h read_ahead.h block_index.h disc_image.h; do
  if find "$work/root" -name "$unwanted" | grep -q .; then echo "$unwanted is installed" >&2; exit 1; fi
done
find "$work/root" -name 'libtarnwick.so*' | grep -q . || { echo "no library" >&2; exit 1; }
find "$work/root" -name tarnwick.pc | grep -q . || { echo "no pkg-config file" >&2; exit 1; }
find "$work/root" -name TarnwickConfigVersion.cmake | grep -q . || { echo "no CMake package" >&2; exit 1; }

"$make_image" disc 2M "$work/game.wud" 3 --dense >/dev/null
(cd "$work" && ./root/usr/bin/tarnwick game.wud >/dev/null) || { echo "the unpacked tarnwick failed" >&2; exit 1; }
[ -s "$work/game.qpk" ] || { echo "the unpacked tarnwick wrote nothing" >&2; exit 1; }
MANWIDTH=80 man -l "$work/root/usr/share/man/man1/tarnwick.1" 2>/dev/null | grep -q "EXIT STATUS" ||
  { echo "the manual page does not render" >&2; exit 1; }
echo "$(basename "$deb") holds the tools, the manual pages, the library and its headers"
