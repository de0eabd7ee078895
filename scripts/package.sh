#!/usr/bin/env bash
# Builds the Debian source package (3.0 (quilt): the upstream tarball made from the files git
# tracks, and debian/) and the binary packages libtarnwick2, libtarnwick-dev, tarnwick (and
# their -dbgsym packages) and python3-tarnwick with dpkg-buildpackage and debhelper, into packages/ or the folder
# given: the .dsc with its tarballs, the .debs, and the .changes and .buildinfo that describe
# them. The upstream version is CMake's (project() in CMakeLists.txt); debian/changelog must
# say the same before its Debian revision, or nothing is built.
#   scripts/package.sh [OUTPUT_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/ensure_packages.sh"
ensure_packages "${build_packages[@]}" "${package_packages[@]}"
out="${1:-$root/packages}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

version="$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
debian_version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
[ "$version" = "${debian_version%-*}" ] ||
  { echo "debian/changelog says $debian_version, CMakeLists.txt $version" >&2; exit 1; }
git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
  { echo "$root is no git checkout: the source package is made from its committed files" >&2; exit 1; }
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
source_tree="$stage/tarnwick-$version"
# The upstream tarball is the tree git tracks, without debian/: the files as committed, with
# what a working copy changed in them (so its tests see its changes), never a file git does
# not track. git archive gives every file the commit's time, so the same tree gives the same
# tarball.
tree="$(git -C "$root" stash create 2>/dev/null || true)"
tree="${tree:-HEAD}"
orig="$stage/tarnwick_$version.orig.tar.gz"
git -C "$root" archive --format=tar --prefix="tarnwick-$version/" "$tree" -- . ':(exclude)debian' | gzip -n -9 > "$orig"
tar -C "$stage" -xzf "$orig"
git -C "$root" archive --format=tar "$tree" debian | tar -C "$source_tree" -xf -
# Built with the system's own programs only, as on a Debian build machine: an interpreter a
# user put earlier on the PATH (pyenv, a virtualenv) has none of Debian's Python modules.
(cd "$source_tree" && PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg-buildpackage -uc -us -j"$(nproc)" >"$stage/build.log" 2>&1) ||
  { tail -n 60 "$stage/build.log" >&2; exit 1; }
for file in "$stage"/*.deb "$stage"/*.ddeb "$stage"/*.dsc "$stage"/*.tar.* "$stage"/*.changes "$stage"/*.buildinfo; do
  [ -e "$file" ] && mv "$file" "$out/"
done
ls "$out"/*_"$version"[-.]*
