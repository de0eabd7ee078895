#!/usr/bin/env bash
# Builds the Debian package tarnwick_<version>_amd64.deb (the tools, the manual pages, the
# library and its headers) into packages/ beside the scripts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}"

cmake -S "$root" -B "$root/build-package" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTARNWICK_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build-package" -j "$(nproc)" >/dev/null
mkdir -p "$root/packages"
(cd "$root/build-package" && cpack -G DEB -B "$root/packages" >/dev/null)
rm -rf "$root/packages/_CPack_Packages"
ls "$root"/packages/tarnwick_*_amd64.deb
