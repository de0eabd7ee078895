# Sourced by the other scripts: installs the Debian packages named in its arguments that are
# missing (as root through apt-get), or says exactly what to install and stops.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Building and testing: the compiler and libraries, libfuse3 and fuse3 for tarnwick-mount and
# its test, nlohmann's JSON for -json, pkg-config and man for the package tests, Python and
# pytest for the ctypes consumer and the Python package, and abigail-tools for the ABI check.
build_packages=(cmake make g++ libgtest-dev libxxhash-dev libssl-dev zlib1g-dev libfuse3-dev fuse3 pkgconf man-db python3 python3-pytest abigail-tools nlohmann-json3-dev)
# The Debian packages: debhelper builds them from the committed tree (git), lintian checks them.
package_packages=(debhelper dpkg-dev lintian git dh-python python3-all python3-setuptools pybuild-plugin-pyproject)
# The Windows build: MinGW-w64 with POSIX threads, zlib for it, Wine to run its tests, and
# LLVM's dlltool for the kit's import library for Microsoft's linker.
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 llvm)

# Starts a Wine prefix of its own under the given folder and one wine server for all runs
# (without it every test waits seconds for Wine's helper processes); stopped at exit.
start_wine() {
  export WINEPREFIX="$1/wine-prefix" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
}
