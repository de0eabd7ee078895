#!/usr/bin/env bash
# Builds tarnwick, generates a disc-like sample image, compresses it, expands the result
# into a third file and shows that the round trip is exact.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TOOLS=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target tarnwick_cli make_test_image >/dev/null

sample="$root/sample"
rm -rf "$sample"
mkdir -p "$sample/expanded"
cd "$sample"
# 256 MiB with unique data, zero runs, repeats and 0xFF padding, written out in full.
"$root/build/make_test_image" disc 256M game.wud 1 --dense

"$root/build/tarnwick" game.wud
# Expand a link to the compressed file in another folder, so the output name is free.
ln game.qpk expanded/game.qpk
(cd expanded && "$root/build/tarnwick" game.qpk)

echo
echo "Sizes (bytes; disk space in KiB):"
for file in game.wud game.qpk expanded/game.wud; do
  printf '  %-18s %12d bytes %10d KiB on disk\n' "$file" "$(stat -c %s "$file")" "$(du -k "$file" | cut -f1)"
done
if cmp -s game.wud expanded/game.wud; then
  echo "Round trip exact: expanded/game.wud is byte for byte game.wud"
else
  echo "Round trip FAILED: expanded/game.wud differs from game.wud"
  exit 1
fi
