#!/bin/sh
# Each stage of the pipeline over a folder of photographs, an older build
# against this one in paired runs (old, new, old, new, ...), with photos per
# second per stage and end to end. Every stage's outputs of the new build must
# equal the old one's byte for byte (status 1 if not).
#
#   bench/tulvane/pipeline/stages.sh OLD_BIN [BUILD_DIR [PHOTOS [TRUTH]]]
#
# OLD_BIN: the bin/ folder of the build to compare against, e.g.
#   mkdir -p /tmp/old && git archive PARENT | tar -x -C /tmp/old && cmake -S /tmp/old -B /tmp/old/build \
#     -DCMAKE_BUILD_TYPE=Release -DTOOLCHAIN_TESTS=OFF -DTOOLCHAIN_BENCHMARKS=OFF && \
#     cmake --build /tmp/old/build -j 4 --target Ormisk TulvaneSegment TulvaneHierarchy TulvaneEvaluate
# BUILD_DIR (default build) holds the new bin/. PHOTOS: a folder of .jpg or
# .png photographs (default: the benchmark's validation photos when
# ../shared/bsds is there, else COUNT copies of the sample photograph at
# 481 x 321). TRUTH: their human segmentations (<stem>.mat; default: those of
# the benchmark's validation photos); without it the evaluation is left out.
#
# Stages, each a process per photo, JOBS (default: every core) at once, one
# thread each (--threads 1), as a batch on a busy machine runs them:
#   map        Ormisk --format png (the exact map)
#   segment    TulvaneSegment PHOTO --map MAP --labels --regions (the label files)
#   hierarchy  TulvaneHierarchy on those files
#   one step   TulvaneSegment PHOTO --map MAP --hierarchy --ucm-out STEM.mat
#   evaluate   with EVALUATE=1 only (tens of seconds a photo): TulvaneEvaluate
#              --truth TRUTH --results (the contour maps of "one step"), one
#              process with --jobs JOBS, its eval_*.txt files compared
# End to end: map + one step (+ evaluate), the photos over their summed times.
# COUNT (default 200) photos at most; RUNS (default 3) pairs per stage; each
# line: old and new seconds as median [least - most], photos per second of
# the medians, and old/new as the ratio of the medians [least - most of the
# pairs' ratios]. The label files take about 40 MB a photo (removed after
# each run); OUT (default /tmp) holds the work folder.
set -eu
old=$(cd "${1:?usage: stages.sh OLD_BIN [BUILD_DIR [PHOTOS [TRUTH]]]}" && pwd)
new=$(cd "${2:-build}/bin" && pwd)
runs=${RUNS:-3}
count=${COUNT:-200}
jobs=${JOBS:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
bsds=$here/../../../../shared/bsds/BSDS500/data
photos=${3:-}
truth=${4:-}
if [ -z "$photos" ] && [ -d "$bsds/images/val" ]; then
  photos=$bsds/images/val
  [ -z "$truth" ] && [ -d "$bsds/groundTruth/val" ] && truth=$bsds/groundTruth/val
fi
work=$(mktemp -d "${OUT:-/tmp}/stages_XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos"
if [ -n "$photos" ]; then
  n=0
  for f in "$photos"/*.jpg "$photos"/*.png; do
    [ -f "$f" ] || continue
    [ "$n" -ge "$count" ] && break
    ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$work/photos/$(basename "$f")"
    n=$((n + 1))
  done
else
  "$new/photo_sizes" "$work" 481x321 >/dev/null
  n=0
  while [ "$n" -lt "$count" ]; do
    cp "$work/coffee_481x321.png" "$work/photos/p$n.png"
    n=$((n + 1))
  done
fi
ls "$work/photos" | sed 's/\.[a-z]*$//' >"$work/stems.txt"
total=$(wc -l <"$work/stems.txt")
[ "$total" -gt 0 ] || { echo "no photographs in ${photos:-the sample}"; exit 1; }
ext() { ls "$work/photos" | grep -m 1 "^$1\." | sed 's/.*\.//'; }
# The truth of the photos chosen, alone, so that the evaluation covers them.
if [ -n "$truth" ]; then
  mkdir -p "$work/truth"
  t=$(cd "$truth" && pwd)
  while read -r s; do
    [ -f "$t/$s.mat" ] || { echo "no $t/$s.mat: pass TRUTH with a .mat for every photo"; exit 1; }
    ln -s "$t/$s.mat" "$work/truth/$s.mat"
  done <"$work/stems.txt"
fi
: >"$work/list.txt"
while read -r s; do echo "$s $(ext "$s")" >>"$work/list.txt"; done <"$work/stems.txt"

# One stage of one build over every photo: stage BIN SIDE NAME; its outputs in
# $work/SIDE/ (the later stages read that side's maps and label files).
stage() {
  bin=$1 side=$2 name=$3
  d=$work/$side
  case "$name" in
    map)
      rm -rf "$d/maps" && mkdir -p "$d/maps"
      xargs -P "$jobs" -n 1 sh -c 'exec "$0"/Ormisk --threads 1 --format png --out "$1" -- "$2" >/dev/null' \
        "$bin" "$d/maps" <"$work/photos.txt" ;;
    segment)
      rm -rf "$d/labels" "$d/regions" && mkdir -p "$d/labels" "$d/regions"
      xargs -P "$jobs" -n 2 sh -c 'exec "$0"/TulvaneSegment "$1/photos/$3.$4" --map "$2/maps/$3_pb_map.png" \
        --labels "$2/labels" --regions "$2/regions" --image "$3" --threads 1 >/dev/null' \
        "$bin" "$work" "$d" <"$work/list.txt" ;;
    hierarchy)
      rm -rf "$d/h" && mkdir -p "$d/h"
      xargs -P "$jobs" -n 2 sh -c 'exec "$0"/TulvaneHierarchy --labels "$1/labels" --regions "$1/regions" \
        --image "$2" --out "$1/h" --threads 1 >/dev/null' "$bin" "$d" <"$work/list.txt" ;;
    onestep)
      rm -rf "$d/one" "$d/ucm" && mkdir -p "$d/one" "$d/ucm"
      xargs -P "$jobs" -n 2 sh -c 'exec "$0"/TulvaneSegment "$1/photos/$3.$4" --map "$2/maps/$3_pb_map.png" \
        --hierarchy "$2/one" --ucm-out "$2/ucm/$3.mat" --image "$3" --threads 1 >/dev/null' \
        "$bin" "$work" "$d" <"$work/list.txt" ;;
    evaluate)
      rm -rf "$d/eval" && mkdir -p "$d/eval"
      "$bin/TulvaneEvaluate" --truth "$work/truth" --results "$d/ucm" --jobs "$jobs" --out "$d/eval" \
        >/dev/null ;;
  esac
}
awk -v w="$work" '{ print w "/photos/" $1 "." $2 }' "$work/list.txt" >"$work/photos.txt"

now() { date +%s.%N; }
summary() {
  sort -g "$1" | awk -v f="$2" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f " [" f " - " f "]", m, v[1], v[NR] }'
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Outputs of a stage that must be equal.
same() {
  case "$1" in
    map) diff -r "$work/old/maps" "$work/new/maps" >/dev/null ;;
    segment) diff -r "$work/old/labels" "$work/new/labels" >/dev/null &&
      diff -r "$work/old/regions" "$work/new/regions" >/dev/null ;;
    hierarchy) diff -r "$work/old/h" "$work/new/h" >/dev/null ;;
    onestep) diff -r "$work/old/one" "$work/new/one" >/dev/null &&
      diff -r "$work/old/ucm" "$work/new/ucm" >/dev/null &&
      diff -r "$work/old/one" "$work/old/h" >/dev/null ;;
    evaluate) for f in "$work"/old/eval/eval_*.txt; do
        cmp -s "$f" "$work/new/eval/$(basename "$f")" || return 1
      done ;;
  esac
}

stages="map segment hierarchy onestep evaluate"
[ -n "$truth" ] && [ "${EVALUATE:-0}" = 1 ] || stages="map segment hierarchy onestep"
echo "$total photographs, $jobs processes at once, $runs paired runs per stage"
printf '%-10s %-28s %-28s %9s %9s  %s\n' stage "old s" "new s" "old ph/s" "new ph/s" "old/new"
for name in $stages; do
  : >"$work/old.t"; : >"$work/new.t"; : >"$work/ratio.t"
  i=0
  while [ "$i" -lt "$runs" ]; do
    s=$(now); stage "$old" old "$name"; e=$(now)
    to=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
    s=$(now); stage "$new" new "$name"; e=$(now)
    tn=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
    echo "$to" >>"$work/old.t"; echo "$tn" >>"$work/new.t"
    awk -v a="$to" -v b="$tn" 'BEGIN { print a / b }' >>"$work/ratio.t"
    same "$name" || { echo "$name: the outputs of the two builds differ"; exit 1; }
    i=$((i + 1))
  done
  mo=$(median "$work/old.t"); mn=$(median "$work/new.t")
  echo "$name $mo $mn" >>"$work/medians.txt"
  printf '%-10s %-28s %-28s %9.1f %9.1f  %.2f %s\n' "$name" "$(summary "$work/old.t" '%.2f')" \
    "$(summary "$work/new.t" '%.2f')" "$(awk -v t="$mo" -v n="$total" 'BEGIN { print n / t }')" \
    "$(awk -v t="$mn" -v n="$total" 'BEGIN { print n / t }')" \
    "$(awk -v a="$mo" -v b="$mn" 'BEGIN { print a / b }')" "[$(summary "$work/ratio.t" '%.2f' | sed 's/.*\[//')"
  # The label files are needed by the hierarchy stage only.
  [ "$name" = hierarchy ] && rm -rf "$work/old/labels" "$work/new/labels"
done
awk -v n="$total" '$1 == "map" || $1 == "onestep" || $1 == "evaluate" { o += $2; w += $3 }
  END { printf "end to end (map + one step%s): old %.1f photos/s, new %.1f photos/s, old/new %.2f\n",
        (NR > 4 ? " + evaluate" : ""), n / o, n / w, o / w }' "$work/medians.txt"
