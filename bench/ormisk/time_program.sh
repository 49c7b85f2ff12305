#!/bin/sh
# Wall time, peak memory and shared objects of the whole Ormisk program, an
# old build against a new one, in paired runs (old, new, old, new, ...) so
# that both see the same machine; and the CPU time of a BSDS-style batch
# (Tulvane --jobs N --threads 1 over 200 photographs of 481 x 321). Every map
# of the new build must equal the old one's byte for byte; the script stops
# with status 1 if one differs.
#
#   bench/ormisk/time_program.sh OLD_BIN_DIR [BUILD_DIR]
#
# OLD_BIN_DIR holds Ormisk and Tulvane built from the commit to compare
# against, e.g. for the parent commit:
#   mkdir -p /tmp/old && git archive HEAD~1 | tar -x -C /tmp/old && cmake -S /tmp/old -B /tmp/old/build \
#     -DCMAKE_BUILD_TYPE=Release -DTOOLCHAIN_TESTS=OFF -DTOOLCHAIN_BENCHMARKS=OFF && \
#     cmake --build /tmp/old/build --target Ormisk Tulvane -j 4      # OLD_BIN_DIR=/tmp/old/build/bin
# BUILD_DIR (default build) holds the new bin/Ormisk, bin/Tulvane and bin/photo_sizes.
# RUNS (default 7) pairs per case; BATCH (default 200) photographs in the
# batch, JOBS (default: every core) its --jobs.
#
# Each line gives old and new as median [least - most] over the runs, and
# old/new as the ratio of the medians [least - most of the pairs' ratios].
# "all" runs on every core, "1 core" with OPENCV_FOR_THREADS_NUM=1 (both
# builds read it). Peak memory is /usr/bin/time's maximum resident size;
# shared objects are those the loader initialises in a run (LD_DEBUG=libs),
# the ones opened at run time included.
set -eu
oldDir=${1:?usage: time_program.sh OLD_BIN_DIR [BUILD_DIR]}
build=${2:-build}
runs=${RUNS:-7}
batch=${BATCH:-200}
cores=$(nproc)
jobs=${JOBS:-$cores}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
old=$(realpath "$oldDir/Ormisk")
new=$(realpath "$build/bin/Ormisk")
oldBatch=$(realpath "$oldDir/Tulvane")
newBatch=$(realpath "$build/bin/Tulvane")
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }

"$build/bin/photo_sizes" "$work" 1x1 481x321 512x512 2048x2048 4096x4096

# Runs "$@" in $work; prints "seconds kilobytes" (wall time to 10 ms, peak resident size).
measure() {
  (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" </dev/null >/dev/null 2>&1) || true
  cat "$work/time.txt"
}

wall() {
  s=$(date +%s.%N)
  (cd "$work" && "$@" </dev/null >/dev/null 2>&1) || true
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN { printf "%.4f\n", e - s }'
}

# median [min - max] of the numbers in file $1, scaled by $2, printed with format $3.
summary() {
  sort -g "$1" | awk -v k="$2" -v f="$3" '{ v[NR] = $1 * k } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f " [" f " - " f "]", m, v[1], v[NR] }'
}

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Paired runs of one case: case NAME THREADS ARG...; the map, if any, compared.
case_() {
  name=$1 threads=$2
  shift 2
  : >"$work/old.t"; : >"$work/new.t"; : >"$work/ratio.t"; : >"$work/old.m"; : >"$work/new.m"
  i=0
  while [ "$i" -lt "$runs" ]; do
    to=$(wall env OPENCV_FOR_THREADS_NUM="$threads" "$old" "$@")
    [ -n "$map" ] && cp "$work/$map" "$work/old_map"
    tn=$(wall env OPENCV_FOR_THREADS_NUM="$threads" "$new" "$@")
    if [ -n "$map" ] && ! cmp -s "$work/$map" "$work/old_map"; then
      echo "map of $* differs ($threads threads)"
      exit 1
    fi
    echo "$to" >>"$work/old.t"
    echo "$tn" >>"$work/new.t"
    awk -v a="$to" -v b="$tn" 'BEGIN { print a / b }' >>"$work/ratio.t"
    i=$((i + 1))
  done
  measure env OPENCV_FOR_THREADS_NUM="$threads" "$old" "$@" | awk '{ print $2 }' >>"$work/old.m"
  measure env OPENCV_FOR_THREADS_NUM="$threads" "$new" "$@" | awk '{ print $2 }' >>"$work/new.m"
  printf '%-22s old %s  new %s  old/new %s  peak MB old %s new %s\n' "$name" \
    "$(summary "$work/old.t" 1000 '%.0f') ms" "$(summary "$work/new.t" 1000 '%.0f') ms" \
    "$(summary "$work/ratio.t" 1 '%.2f')" \
    "$(awk '{ printf "%.0f", $1 / 1024 }' "$work/old.m")" "$(awk '{ printf "%.0f", $1 / 1024 }' "$work/new.m")"
}

objects() {
  (cd "$work" && LD_DEBUG=libs "$@" </dev/null 2>&1 >/dev/null | grep -c 'calling init:') || true
}

echo "$runs paired runs per case, $cores cores"
map=""
case_ "--version" "$cores" --version
for size in 1x1 481x321 512x512 2048x2048 4096x4096; do
  map=coffee_${size}_pb_map.jpg
  case_ "$size all" "$cores" "coffee_$size.png"
done
map=coffee_2048x2048_pb_map.jpg
case_ "2048x2048 1 core" 1 coffee_2048x2048.png

printf 'shared objects initialised: --version old %s new %s; a PNG map old %s new %s\n' \
  "$(objects "$old" --version)" "$(objects "$new" --version)" \
  "$(objects "$old" coffee_481x321.png)" "$(objects "$new" coffee_481x321.png)"
cp "$work/coffee_481x321.png" "$work/photo.png"
# A JPEG input: a map written above.
mkdir -p "$work/jpg"
cp "$work/coffee_481x321_pb_map.jpg" "$work/jpg/photo.jpg"
printf 'shared objects initialised: a JPEG map old %s new %s\n' \
  "$(objects "$old" jpg/photo.jpg)" "$(objects "$new" jpg/photo.jpg)"

# The batch: BATCH copies of the 481 x 321 photograph, every map compared.
mkdir -p "$work/imgs"
i=0
: >"$work/list.txt"
while [ "$i" -lt "$batch" ]; do
  cp "$work/photo.png" "$work/imgs/p$i.png"
  echo "p$i.png" >>"$work/list.txt"
  i=$((i + 1))
done
runBatch() { # runBatch TULVANE OUT: prints "wall user+sys"
  rm -rf "$work/$2"
  mkdir -p "$work/$2"
  (cd "$work" && /usr/bin/time -f '%e %U %S' -o "$work/batch.txt" \
    "$1" --jobs "$jobs" --threads 1 --out "$2" list.txt imgs/ </dev/null >/dev/null 2>&1) || true
  awk '{ print $1, $2 + $3 }' "$work/batch.txt"
}
: >"$work/bo.t"; : >"$work/bn.t"
i=0
while [ "$i" -lt 3 ]; do
  runBatch "$oldBatch" out_old | awk '{ print $2 }' >>"$work/bo.t"
  runBatch "$newBatch" out_new | awk '{ print $2 }' >>"$work/bn.t"
  i=$((i + 1))
done
for f in "$work"/out_old/*; do
  cmp -s "$f" "$work/out_new/$(basename "$f")" || { echo "batch map $(basename "$f") differs"; exit 1; }
done
[ "$(ls "$work/out_old" | wc -l)" -eq "$batch" ] || { echo "the old batch wrote no maps"; exit 1; }
printf 'batch of %s (--jobs %s --threads 1): CPU s per photo old %s new %s, old/new %.2f\n' "$batch" "$jobs" \
  "$(summary "$work/bo.t" "$(awk -v n="$batch" 'BEGIN { print 1 / n }')" '%.3f')" \
  "$(summary "$work/bn.t" "$(awk -v n="$batch" 'BEGIN { print 1 / n }')" '%.3f')" \
  "$(awk -v a="$(median "$work/bo.t")" -v b="$(median "$work/bn.t")" 'BEGIN { print a / b }')"
