#!/bin/bash
# Several runs of each writing program at once, on the same inputs and into
# the same output, round after round, under CPU and disk load made here.
#
#   bench/stress/concurrent_writers.sh [-r ROUNDS] [-n COPIES] [-l LOAD] [-b BIN_DIR]
#                                      [-p "PROGRAM..."] [-w WORK_DIR]
#
# ROUNDS (100) rounds; in each, every program in turn runs COPIES (8) times at
# once: Ormisk --out, TulvaneHierarchy, TulvaneSegment, TulvaneEvaluate --out
# (-p names a subset). Odd rounds start without the output folder (the runs
# make it at the same moment), even ones replace the set left before. LOAD is
#   none       nothing added
#   busy       (the default) one busy shell loop per two cores and two disk
#              writers that write and fsync 32 MiB files in a loop
#   stress-ng  Debian's stress-ng: CPU, file-system, disk and memory stressors
#   build      a parallel build of this source tree in a scratch folder, again
#              and again
# Every run's exit status, standard output and standard error are kept. A
# failure is a status other than 0, an output not byte-identical to that of
# one run alone (a mix of two runs, a half-written file), or a temporary left
# in the output folder once a round's runs have all ended. Each failure is
# reported on one line with the round, the program, the copy, the status and
# the run's standard error, where the programs give the system's reason
# ("Cannot open file out/coffee.edge for writing: No space left on device").
# Every 100 rounds a line on standard error tells how far it got and the
# machine's load average. The last line sums up the runs per program; the exit status is 1 when any
# failed, 2 on a usage or set-up error, 77 when ImageMagick's convert, which
# makes the inputs, is missing.
set -u
rounds=100
copies=8
load=busy
bin=""
programs="Ormisk TulvaneHierarchy TulvaneSegment TulvaneEvaluate"
work=""
while getopts "r:n:l:b:p:w:" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    n) copies=$OPTARG ;;
    l) load=$OPTARG ;;
    b) bin=$OPTARG ;;
    p) programs=$OPTARG ;;
    w) work=$OPTARG ;;
    *) echo "usage: $0 [-r ROUNDS] [-n COPIES] [-l none|busy|stress-ng|build] [-b BIN_DIR] [-p PROGRAMS]" >&2
       exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")/../.." && pwd)
bin=${bin:-$here/build/bin}
samples=$here/samples
for p in $programs; do
  [ -x "$bin/$p" ] || { echo "no program $bin/$p" >&2; exit 2; }
done
command -v convert >/dev/null || { echo "convert (ImageMagick) is not installed" >&2; exit 77; }
if [ -z "$work" ]; then
  work=$(mktemp -d)
  own_work=1
else
  mkdir -p "$work"
  own_work=0
fi
loaders=()
cleanup() {
  for pid in "${loaders[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  [ "$own_work" = 1 ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# ---- the inputs: small, so that a round takes well under a second ----------
in=$work/inputs
mkdir -p "$in/truth" "$in/maps"
# A 160 x 120 photograph from the bundled one, its exact map, a human
# segmentation of two regions.
"$bin/Ormisk" --help >/dev/null || exit 2
convert "$samples/images/coffee.png" -resize 160x120\! "$in/cup.png" || exit 2
convert -size 160x120 xc:black -fill white -draw "rectangle 40,30 110,90" -depth 8 \
  "$in/truth/cup_1.png" || exit 2
"$bin/Ormisk" --format both --out "$in/maps" "$in/cup.png" >/dev/null || exit 2
cp "$in/maps/cup_pb_map.png" "$in/map.png"
rm "$in/maps/cup_pb_map.jpg"

# The command of `program` writing into `out`.
command_of() {
  local program=$1 out=$2
  case $program in
    Ormisk) echo "$bin/Ormisk --out $out $in/cup.png" ;;
    TulvaneHierarchy)
      echo "$bin/TulvaneHierarchy --labels $samples/segmentations/labels --regions" \
        "$samples/segmentations/regions --image coffee --out $out" ;;
    TulvaneSegment)
      echo "$bin/TulvaneSegment $in/cup.png --map $in/map.png --labels $out/labels" \
        "--regions $out/regions --image cup" ;;
    TulvaneEvaluate)
      echo "$bin/TulvaneEvaluate --maps $in/maps --truth $in/truth --out $out --jobs 1" ;;
  esac
}

# Every file under `dir` with its checksum, hidden ones included.
listing() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r md5sum); }

# ---- the reference: each program alone --------------------------------------
for p in $programs; do
  mkdir -p "$work/reference/$p"
  if ! $(command_of "$p" "$work/reference/$p") >"$work/reference/$p.out" 2>&1 </dev/null; then
    echo "the reference run of $p failed:" >&2
    cat "$work/reference/$p.out" >&2
    exit 2
  fi
  listing "$work/reference/$p" >"$work/reference/$p.files"
done

# ---- the load ---------------------------------------------------------------
cores=$(nproc)
start_load() {
  case $load in
    none) ;;
    busy)
      for _ in $(seq $(((cores + 1) / 2))); do
        setsid sh -c 'while :; do :; done' &
        loaders+=($!)
      done
      for k in 1 2; do
        setsid sh -c "while :; do dd if=/dev/zero of='$work/disk$k' bs=1M count=32 conv=fsync 2>/dev/null; done" &
        loaders+=($!)
      done ;;
    stress-ng)
      command -v stress-ng >/dev/null || { echo "stress-ng is not installed" >&2; exit 2; }
      mkdir -p "$work/stress"
      setsid stress-ng --cpu $(((cores + 1) / 2)) --iomix 2 --hdd 2 --hdd-bytes 64M \
        --vm 1 --vm-bytes 256M --temp-path "$work/stress" --timeout 0 --quiet &
      loaders+=($!) ;;
    build)
      setsid sh -c "while :; do rm -rf '$work/build'; cmake -S '$here' -B '$work/build' \
        -DTOOLCHAIN_TESTS=OFF -DTOOLCHAIN_BENCHMARKS=OFF >/dev/null 2>&1; \
        cmake --build '$work/build' -j $cores >/dev/null 2>&1; done" &
      loaders+=($!) ;;
    *) echo "unknown load $load" >&2; exit 2 ;;
  esac
}
start_load
sleep 1

# ---- the rounds -------------------------------------------------------------
declare -A runs failures
for p in $programs; do runs[$p]=0; failures[$p]=0; done
report() {  # program copy round status what
  failures[$1]=$((failures[$1] + 1))
  local errors
  errors=$(tr '\n' '|' <"$work/run/$2.err" 2>/dev/null)
  echo "FAIL round $3 $1 copy $2 status $4: $5; stdout: $(tail -n 1 "$work/run/$2.out" 2>/dev/null); stderr: ${errors:-(nothing)}"
}
started=$(date +%s)
for round in $(seq "$rounds"); do
  for p in $programs; do
    out=$work/out/$p
    rm -rf "$work/run"
    mkdir -p "$work/run"
    # Odd rounds start without the output folder, so that the runs make it
    # at the same moment; even rounds replace the set the last round left.
    [ $((round % 2)) = 1 ] && rm -rf "$out"
    # TulvaneHierarchy writes into a folder that must exist.
    [ "$p" = TulvaneHierarchy ] && mkdir -p "$out"
    cmd=$(command_of "$p" "$out")
    pids=()
    for k in $(seq "$copies"); do
      $cmd >"$work/run/$k.out" 2>"$work/run/$k.err" </dev/null &
      pids+=($!)
    done
    for k in $(seq "$copies"); do
      wait "${pids[$((k - 1))]}"
      status=$?
      runs[$p]=$((runs[$p] + 1))
      [ "$status" = 0 ] || report "$p" "$k" "$round" "$status" "exit status"
    done
    # One run's complete set: the reference's files, byte for byte, and
    # nothing else (no temporary of any run).
    if ! listing "$out" | cmp -s - "$work/reference/$p.files"; then
      failures[$p]=$((failures[$p] + 1))
      echo "FAIL round $round $p: the output is not one run's set:" \
        "$(listing "$out" | diff - "$work/reference/$p.files" | tr '\n' '|')"
    fi
  done
  if [ $((round % 100)) = 0 ]; then
    echo "round $round of $rounds, $(($(date +%s) - started))s, load $(cut -d' ' -f1 /proc/loadavg)" >&2
  fi
done
elapsed=$(($(date +%s) - started))

total=0
summary="rounds $rounds, $copies copies at once, load $load, ${elapsed}s:"
for p in $programs; do
  summary="$summary $p ${failures[$p]} failed of ${runs[$p]} runs;"
  total=$((total + failures[$p]))
done
echo "$summary"
[ "$total" = 0 ]
