#!/usr/bin/env bash
# Puts the Windows kit together from the cross build, builds a C program against the kit's
# header and import library with MinGW-w64, and runs it under Wine, beside the kit's DLL, on a
# .qpk that the kit's tarnwick.exe made.
#   windows_kit_test.sh SOURCE_DIR BUILD_WINDOWS_DIR EMULATOR
set -euo pipefail
source_dir="$1" build="$2" wine="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
kit="$work/kit"

bash "$source_dir/scripts/windows_kit.sh" "$build" "$kit" >/dev/null
for file in tarnwick.exe tarnwick.dll tarnwick.dll.a tarnwick.lib tarnwick.def include/tarnwick/tarnwick.h README.txt LICENSE.txt \
  tarnwick/__init__.py tarnwick/_library.py; do
  [ -s "$kit/$file" ] || { echo "the kit has no $file" >&2; exit 1; }
done
# The Python package is the source tree's, whole, beside the DLL it loads.
diff -r -x __pycache__ "$source_dir/python/tarnwick" "$kit/tarnwick" >&2 || { echo "the kit's Python package differs" >&2; exit 1; }
if x86_64-w64-mingw32-objdump -h "$kit/tarnwick.exe" | grep -q debug_info; then echo "tarnwick.exe is not stripped" >&2; exit 1; fi
x86_64-w64-mingw32-gcc -std=c99 -pedantic -Wall -Wextra -Werror -I"$kit/include" \
  -o "$kit/c_consumer.exe" "$source_dir/tests/package/c_consumer.c" "$kit/tarnwick.dll.a"

# A raw image: data, then zeros.
{ head -c 3000000 /dev/urandom; head -c 1000000 /dev/zero; } > "$work/game.wud"
(cd "$work" && "$wine" "$kit/tarnwick.exe" game.wud -noverify >/dev/null 2>&1) ||
  { echo "the kit's tarnwick.exe failed" >&2; exit 1; }
got="$(cd "$work" && "$wine" "$kit/c_consumer.exe" game.qpk 2999000 70000 got.bin 2>/dev/null | tr -d '\r')"
[ "$got" = "70000 0 2 1 0" ] || { echo "the consumer read: $got" >&2; exit 1; }
dd if="$work/game.wud" of="$work/expected" bs=4096 skip=2999000 count=70000 iflag=skip_bytes,count_bytes status=none
cmp -s "$work/got.bin" "$work/expected" || { echo "the consumer read wrong bytes" >&2; exit 1; }
# tarnwick.lib is an import library of tarnwick.dll with every call, the later ones too; a program
# linked through it opens a .qpk whose name has letters outside ASCII, its path given in UTF-8.
for call in tarnwick_open tarnwick_get_facts tarnwick_compress_image tarnwick_hash_digests; do
  llvm-nm "$kit/tarnwick.lib" | grep -q "__imp_$call\$" || { echo "tarnwick.lib lacks $call" >&2; exit 1; }
done
x86_64-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -municode -I"$kit/include" \
  -o "$kit/utf8_consumer.exe" "$source_dir/tests/package/windows_utf8_consumer.c" "$kit/tarnwick.lib"
cp "$work/game.qpk" "$work/Spiel-Übersicht-ゲーム.qpk"
got="$(cd "$work" && "$wine" "$kit/utf8_consumer.exe" "Spiel-Übersicht-ゲーム.qpk" 2>/dev/null | tr -d '\r')"
[ "$got" = "$(stat -c %s "$work/game.wud") 2" ] || { echo "the UTF-8 consumer said: $got" >&2; exit 1; }
echo "a C program built against the kit reads a .qpk under Wine, by an import library of either kind"
