# Sourced by the benchmarks: timing one command, and the median of numbers on standard input.
now() { date +%s.%N; }
# Runs a command with its output discarded and prints the seconds it took.
timed() {
  local start end
  start="$(now)"
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end="$(now)"
  echo "$end - $start" | bc -l
}
# On a virtual machine whose host backs the guest's memory only once the guest touches it, and
# takes back what the guest frees, a command that takes pages the guest has left alone for a
# few seconds pays many times what it would on a real machine: here, writing 1.7 GB through
# the page cache took 5.0 s after 15 s of quiet and 0.4 s right after 8 GiB had been touched
# and freed. Touching and freeing as much as the next command takes, right before it, times
# every command on the footing of a machine whose memory is all there.
warm_memory() {  # warm_memory BYTES: of at most three quarters of the memory available
  local available bytes
  available="$(awk '/^MemAvailable:/ { printf "%d", $2 * 1024 }' /proc/meminfo)"
  bytes=$(($1 < available * 3 / 4 ? $1 : available * 3 / 4))
  local python=/usr/bin/python3
  [ -x "$python" ] || python=python3
  "$python" -c 'import sys; bytearray(b"\1") * int(sys.argv[1])' "$bytes"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Builds the optimised tree in build/ with the test-image generator and the given targets.
build_for_benchmark() {
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TOOLS=ON >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target make_test_image "$@" >/dev/null
}
# The readers' benchmarks' image: FOLDER/game.wud, disc-like, of SIZE, and its FOLDER/game.qpk.
make_disc_and_qpk() {  # make_disc_and_qpk FOLDER SIZE
  "$build/make_test_image" disc "$2" "$1/game.wud" 17 --dense >/dev/null
  "$build/tarnwick" "$1/game.wud" -noverify >/dev/null
}
# Builds REVISION in WORK/old-build from a worktree in WORK/old-source, and this tree in
# WORK/new-build, with the tools and without the tests.
build_revision() {  # build_revision SOURCE FOLDER
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_TOOLS=ON >/dev/null
  cmake --build "$2" -j "$(nproc)" >/dev/null
}
build_both_revisions() {  # build_both_revisions REVISION WORK
  git -C "$root" worktree add --detach "$2/old-source" "$1" >/dev/null 2>&1
  build_revision "$2/old-source" "$2/old-build"
  build_revision "$root" "$2/new-build"
}
remove_revision_source() {  # remove_revision_source WORK
  git -C "$root" worktree remove --force "$1/old-source" >/dev/null 2>&1 || true
}

# median_ratio COLD COMMAND... -- REFERENCE...: the median over $rounds rounds of COMMAND's time over
# REFERENCE's, the two timed one after the other in each round. COLD: 0 for warm; 1 to drop the
# whole page cache before each timing (needs root); or a file, whose pages alone are dropped (the
# programs' own files stay in memory).
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }
forget() {
  case "$1" in
    0) ;;
    1) drop_caches ;;
    *) dd if="$1" iflag=nocache count=0 status=none ;;
  esac
}
median_ratio() {
  local cold="$1"; shift
  local command=() reference=()
  while [ "$1" != -- ]; do command+=("$1"); shift; done
  shift
  reference=("$@")
  for _ in $(seq "$rounds"); do
    forget "$cold"
    local mine; mine="$(timed "${command[@]}")"
    forget "$cold"
    local theirs; theirs="$(timed "${reference[@]}")"
    echo "$mine / $theirs" | bc -l
  done | median
}
