#!/usr/bin/env bash
# Cross-builds tarnwick.exe with MinGW-w64 and checks it under Wine against the Linux build:
# the same usage text, the same .qpk and text for a compression, an exact expansion, names
# with backslashes, a drive prefix and non-ASCII letters, and NUL refused as an input.
# With "release" it also packs the Windows kit (scripts/windows_kit.sh) as
# tarnwick-<version>-windows-x86_64.zip into packages/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" "${windows_packages[@]}"
jobs="$(nproc)"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TOOLS=ON >/dev/null
cmake --build "$root/build" -j "$jobs" --target tarnwick_cli make_test_image >/dev/null
cmake -S "$root" -B "$root/build-windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-windows" -j "$jobs" --target tarnwick_cli >/dev/null
exe="$root/build-windows/tarnwick.exe"
linux="$root/build/tarnwick"

start_wine "$root/build-windows"
wine=/usr/lib/wine/wine64

work="$(mktemp -d)"
trap 'rm -rf "$work"; /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$work/linux" "$work/windows/dumps.v2"
check() { if "$@"; then echo "  ok: ${label}"; else echo "  FAILED: ${label}" >&2; exit 1; fi; }

label="usage text"
check cmp -s <("$wine" "$exe" 2>/dev/null) <("$linux")

"$root/build/make_test_image" disc 24M "$work/linux/game.wud" 9 --dense >/dev/null
cp "$work/linux/game.wud" "$work/windows/game.wud"
(cd "$work/linux" && "$linux" game.wud > ../linux.txt)
(cd "$work/windows" && "$wine" "$exe" game.wud > ../windows.txt 2>/dev/null)
label="compression text byte for byte"; check cmp -s "$work/linux.txt" "$work/windows.txt"
label="the same .qpk"; check cmp -s "$work/linux/game.qpk" "$work/windows/game.qpk"
mv "$work/windows/game.wud" "$work/windows/original.wud"
(cd "$work/windows" && "$wine" "$exe" game.qpk > ../expand.txt 2>/dev/null)
label="exact expansion"; check cmp -s "$work/windows/game.wud" "$work/windows/original.wud"

cp "$work/windows/original.wud" "$work/windows/dumps.v2/café.wud"
(cd "$work/windows" && "$wine" "$exe" 'dumps.v2\café.wud' -noverify >/dev/null 2>&1)
label="backslash and non-ASCII naming"; check test -f "$work/windows/dumps.v2/café.qpk"
(cd "$work/windows" && "$wine" "$exe" 'Z:'"$(echo "$work" | tr / '\\')"'\windows\dumps.v2\café.qpk' -hash > ../hash.txt 2>/dev/null)
label="drive prefix and -hash"; check grep -q "^SHA1: " "$work/hash.txt"
status=0; (cd "$work/windows" && "$wine" "$exe" NUL >/dev/null 2>&1) || status=$?
label="NUL refused as an input"; check test "$status" = 254

if [ "${1:-}" = release ]; then
  cmake --build "$root/build-windows" -j "$jobs" --target tarnwick >/dev/null
  version="$(bash "$root/scripts/windows_kit.sh" "$root/build-windows" "$work/release")"
  archive="$root/packages/tarnwick-$version-windows-x86_64.zip"
  mkdir -p "$root/packages"
  rm -f "$archive"
  (cd "$work/release" && cmake -E tar cf "$archive" --format=zip .)
  echo "$archive"
fi
