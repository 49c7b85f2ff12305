#!/bin/sh
# The figures the manuals state, measured again by one command each, on this
# machine, from the build's programs: what docs/*.md says and where.
#
#   bench/docs/docs_figures.sh [BUILD_DIR [DATA]]
#
# BUILD_DIR (default build) holds bin/. DATA, when given, is the Berkeley
# dataset's data/ folder (images/val, groundTruth/val): then the dataset
# example of docs/evaluate.md runs too, with its timings, and the hierarchy's
# boundary scores through its .mat and its PNG contour maps. RUNS (default 5)
# paired runs for the --precise ratio.
#
# Printed: one line per figure, "figure: value (command)".
set -eu
build=${1:-build}
data=${2:-}
runs=${RUNS:-5}
bin=$(realpath "$build/bin")
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$here/samples/images/coffee.png" .

# docs/segment.md: the coffee photo's last level and its region table.
"$bin/TulvaneSegment" coffee.png --regions r --image coffee > segment.txt
echo "coffee levels: $(grep '^Levels' segment.txt) (TulvaneSegment coffee.png --regions r --image coffee)"
echo "coffee region table: $(stat -c %s r/coffee.region) bytes (the same run)"

# docs/ormisk.md: --precise against the default, paired runs, one thread and every core.
seconds() { /usr/bin/time -f %e "$@" > /dev/null 2> t.txt < /dev/null; tail -1 t.txt; }
for threads in 1 "$(nproc)"; do
  ratios=""
  k=0
  while [ "$k" -lt "$runs" ]; do
    plain=$(seconds "$bin/Ormisk" --threads "$threads" --out m coffee.png)
    precise=$(seconds "$bin/Ormisk" --threads "$threads" --precise --out m coffee.png)
    ratios="$ratios $(echo "$precise $plain" | awk '{printf "%.2f", $1 / $2}')"
    k=$((k + 1))
  done
  echo "--precise / default, $threads threads: median $(echo $ratios | tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') of$ratios (Ormisk [--precise] --threads $threads)"
done

# docs/evaluate.md: seconds per image on one core, the kit's five 481 x 321 maps, 99 thresholds.
kit="$here/tests/fixtures/bsds_kit"
# CPU time (user + system): a loaded machine stretches the wall time of one thread.
/usr/bin/time -f "%U %S" "$bin/TulvaneEvaluate" --truth "$kit/groundTruth" --results "$kit/png" \
  --jobs 1 > /dev/null 2> t.txt
echo "evaluate, one core: $(tail -1 t.txt | awk '{printf "%.2f", ($1 + $2) / 5}') s of CPU per image (TulvaneEvaluate --results kit/png --jobs 1, 5 images)"

[ -n "$data" ] || exit 0
# docs/evaluate.md: a folder of photographs to a precision-recall plot of two methods.
cores=$(nproc)
ls "$data/images/val" | grep '\.jpg$' > list.txt
echo "Tulvane --jobs $cores: $(seconds "$bin/Tulvane" --jobs "$cores" --strict --out maps --format png list.txt "$data/images/val/") s"
echo "TulvaneSegment --jobs $cores: $(seconds "$bin/TulvaneSegment" "$data"/images/val/*.jpg --jobs "$cores" --ucm-out ucm/) s"
echo "TulvaneEvaluate --maps: $(seconds "$bin/TulvaneEvaluate" --truth "$data/groundTruth/val" --maps maps --out eval_ormisk) s"
echo "TulvaneEvaluate --results: $(seconds "$bin/TulvaneEvaluate" --truth "$data/groundTruth/val" --results ucm --out eval_segment) s"
echo "TulvaneEvaluate --plot: $(seconds "$bin/TulvaneEvaluate" --plot pr.png --label Ormisk eval_ormisk --label TulvaneSegment eval_segment) s"
for method in eval_ormisk eval_segment; do
  echo "$method eval_bdry.txt (ODS threshold, R, P, F; OIS R, P, F; AP): $(cat $method/eval_bdry.txt)"
done
# The same hierarchies as 16-bit PNGs on the .mat's scale: the same scores.
mkdir png
for f in "$data"/images/val/*.jpg; do echo "$f"; done |
  xargs -P "$cores" -I{} sh -c 'stem=$(basename "{}" .jpg); "$1" "{}" --ucm-out "png/$stem.png" > /dev/null' sh "$bin/TulvaneSegment"
"$bin/TulvaneEvaluate" --truth "$data/groundTruth/val" --results png --out eval_png > /dev/null
echo "eval_png eval_bdry.txt: $(cat eval_png/eval_bdry.txt)"
