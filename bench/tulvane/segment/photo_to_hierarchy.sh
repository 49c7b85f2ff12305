#!/bin/sh
# From a photograph to its edge hierarchy, an older build against this one,
# side by side in one run, with /usr/bin/time -v's wall time, CPU time and
# peak memory:
#   old: TulvaneSegment PHOTO --map MAP --labels --regions, then TulvaneHierarchy
#        on those files (the only way the older build has);
#   new: TulvaneSegment PHOTO --map MAP --hierarchy, in one process;
# and checks that both write the same .edge and .nodamat bytes (status 1 if not).
# The new build is also timed from the photo alone, its map computed in process.
# The map is computed once beforehand (Ormisk --format png, the exact map), so
# the times are those beyond the map's own; the map's time is printed beside.
#
#   bench/tulvane/segment/photo_to_hierarchy.sh OLD_BIN [BUILD_DIR]
#
# OLD_BIN is the bin/ folder of the build to compare against, e.g.
#   mkdir -p /tmp/old && git archive PARENT | tar -x -C /tmp/old && cmake -S /tmp/old -B /tmp/old/build \
#     -DCMAKE_BUILD_TYPE=Release -DTOOLCHAIN_TESTS=OFF -DTOOLCHAIN_BENCHMARKS=OFF && \
#     cmake --build /tmp/old/build --target TulvaneSegment TulvaneHierarchy -j 4
# and then OLD_BIN=/tmp/old/build/bin. BUILD_DIR (default build) holds the new
# bin/ with TulvaneSegment, TulvaneHierarchy, Ormisk and photo_sizes.
# SIZES (default "481x321 2048x2048 4000x4000"): the sample photograph
# resized; a 481 x 321 photo of the benchmark's dataset is added when
# ../shared/bsds is there. 481 x 321 runs on one core (taskset, one OpenCV
# thread), the others on all. RUNS (default 3): the best of RUNS is shown.
set -eu
old=$(cd "${1:?usage: photo_to_hierarchy.sh OLD_BIN [BUILD_DIR]}" && pwd)
new=$(cd "${2:-build}/bin" && pwd)
runs=${RUNS:-3}
sizes=${SIZES:-"481x321 2048x2048 4000x4000"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }

"$new/photo_sizes" "$work" $sizes
photos=""
for s in $sizes; do photos="$photos coffee_$s"; done
dataset=$(dirname "$0")/../../../../shared/bsds/BSDS500/data/images/val
if [ -d "$dataset" ]; then
  for f in "$dataset"/*.jpg; do
    if [ "$(identify -format %w "$f" 2>/dev/null || echo 0)" = 481 ]; then
      cp "$f" "$work/bsds.jpg" && photos="bsds $photos"
      break
    fi
  done
fi

# Runs "$@" in $work RUNS times under /usr/bin/time -v; prints the best wall
# time, its CPU time (user + system), the largest peak (MB) and the exit
# status (the last line of its output goes to $work/last.txt).
measure() {
  best="" cpu="" peak=0 i=0 status=0
  while [ "$i" -lt "$runs" ]; do
    status=0
    (cd "$work" && /usr/bin/time -v "$@" </dev/null >"$work/out.txt" 2>"$work/time.txt") || status=$?
    tail -n 1 "$work/out.txt" >"$work/last.txt"
    w=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
          for (k = 1; k <= n; ++k) s = s * 60 + p[k]; print s }' "$work/time.txt")
    c=$(awk -F': ' '/User time/ { u = $2 } /System time/ { s = $2 } END { print u + s }' "$work/time.txt")
    m=$(awk -F': ' '/Maximum resident/ { print int($2 / 1024) }' "$work/time.txt")
    if [ -z "$best" ] || awk -v a="$w" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$w cpu=$c; fi
    [ "$m" -gt "$peak" ] && peak=$m
    i=$((i + 1))
  done
  echo "$best $cpu $peak $status"
}

printf '%-18s %-5s %9s %9s %9s | %9s %9s %9s | %7s %7s %9s\n' photo cores \
  "old s" "old cpu" "old MB" "new s" "new cpu" "new MB" "s ratio" "MB ratio" "written"
for p in $photos; do
  in=$p.png
  [ -f "$work/$in" ] || in=$p.jpg
  pin=""
  case "$p" in bsds | coffee_481x321) pin="taskset -c 0" ; export OPENCV_FOR_THREADS_NUM=1 ;;
    *) unset OPENCV_FOR_THREADS_NUM ;; esac
  cores=all
  [ -n "$pin" ] && cores=1
  mapt=$(measure $pin "$new/Ormisk" --format png -- "$in")
  map=${p}_pb_map.png
  rm -rf "$work/o" "$work/n" && mkdir -p "$work/o/labels" "$work/o/regions" "$work/o/h" "$work/n/h"
  # The old way as one step: its two programs, one after the other.
  cat >"$work/old.sh" <<SCRIPT
$pin "$old/TulvaneSegment" "$in" --map "$map" --labels o/labels --regions o/regions --image p || exit
$pin "$old/TulvaneHierarchy" --labels o/labels --regions o/regions --out o/h --image p
SCRIPT
  o=$(measure sh "$work/old.sh")
  oldLast=$(cat "$work/last.txt")
  written=$(du -sm "$work/o" | cut -f1)
  n=$(measure $pin "$new/TulvaneSegment" "$in" --map "$map" --hierarchy n/h --image p)
  newLast=$(cat "$work/last.txt")
  set -- $o $n
  if [ "$4" = 0 ] && [ "$8" = 0 ]; then
    for f in p.edge p.nodamat; do
      cmp -s "$work/o/h/$f" "$work/n/h/$f" || { echo "$p: $f differs"; exit 1; }
    done
  elif [ "$4" != 0 ] && [ "$8" != 0 ] && [ "$oldLast" = "$newLast" ]; then
    echo "$p: both builds refuse it, as the builder does: $newLast"
  else
    echo "$p: old status $4 ($oldLast), new status $8 ($newLast)"; exit 1
  fi
  printf '%-18s %-5s %9s %9s %9s | %9s %9s %9s | %7.2f %7.2f %6s MB\n' "$p" "$cores" \
    "$1" "$2" "$3" "$5" "$6" "$7" "$(awk -v a="$5" -v b="$1" 'BEGIN { print a / b }')" \
    "$(awk -v a="$7" -v b="$3" 'BEGIN { print a / b }')" "$written"
  set -- $mapt
  printf '%-18s       map alone (Ormisk): %s s, %s s CPU, %s MB\n' "" "$1" "$2" "$3"
  rm -rf "$work/n/h" && mkdir -p "$work/n/h"
  set -- $(measure $pin "$new/TulvaneSegment" "$in" --hierarchy n/h --image p)
  printf '%-18s       new from the photo (map in process): %s s, %s s CPU, %s MB\n' "" "$1" "$2" "$3"
done
echo "old: label files + tables + TulvaneHierarchy (written: what it wrote); new: --hierarchy alone."
echo "The .edge and .nodamat files of both are identical for every photo both build."
