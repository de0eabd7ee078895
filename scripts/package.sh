#!/usr/bin/env bash
# Builds the Debian source package and the binary packages libtarnwick2, libtarnwick-dev and
# tarnwick (and their -dbgsym packages) with dpkg-buildpackage and debhelper, from a copy of the
# tree, into packages/ or the folder given: the .dsc with its tarball, the .debs, and the
# .changes and .buildinfo that describe them. The version is CMake's (project() in
# CMakeLists.txt); debian/changelog must say the same, or nothing is built.
#   scripts/package.sh [OUTPUT_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" "${package_packages[@]}"
out="${1:-$root/packages}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

version="$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
changelog_version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
[ "$version" = "$changelog_version" ] ||
  { echo "debian/changelog says $changelog_version, CMakeLists.txt $version" >&2; exit 1; }
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
source_tree="$stage/tarnwick-$version"
mkdir "$source_tree"
# The source is the tree as committed, without what builds, packages and checkouts leave.
tar -C "$root" --exclude-vcs --exclude='./build*' --exclude='./packages' --exclude='./sample' -cf - . |
  tar -C "$source_tree" -xf -
(cd "$source_tree" && dpkg-buildpackage -uc -us -j"$(nproc)" >"$stage/build.log" 2>&1) ||
  { tail -n 60 "$stage/build.log" >&2; exit 1; }
for file in "$stage"/*.deb "$stage"/*.ddeb "$stage"/*.dsc "$stage"/*.tar.* "$stage"/*.changes "$stage"/*.buildinfo; do
  [ -e "$file" ] && mv "$file" "$out/"
done
ls "$out"/*_"$version"*
