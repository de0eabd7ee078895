#!/usr/bin/env bash
# The version is written in CMakeLists.txt (project()), for Debian in debian/changelog with
# its Debian revision, and for Python in the package's __version__: they must agree, as the
# packages, the library and the manual pages all carry it.
#   versions_agree.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
cmake_version="$(sed -n 's/^project(Tarnwick VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
debian_version="$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)"
# debian/changelog adds the Debian revision: 2.2.0-1 packages upstream 2.2.0.
[ -n "$cmake_version" ] && [ "$cmake_version" = "${debian_version%-*}" ] && [ "$debian_version" != "$cmake_version" ] ||
  { echo "CMakeLists.txt says ${cmake_version:-nothing}, debian/changelog $debian_version" >&2; exit 1; }
[ "$(grep -c '^tarnwick (' "$source_dir/debian/changelog")" = 1 ] ||
  { echo "debian/changelog holds more than one entry" >&2; exit 1; }
python_version="$(sed -n 's/^__version__ = "\([0-9.]*\)".*/\1/p' "$source_dir/python/tarnwick/__init__.py")"
[ "$python_version" = "$cmake_version" ] ||
  { echo "CMakeLists.txt says $cmake_version, python/tarnwick/__init__.py ${python_version:-nothing}" >&2; exit 1; }
echo "version $cmake_version in CMakeLists.txt, debian/changelog and the Python package"
