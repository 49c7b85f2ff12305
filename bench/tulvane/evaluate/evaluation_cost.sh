#!/bin/sh
# What the evaluation costs beside the maps it scores, and an old build
# against a new one, side by side in one run. On BSDS500's validation half
# (100 photographs of 481 x 321 with 4-9 humans each, and the 100 published
# ucm2 results):
#   maps    Ormisk --threads 1 on the 100 photographs (CPU seconds)
#   ucm2    TulvaneEvaluate --results on the published ucm2 files, 99
#           thresholds, boundaries and regions, every core (CPU seconds)
#   pb      TulvaneEvaluate --maps on the Ormisk maps, 99 thresholds,
#           boundaries, every core (CPU seconds)
# and prints the ratio ucm2 / maps for the old and the new build, and new /
# old CPU for ucm2 and pb. CPU seconds are user + system of the whole
# program (/usr/bin/time), so the figures hold on a busy machine better than
# wall times do. With the build's evaluate_bench, its BM_Assign runs follow
# (the solver's searches and settled pixels per call, the auction beside it).
#
#   bench/tulvane/evaluate/evaluation_cost.sh OLD_EVALUATE BSDS500_DIR [BUILD_DIR]
#
# OLD_EVALUATE is the program built from the commit to compare against, e.g.
#   mkdir -p /tmp/old && git archive main | tar -x -C /tmp/old && cmake -S /tmp/old -B /tmp/old/build \
#     -DCMAKE_BUILD_TYPE=Release -DTOOLCHAIN_TESTS=OFF -DTOOLCHAIN_BENCHMARKS=OFF && \
#     cmake --build /tmp/old/build --target TulvaneEvaluate -j 4
# BSDS500_DIR holds data/images/val, data/groundTruth/val and ucm2/val.
# BUILD_DIR (default build) holds the new bin/TulvaneEvaluate and bin/Ormisk.
# Both evaluators must give the same scores up to the choice among equally
# cheap matchings; the script prints both ODS lines to compare.
set -eu
old=$(realpath "${1:?usage: evaluation_cost.sh OLD_EVALUATE BSDS500_DIR [BUILD_DIR]}")
data=$(realpath "${2:?BSDS500 folder}")
build=${3:-build}
new=$(realpath "$build/bin/TulvaneEvaluate")
ormisk=$(realpath "$build/bin/Ormisk")
truth="$data/data/groundTruth/val"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CPU seconds (user + system) of "$@"; its standard output kept in $work/out.txt.
cpu() {
  /usr/bin/time -f '%U %S' -o "$work/time.txt" "$@" </dev/null >"$work/out.txt" 2>&1 || {
    cat "$work/out.txt"
    exit 1
  }
  awk '{ printf "%.1f", $1 + $2 }' "$work/time.txt"
}
# The ODS line of the boundary table printed by an evaluation.
ods() { awk '$1 == "ODS" { print; exit }' "$work/out.txt"; }

mkdir -p "$work/maps"
maps=$(cpu "$ormisk" --threads 1 --out "$work/maps" --format png "$data/data/images/val"/*.jpg)
count=$(ls "$work/maps" | wc -l)
printf '%s photographs; Ormisk --threads 1: %s CPU s\n' "$count" "$maps"

newUcm=$(cpu "$new" --truth "$truth" --results "$data/ucm2/val" --out "$work/new_ucm")
newUcmOds=$(ods)
oldUcm=$(cpu "$old" --truth "$truth" --results "$data/ucm2/val" --out "$work/old_ucm")
oldUcmOds=$(ods)
newPb=$(cpu "$new" --truth "$truth" --maps "$work/maps" --suffix _pb_map.png)
newPbOds=$(ods)
oldPb=$(cpu "$old" --truth "$truth" --maps "$work/maps" --suffix _pb_map.png)
oldPbOds=$(ods)

printf 'ucm2 results, 99 thresholds, boundaries and regions: old %s CPU s, new %s CPU s (new/old %s)\n' \
  "$oldUcm" "$newUcm" "$(awk -v a="$newUcm" -v b="$oldUcm" 'BEGIN { printf "%.3f", a / b }')"
printf 'Ormisk maps, 99 thresholds, boundaries:             old %s CPU s, new %s CPU s (new/old %s)\n' \
  "$oldPb" "$newPb" "$(awk -v a="$newPb" -v b="$oldPb" 'BEGIN { printf "%.3f", a / b }')"
printf 'ratio ucm2 evaluation / maps: old %s, new %s\n' \
  "$(awk -v a="$oldUcm" -v b="$maps" 'BEGIN { printf "%.2f", a / b }')" \
  "$(awk -v a="$newUcm" -v b="$maps" 'BEGIN { printf "%.2f", a / b }')"
printf 'ODS, ucm2: old %s\n           new %s\n' "$oldUcmOds" "$newUcmOds"
printf 'ODS, maps: old %s\n           new %s\n' "$oldPbOds" "$newPbOds"

# The solver's work per call (searches, pixels settled) beside the auction's
# time, on one map of the bundled sample, when the build has the benchmarks.
if [ -x "$build/bin/evaluate_bench" ]; then
  "$build/bin/evaluate_bench" --benchmark_filter='BM_Assign' 2>/dev/null
fi
