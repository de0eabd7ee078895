#!/usr/bin/env bash
# Builds the Debian packages libtarnwick2, libtarnwick-dev and tarnwick (and their -dbgsym
# packages) with dpkg-buildpackage and debhelper, from a copy of the tree, into packages/ or
# the folder given. The version is CMake's (project() in CMakeLists.txt), written into the
# changelog here, so the packages, the library and the manual pages all carry the same one.
#   scripts/package.sh [OUTPUT_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" "${package_packages[@]}"
out="${1:-$root/packages}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

version="$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
maintainer="$(sed -n 's/^Maintainer: //p' "$root/debian/control")"
[ -n "$version" ] && [ -n "$maintainer" ] || { echo "no version or maintainer found" >&2; exit 1; }
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/tarnwick-$version"
source_tree="$stage/tarnwick-$version"
# What the packages are built from; the tests, tools and benchmarks stay out.
cp -r "$root"/{CMakeLists.txt,LICENSE,README.md,api,app,cmake,convert,debian,image,include,man,mount,platform,verify} "$source_tree/"
rm -f "$source_tree/debian/changelog.in"
sed -e "s/@PROJECT_VERSION@/$version/g" -e "s/@TARNWICK_MAINTAINER@/$maintainer/g" \
  "$root/debian/changelog.in" > "$source_tree/debian/changelog"
(cd "$source_tree" && dpkg-buildpackage -b -uc -us -j"$(nproc)" >"$stage/build.log" 2>&1) ||
  { tail -n 40 "$stage/build.log" >&2; exit 1; }
mv "$stage"/*.deb "$out/"
ls "$out"/*_"$version"_*.deb
