#!/usr/bin/env bash
# Peak memory (maximum resident set size) and wall time of the edge-hierarchy
# builder, measured with /usr/bin/time -v:
#   - TulvaneHierarchy, the whole program (reading, building, writing), on the
#     bundled sample and on generated segmentations (make_segmentation):
#     640 x 480 with 2500, 5000, 10000 and 20000 regions at level 0 and
#     481 x 321 with 2908; with LARGE=1 also 2560 x 1920 with 20000 and
#     1280 x 960 with 100000 (that one with --max-edges 400000: its finest
#     level has more than 300000 edges). Each on every core and on one thread
#     (--threads 1), REPEAT times (default 3), printed as min-max;
#   - with a second build directory BASELINE, the same runs of that build's
#     program beside them, one after the other in turn, with the ratio of the
#     medians and a check that both wrote the same files (a baseline that
#     refuses an input is said so);
#   - the reference and the fast extraction and construction alone, one
#     hierarchy_bench case per process (the references of the large inputs
#     take minutes; SKIP_REFERENCE=1 leaves them out, PROGRAM_ONLY=1 the
#     whole part).
# The outputs go to OUT (default: a temporary folder on the same disk as
# /tmp); a .nodamat of the large inputs takes about 1 GB there.
# Usage: bench/tulvane/hierarchy/peak_memory.sh [BUILD_DIR [BASELINE]]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
repeat=${REPEAT:-3}
"$root/tools/install-deps.sh" time

work=$(mktemp -d "${OUT:-/tmp}/peak_memory_XXXXXX")
trap 'rm -rf "$work"' EXIT

# run BIN LABEL ARGS...: one run into $work/$LABEL; prints "seconds megabytes status".
run() {
  local bin=$1 label=$2
  shift 2
  rm -rf "$work/$label"
  mkdir -p "$work/$label"
  local status=0
  /usr/bin/time -v "$bin" "$@" --out "$work/$label" </dev/null >"$work/$label.stdout" \
    2>"$work/$label.time" || status=$?
  awk -v status="$status" '
    /Maximum resident set size/ { rss = $NF }
    /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); wall = 0; for (i = 1; i <= n; ++i) wall = wall * 60 + t[i] }
    END { printf "%.3f %.1f %d\n", wall, rss / 1024, status }' "$work/$label.time"
}

# range FILE COLUMN: "min-max" of a column of numbers; median FILE COLUMN.
range() { sort -g -k"$2" "$1" | awk -v c="$2" 'NR == 1 { lo = $c } { hi = $c } END { printf "%g-%g", lo, hi }'; }
median() { sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }

# compare NAME ARGS...: the program (and the baseline) on one input, on every
# core and on one thread.
compare() {
  local name=$1
  shift
  for threads in all 1; do
    local extra=()
    [ "$threads" = 1 ] && extra=(--threads 1)
    : >"$work/new.runs"
    : >"$work/old.runs"
    for ((k = 0; k < repeat; ++k)); do
      run "$build/bin/TulvaneHierarchy" new "$@" "${extra[@]}" >>"$work/new.runs"
      if [ -n "$baseline" ]; then
        run "$baseline/bin/TulvaneHierarchy" old "$@" "${extra[@]}" >>"$work/old.runs"
      fi
    done
    local line
    line=$(printf "%-28s %-4s %13s s %13s MB" "$name" "$threads" "$(range "$work/new.runs" 1)" \
      "$(range "$work/new.runs" 2)")
    if [ -n "$baseline" ]; then
      local same="same files"
      if [ "$(median "$work/old.runs" 3)" != 0 ]; then
        same="baseline refuses it (status $(median "$work/old.runs" 3))"
      elif ! cmp -s "$work/new/$image.edge" "$work/old/$image.edge" ||
        ! cmp -s "$work/new/$image.nodamat" "$work/old/$image.nodamat"; then
        same="FILES DIFFER"
      fi
      line+=$(printf " | baseline %13s s %13s MB | time x%.2f, memory x%.2f | %s" \
        "$(range "$work/old.runs" 1)" "$(range "$work/old.runs" 2)" \
        "$(awk -v a="$(median "$work/new.runs" 1)" -v b="$(median "$work/old.runs" 1)" 'BEGIN { print a / b }')" \
        "$(awk -v a="$(median "$work/new.runs" 2)" -v b="$(median "$work/old.runs" 2)" 'BEGIN { print a / b }')" \
        "$same")
    fi
    echo "$line"
  done
}

echo "TulvaneHierarchy, $repeat runs each (wall seconds and peak RSS, min-max)${baseline:+, beside $baseline}"
printf "%-28s %-4s %15s %16s\n" "input" "thr" "wall" "peak RSS"
sample=$root/samples/segmentations
image=coffee
compare coffee --labels "$sample/labels" --regions "$sample/regions" --image coffee
image=cells
inputs=("cells2500 2500 640 480" "cells5000 5000 640 480" "cells10000 10000 640 480"
  "cells20000 20000 640 480" "cells2908/481x321 2908 481 321")
if [ "${LARGE:-0}" = 1 ]; then
  inputs+=("cells20000/2560x1920 20000 2560 1920" "cells100000/1280x960 100000 1280 960")
fi
for input in "${inputs[@]}"; do
  read -r name n width height <<<"$input"
  "$build/bin/make_segmentation" "$work/input" cells "$n" "$width" "$height"
  more=()
  [ "$n" = 100000 ] && more=(--max-edges 400000)
  compare "$name" --labels "$work/input/labels" --regions "$work/input/regions" --image cells \
    "${more[@]}"
  rm -rf "$work/input"
done

[ "${PROGRAM_ONLY:-0}" = 1 ] && exit 0

# measure LABEL COMMAND...: one line with the peak resident size and wall time.
measure() {
  local label=$1
  shift
  if ! /usr/bin/time -v "$@" </dev/null >"$work/stdout" 2>"$work/time"; then
    echo "$label: failed"
    tail -n 5 "$work/stdout" "$work/time"
    return 1
  fi
  awk -v label="$label" '
    /Maximum resident set size/ { rss = $NF }
    /Elapsed \(wall clock\)/ { wall = $NF }
    END { printf "%-44s %9.1f MB %12s\n", label, rss / 1024, wall }' "$work/time"
}

printf "\n%-44s %12s %12s\n" "hierarchy_bench case" "peak RSS" "wall"
for input in coffee cells2500 cells5000 cells10000 cells20000; do
  for kind in reference fast; do
    if [ "$kind" = reference ] && [ "$input" != coffee ] && [ "${SKIP_REFERENCE:-0}" = 1 ]; then
      continue
    fi
    measure "ExtractAndBuild/$kind/$input" "$build/bin/hierarchy_bench" \
      "--benchmark_filter=^ExtractAndBuild/$kind/$input(/|\$)"
    grep -q "^ExtractAndBuild/$kind/$input" "$work/stdout" || { echo "  (no such benchmark)"; exit 1; }
  done
done
