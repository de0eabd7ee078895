#!/usr/bin/env bash
# Builds the Debian packages with scripts/package.sh, has lintian check every one of them (no
# error and no warning may remain), installs them with dpkg into a scratch root, and runs what
# was installed there: the tool on a small image, its manual page, a C program built against
# the installed header and library through pkg-config, and the autopkgtests (the Python
# module's among them).
#   debian_package_test.sh SOURCE_DIR PACKAGE_TEST_DIR MAKE_TEST_IMAGE
set -euo pipefail
source_dir="$1" here="$2" make_image="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

bash "$source_dir/scripts/package.sh" "$work/out" >/dev/null
version="$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)"
packages=()
for name in libtarnwick2:amd64 libtarnwick-dev:amd64 tarnwick:amd64 python3-tarnwick:all; do
  deb="$work/out/${name%:*}_${version}_${name#*:}.deb"
  [ -f "$deb" ] || { echo "no $deb: $(ls "$work/out")" >&2; exit 1; }
  packages+=("$deb")
done
for file in "tarnwick_${version}.dsc" "tarnwick_${version%-*}.orig.tar.gz" "tarnwick_${version}.debian.tar.xz" \
  "tarnwick_${version}_amd64.changes" "tarnwick_${version}_amd64.buildinfo"; do
  [ -f "$work/out/$file" ] || { echo "no $file: $(ls "$work/out")" >&2; exit 1; }
done
# The .changes names the source and every binary: lintian checks them all. Root is not
# recommended for lintian, and it says so; nothing else may be said.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$work/out/tarnwick_${version}_amd64.changes" > "$work/lintian.txt" 2>&1; then
  cat "$work/lintian.txt" >&2
  echo "lintian found errors or warnings" >&2
  exit 1
fi

# A dpkg database of its own, so nothing reaches the machine's; the dependencies are the
# machine's own libraries.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# The maintainer scripts run outside a chroot: python3-tarnwick's would byte-compile the
# machine's own /usr/lib/python3, so its compiler is a stand-in that does nothing.
mkdir "$work/no-compile"
for program in py3compile py3clean; do printf '#!/bin/sh\nexit 0\n' > "$work/no-compile/$program"; done
chmod +x "$work/no-compile"/*
PATH="$work/no-compile:$PATH" dpkg --root="$root" --log=/dev/null --force-depends --force-not-root \
  --force-script-chrootless -i "${packages[@]}" >/dev/null
dpkg --root="$root" -L libtarnwick2 | grep -q 'libtarnwick.so.2$' || { echo "libtarnwick2 is not installed" >&2; exit 1; }
# Programs built against 2.1 or 2.2 depend on the library version that has their calls.
for symbol in 'tarnwick_get_facts@TARNWICK_2.1 2.1.0' 'tarnwick_hash_digests@TARNWICK_2.2 2.2.0'; do
  dpkg-deb -I "${packages[0]}" symbols | grep -qx " $symbol" ||
    { echo "libtarnwick2 carries no symbols file with $symbol" >&2; exit 1; }
done
# The Python module loads the library by its SONAME: its package must bring a library that
# has every call it makes.
dpkg-deb -f "${packages[3]}" Depends | grep -q "libtarnwick2 (>= $version)" ||
  { echo "python3-tarnwick does not depend on libtarnwick2 $version: $(dpkg-deb -f "${packages[3]}" Depends)" >&2; exit 1; }
dpkg --root="$root" -L python3-tarnwick | grep -q '/usr/lib/python3/dist-packages/tarnwick/py.typed$' ||
  { echo "python3-tarnwick does not install the module" >&2; exit 1; }
# The upstream tarball holds the files git tracks, and nothing else.
tar -tzf "$work/out/tarnwick_${version%-*}.orig.tar.gz" | sed 's|^[^/]*/||; /\/$/d; /^$/d' | sort > "$work/orig.list"
(cd "$source_dir" && git ls-files -- . ':(exclude)debian' | sort) > "$work/tracked.list"
cmp -s "$work/orig.list" "$work/tracked.list" ||
  { diff "$work/tracked.list" "$work/orig.list" | head >&2; echo "the upstream tarball is not the tracked tree" >&2; exit 1; }

"$make_image" disc 2M "$work/game.wud" 3 --dense >/dev/null
(cd "$work" && "$root/usr/bin/tarnwick" game.wud >/dev/null) || { echo "the installed tarnwick failed" >&2; exit 1; }
[ -s "$work/game.qpk" ] || { echo "the installed tarnwick wrote nothing" >&2; exit 1; }
MANWIDTH=80 man -l "$root/usr/share/man/man1/tarnwick.1.gz" 2>/dev/null | grep -q "EXIT STATUS" ||
  { echo "the manual page does not render" >&2; exit 1; }

pkgconfig="$(dirname "$(find "$root" -name tarnwick.pc)")"
# The package's pkg-config file gives plain /usr paths; the scratch root stands in for /.
grep -qx 'prefix=/usr' "$pkgconfig/tarnwick.pc" || { echo "the pkg-config file's prefix is not /usr" >&2; exit 1; }
export PKG_CONFIG_SYSROOT_DIR="$root"
# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror -o "$work/c_consumer" "$here/c_consumer.c" \
  $(PKG_CONFIG_PATH="$pkgconfig" pkg-config --cflags --libs tarnwick)
got="$(LD_LIBRARY_PATH="$(dirname "$pkgconfig")" "$work/c_consumer" "$work/game.qpk" 1000 70000 "$work/got")"
[ "$got" = "70000 0 2 1 0" ] || { echo "the consumer of the installed library read: $got" >&2; exit 1; }
dd if="$work/game.wud" of="$work/expected" bs=4096 skip=1000 count=70000 iflag=skip_bytes,count_bytes status=none
cmp -s "$work/got" "$work/expected" || { echo "the consumer read wrong bytes" >&2; exit 1; }
# The autopkgtests, run as Debian runs them (with the system's programs only: a python3 a user
# put earlier on the PATH has none of Debian's modules) but against the scratch root.
export PATH="$root/usr/bin:/usr/sbin:/usr/bin:/sbin:/bin" LD_LIBRARY_PATH="$(dirname "$pkgconfig")" PKG_CONFIG_PATH="$pkgconfig"
export CMAKE_PREFIX_PATH="$root/usr" PYTHONPATH="$root/usr/lib/python3/dist-packages"
for test in $(sed -n 's/^Tests: //p' "$source_dir/debian/tests/control"); do
  AUTOPKGTEST_TMP="$(mktemp -d "$work/autopkgtest.XXXXXX")" sh "$source_dir/debian/tests/$test" >/dev/null ||
    { echo "the autopkgtest $test failed" >&2; exit 1; }
done
echo "the source and libtarnwick2, libtarnwick-dev, tarnwick and python3-tarnwick $version pass lintian, install, and work; so do their autopkgtests"
