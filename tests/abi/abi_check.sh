#!/usr/bin/env bash
# Keeps the library's ABI: builds libtarnwick with debug information (for the types) and
# compares it with abidiff against the baseline kept beside this script, looking only at
# what the public header declares. Added functions pass; a removed or changed function, or a
# changed type, fails. With --renew, writes the baseline instead (only when the major version moves).
#   abi_check.sh SOURCE_DIR [--renew]
set -euo pipefail
source_dir="$1" mode="${2:-check}"
baseline="$source_dir/tests/abi/libtarnwick.so.2.abi"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_BUILD_TESTS=OFF \
  -DTARNWICK_BUILD_TOOLS=OFF -DTARNWICK_BUILD_MOUNT=OFF >/dev/null
# The whole build, not "--target tarnwick": under Ninja that name is also the tool's file.
cmake --build "$work/build" -j "$(nproc)" >/dev/null
library="$work/build/libtarnwick.so.2"
headers="$source_dir/include/tarnwick"

if [ "$mode" = --renew ]; then
  abidw --headers-dir "$headers" --drop-private-types --exported-interfaces-only --no-corpus-path \
    --short-locs "$library" > "$baseline"
  echo "wrote $baseline"
  exit 0
fi
# A guest in its host's process: the library never ends the process nor touches its signals.
policy="$(nm -D --undefined-only "$library" | awk '{print $2}' | sed 's/@.*//' |
  grep -xE '_exit|_Exit|exit|abort|raise|kill|signal|sigaction|sigprocmask|sem_post' || true)"
if [ -n "$policy" ]; then
  echo "libtarnwick.so.2 imports process policy: $policy" >&2
  exit 1
fi
status=0
abidiff --headers-dir2 "$headers" --exported-interfaces-only --no-added-syms "$baseline" "$library" > "$work/report" || status=$?
# abidiff's status is a bit set: 1 an error, 2 a usage error, 4 a change, 8 a removal. Added
# functions are left out of the report, so any change left is one a built program can meet.
if (( status != 0 )); then
  cat "$work/report" >&2
  echo "the ABI of libtarnwick.so.2 changed (abidiff status $status)" >&2
  exit 1
fi
echo "the ABI of libtarnwick.so.2 is kept"
