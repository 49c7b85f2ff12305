#!/bin/bash
# The learned boundary detector on the benchmark's validation photographs,
# beside Ormisk's map:
#
#   bench/tulvane/edges/benchmark_quality.sh DATA [BUILD] [WORK]
#
# DATA is the dataset's data folder (images/val/*.jpg, groundTruth/val/*.mat),
# BUILD the build folder (default build/), WORK a scratch folder (default a
# new temporary one, removed at the end). JOBS (default 6) processes at once.
# Prints boundary ODS / OIS / AP of both maps (and of the detector with
# --half-scale), the model's size, and each program's time per photo on one
# core (20 photos, the map written as PNG).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${1:?usage: benchmark_quality.sh DATA [BUILD] [WORK]}
build=${2:-$here/../../../build}
work=${3:-}
jobs=${JOBS:-6}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
bin=$build/bin
photos=$data/images/val
truth=$data/groundTruth/val

echo "Maps" >&2
mkdir -p "$work/ormisk"
ls "$photos"/*.jpg | xargs -P "$jobs" -n 10 "$bin/Ormisk" --independent --format png --out "$work/ormisk" >/dev/null
"$bin/TulvaneEdges" --jobs "$jobs" --out "$work/learned" "$photos"/*.jpg
"$bin/TulvaneEdges" --jobs "$jobs" --half-scale --out "$work/learned-half" "$photos"/*.jpg

echo "Evaluation" >&2
score() {  # NAME DIR SUFFIX
  "$bin/TulvaneEvaluate" --truth "$truth" --maps "$2" --suffix "$3" --jobs "$jobs" --out "$work/eval-$1" >/dev/null
  read -r _ _ _ ods _ _ ois ap < "$work/eval-$1/eval_bdry.txt"
  printf '%-34s %.3f  %.3f  %.3f\n' "$1" "$ods" "$ois" "$ap"
}
printf '%-34s %-6s %-6s %-6s\n' "boundary map (val, 100 photos)" ODS OIS AP
score "Ormisk (--independent)" "$work/ormisk" _pb_map.png
score "TulvaneEdges" "$work/learned" _edges.png
score "TulvaneEdges --half-scale" "$work/learned-half" _edges.png

list=$(ls "$photos"/*.jpg | head -20)
timed() {  # NAME COMMAND...
  local name=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$name: $(echo "($end - $start) / 20" | bc -l | cut -c1-5) s per photo on one core"
}
timed "Ormisk" "$bin/Ormisk" --independent --format png --threads 1 --out "$work/t-ormisk" $list
timed "TulvaneEdges" "$bin/TulvaneEdges" --jobs 1 --out "$work/t-learned" $list
model=$bin/tulvane_edges.model
echo "model: $(stat -c %s "$model") bytes"

# With SEGMENT=1 (and a build with the benchmarks): the segmenter's stages
# (segment_quality_run, the learned merging as trained on Ormisk's map) on
# each map, thinned and not: covering, PRI, VoI (ODS / OIS) and the
# hierarchy's boundary ODS / OIS / AP.
if [ "${SEGMENT:-0}" = 1 ]; then
  "$bin/TulvaneEdges" --jobs "$jobs" --no-thin --out "$work/learned-plain" "$photos"/*.jpg
  for kind in learned learned-plain; do
    mkdir -p "$work/as-pb-$kind"
    for f in "$work/$kind"/*_edges.png; do
      ln -sf "$f" "$work/as-pb-$kind/$(basename "$f" _edges.png)_pb_map.png"
    done
  done
  printf '%-30s %-13s %-13s %-13s %s\n' "segmenter (val)" "covering" "PRI" "VoI" "ucm ODS/OIS/AP"
  for kind in ormisk as-pb-learned as-pb-learned-plain; do
    maps=$work/$kind
    ls "$photos"/*.jpg | xargs -P "$jobs" -n 10 "$bin/segment_quality_run" --out "$work/seg-$kind/levels" --maps "$maps"
    "$bin/TulvaneEvaluate" --truth "$truth" --levels "$work/seg-$kind/levels" --jobs "$jobs" \
      --out "$work/seg-$kind/regions" >/dev/null
    "$bin/TulvaneEvaluate" --truth "$truth" --maps "$work/seg-$kind/ucm" --suffix .png --jobs "$jobs" \
      --out "$work/seg-$kind/boundaries" >/dev/null
    read -r _ cov_ods cov_ois _ < "$work/seg-$kind/regions/eval_cover.txt"
    read -r _ pri_ods pri_ois _ voi_ods voi_ois < "$work/seg-$kind/regions/eval_RI_VOI.txt"
    read -r _ _ _ b_ods _ _ b_ois b_ap < "$work/seg-$kind/boundaries/eval_bdry.txt"
    printf '%-30s %.3f / %.3f %.3f / %.3f %.3f / %.3f %.3f / %.3f / %.3f\n' "$kind" \
      "$cov_ods" "$cov_ois" "$pri_ods" "$pri_ois" "$voi_ods" "$voi_ois" "$b_ods" "$b_ois" "$b_ap"
  done
fi
