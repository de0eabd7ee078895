#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a C++ program through
# find_package(Tarnwick 1.0 REQUIRED) and a C program through pkg-config, and has both read a
# .qpk at offsets across block boundaries and at the end, compared with the raw image.
#   consumers_test.sh BUILD_DIR PACKAGE_TEST_DIR TARNWICK MAKE_TEST_IMAGE
set -euo pipefail
build="$1" here="$2" tool="$3" make_image="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$make_image" disc 3M "$work/game.wud" 7 --dense >/dev/null
"$tool" "$work/game.wud" -noverify >/dev/null
size="$(stat -c %s "$work/game.wud")"

cmake -S "$here/cpp_consumer" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cpp" >/dev/null
pkgconfig="$(dirname "$(find "$work/prefix" -name tarnwick.pc)")"
libdir="$(dirname "$pkgconfig")"
# shellcheck disable=SC2046
cc -Wall -Wextra -o "$work/c_consumer" "$here/c_consumer.c" $(PKG_CONFIG_PATH="$pkgconfig" pkg-config --cflags --libs tarnwick)

for program in "$work/cpp/cpp_consumer" "$work/c_consumer"; do
  for range in "0 4096" "32760 20" "1000000 70000" "$((size - 100)) 100" "$((size - 10)) 4096"; do
    read -r offset length <<< "$range"
    LD_LIBRARY_PATH="$libdir" "$program" "$work/game.qpk" "$size" "$offset" "$length" > "$work/got"
    dd if="$work/game.wud" of="$work/expected" bs=4096 skip="$offset" count="$length" \
      iflag=skip_bytes,count_bytes status=none
    cmp "$work/got" "$work/expected" || { echo "$(basename "$program") differs at $offset+$length" >&2; exit 1; }
  done
done
echo "both consumers read the image right"
