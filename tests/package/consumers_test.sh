#!/usr/bin/env bash
# Installs the build into a scratch prefix, then has three programs outside the project read
# images through it: C (C99, pedantic, through pkg-config), C++ (find_package(Tarnwick 2)) and
# Python (ctypes). Each reads a .qpk, a raw file and a part set at offsets across block
# boundaries and at the end, compared with the raw image, and a damaged .qpk, whose read must
# stop before the damaged block with the damage code.
#   consumers_test.sh BUILD_DIR PACKAGE_TEST_DIR TARNWICK MAKE_TEST_IMAGE
set -euo pipefail
build="$1" here="$2" tool="$3" make_image="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$make_image" disc 3M "$work/game.wud" 7 --dense >/dev/null
"$tool" "$work/game.wud" -noverify >/dev/null
size="$(stat -c %s "$work/game.wud")"
# A set of 1 MiB parts.
for part in 1 2 3; do
  dd if="$work/game.wud" of="$work/set_part$part.wud" bs=1M skip=$((part - 1)) count=1 status=none
done
# Block 5's sector map entry points far beyond the file.
cp "$work/game.qpk" "$work/damaged.qpk"
printf '\377\377\377\000' | dd of="$work/damaged.qpk" bs=1 seek=$((32 + 4 * 5)) conv=notrunc status=none

pkgconfig="$(dirname "$(find "$work/prefix" -name tarnwick.pc)")"
libdir="$(dirname "$pkgconfig")"
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/c_consumer" "$here/c_consumer.c" \
  $(PKG_CONFIG_PATH="$pkgconfig" pkg-config --cflags --libs tarnwick)
cmake -S "$here/cpp_consumer" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cpp" >/dev/null

consumers=("$work/c_consumer" "$work/cpp/cpp_consumer" "python3 $here/python_consumer.py $libdir/libtarnwick.so.2")
expect() {  # IMAGE OFFSET LENGTH "COUNT ERROR KIND PARTS DAMAGED"
  local image="$1" offset="$2" length="$3" wanted="$4" consumer got count
  for consumer in "${consumers[@]}"; do
    # shellcheck disable=SC2086
    got="$(LD_LIBRARY_PATH="$libdir" $consumer "$work/$image" "$offset" "$length" "$work/got")"
    [ "$got" = "$wanted" ] || { echo "${consumer##*/} on $image at $offset+$length: $got, not $wanted" >&2; exit 1; }
    count="${wanted%% *}"
    dd if="$work/game.wud" of="$work/expected" bs=4096 skip="$offset" count="$count" \
      iflag=skip_bytes,count_bytes status=none
    cmp -s "$work/got" "$work/expected" || { echo "${consumer##*/} read wrong bytes of $image at $offset" >&2; exit 1; }
  done
}
for image in "game.qpk 2 1" "game.wud 0 1" "set_part1.wud 1 3"; do
  read -r name kind parts <<< "$image"
  for range in "0 4096" "32760 20" "1000000 70000" "$((size - 100)) 100" "$((size - 10)) 4096" "$size 10"; do
    read -r offset length <<< "$range"
    rest=$((size - offset))
    expect "$name" "$offset" "$length" "$((length < rest ? length : rest)) 0 $kind $parts 0"
  done
done
expect damaged.qpk 0 1048576 "$((5 * 32768)) -1 2 1 1"
# The examples, built and run as the README shows them, against the installed library: both
# say the same of a .qpk, of a set and of damage.
examples="$here/../../examples"
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror "$examples/read_image.c" \
  $(PKG_CONFIG_PATH="$pkgconfig" pkg-config --cflags --libs tarnwick) -o "$work/read_image"
for args in "game.qpk 1000000 70000" "set_part1.wud $((size - 100)) 4096" "damaged.qpk 0 1048576"; do
  # shellcheck disable=SC2086
  c="$(cd "$work" && LD_LIBRARY_PATH="$libdir" ./read_image $args)" || [ "${args%% *}" = damaged.qpk ]
  # shellcheck disable=SC2086
  python="$(cd "$work" && TARNWICK_LIBRARY="$libdir/libtarnwick.so.2" python3 "$examples/read_image.py" $args)" ||
    [ "${args%% *}" = damaged.qpk ]
  [ "$c" = "$python" ] || { echo "the examples disagree on $args: $c / $python" >&2; exit 1; }
done
grep -q "^read 70000 bytes at 1000000" <<< "$(cd "$work" && LD_LIBRARY_PATH="$libdir" ./read_image game.qpk 1000000 70000)" ||
  { echo "the C example read wrong" >&2; exit 1; }
grep -q "^stopped: the image is damaged" <<< "$c" || { echo "the examples did not word the damage: $c" >&2; exit 1; }
# The README quotes the C example whole.
sed -n '/^`examples\/read_image.c`, whole/,/^```$/p' "$here/../../README.md" | sed '1,/^```c$/d;$d' > "$work/quoted.c"
cmp -s "$work/quoted.c" "$examples/read_image.c" || { echo "the README's quote of examples/read_image.c is not the file" >&2; exit 1; }
echo "the C, C++ and Python consumers read every image right, and stop before the damage; the examples agree"
