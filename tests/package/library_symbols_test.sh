#!/usr/bin/env bash
# The shared library holds the library and nothing of the tool: none of the tool's process
# (its console, its stop signals, its ending at once, its command line) is compiled into it,
# nor any hook through which the tool once set how the library's file calls end.
#   library_symbols_test.sh LIBRARY
set -euo pipefail
library="${1:?usage: library_symbols_test.sh LIBRARY}"
symbols="$(nm -C "$library")"
# A stripped library has nothing to tell.
grep -q 'writeCompressedImage' <<<"$symbols" || { echo "no symbol table in $library"; exit 77; }
tool_names='installStopHandlers|removeCreatedFileFromSignalHandler|requestStop|stopRequested|endRunAtOnce|armOutputRemoval|printMessage|closeProgressLine|runCommandLine|letStopsEndInterruptedCalls|interruptionEndsCall'
if found="$(grep -E "$tool_names" <<<"$symbols")"; then
  echo "the tool's code is in $library:"
  echo "$found"
  exit 1
fi
