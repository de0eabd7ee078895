#!/bin/sh
# How a run of tarnwick.exe ends under Wine when the user stops it or the disk fills, checked
# from outside because a Windows program cannot do either to another one here: Wine gives its
# programs no console to send Ctrl-C through, but turns a SIGINT into the CTRL_C_EVENT a
# console delivers; and a full disk is a small tmpfs, which only root can mount.
#   wine_endings.sh ctrl-c|full-disk WINE TARNWICK_EXE SCRATCH_FOLDER
# Exit status 77 means the case cannot run on this machine (CTest reports it as skipped).
set -u
case_name="$1" wine="$2" tool="$3" scratch="$4"

fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch" && mkdir -p "$scratch" || fail "cannot make $scratch"
cd "$scratch" || fail "cannot enter $scratch"

# Ends with status 0 when the file ends with the text given, byte for byte.
ends_with() {
  printf '%s' "$2" >expected.txt
  tail -c "$(wc -c <expected.txt)" "$1" | cmp -s - expected.txt
}

case "$case_name" in
ctrl-c)
  # 64 GiB of holes: seconds of reading, no room on the disk.
  truncate -s 64G game.wud || fail "cannot make the input"
  "$wine" "$tool" game.wud >out.txt 2>/dev/null &
  run=$!
  tries=0
  # Until it is finished, the output lies under a temporary name beside its own.
  unfinished() { ls game.qpk.unfinished-* >/dev/null 2>&1; }
  while ! unfinished && [ $tries -lt 600 ]; do sleep 0.1; tries=$((tries + 1)); done
  unfinished || { kill -KILL $run; fail "the run did not create its output"; }
  sleep 0.3
  kill -INT $run
  wait $run
  status=$?
  # ExitProcess(0xC000013A), as Ctrl-C ends a Windows program; Wine passes on the low byte.
  [ $status -eq 58 ] || fail "status $status, expected 58 (0xC000013A)"
  [ ! -e game.qpk ] && ! unfinished || fail "the unfinished output was left behind"
  head -n 4 out.txt | cmp -s - <<EOF || fail "unexpected text: $(head -c 200 out.txt)"
Mode: Compress
Input:
game.wud
Output:
EOF
  ;;
full-disk)
  [ "$(id -u)" -eq 0 ] || { echo "needs root to mount a small tmpfs"; exit 77; }
  mkdir disk elsewhere || fail "cannot make folders"
  mount -t tmpfs -o size=3m tarnwick-test disk 2>/dev/null || { echo "cannot mount a tmpfs here"; exit 77; }
  trap 'umount -l "$scratch/disk"' EXIT
  expected="
Conversion failed: cannot write the output: No space left on device
"
  head -c 2097152 /dev/urandom >disk/game.wud || fail "cannot make the input"
  (cd disk && "$wine" "$tool" game.wud >../compress.txt 2>/dev/null)
  status=$?
  [ $status -eq 250 ] || fail "compressing: status $status, expected 250"
  ends_with compress.txt "$expected" || fail "compressing: unexpected text: $(tail -c 200 compress.txt)"
  [ -z "$(ls disk | grep -v '^game.wud$')" ] || fail "compressing: the partial output was left behind: $(ls disk)"

  # Expansion into the same full disk: a compressed image made elsewhere.
  rm disk/game.wud
  head -c 2097152 /dev/urandom >elsewhere/game.wud || fail "cannot make the input"
  (cd elsewhere && "$wine" "$tool" game.wud -noverify >/dev/null 2>&1) || fail "cannot compress elsewhere"
  cp elsewhere/game.qpk disk/game.qpk || fail "cannot copy the compressed image"
  head -c 716800 /dev/zero >disk/filler || fail "cannot fill the disk"
  (cd disk && "$wine" "$tool" game.qpk >../expand.txt 2>/dev/null)
  status=$?
  [ $status -eq 250 ] || fail "expanding: status $status, expected 250"
  ends_with expand.txt "$expected" || fail "expanding: unexpected text: $(tail -c 200 expand.txt)"
  [ -z "$(ls disk | grep -v -e '^game.qpk$' -e '^filler$')" ] || fail "expanding: the partial output was left behind: $(ls disk)"
  umount "$scratch/disk" && trap - EXIT
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
cd / && rm -rf "$scratch"
echo "passed"
