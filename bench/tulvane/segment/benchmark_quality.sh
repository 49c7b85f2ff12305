#!/bin/bash
# The segmenter's quality on the benchmark's validation photographs, beside
# the merging by the mean map value alone (the segmenter before the learned
# criterion) and scikit-image's Felzenszwalb and SLIC + RAG cuts:
#
#   bench/tulvane/segment/benchmark_quality.sh DATA [BUILD] [WORK]
#
# DATA is the dataset's data folder (images/val/*.jpg, groundTruth/val/*.mat),
# BUILD the build folder (default build/), WORK a scratch folder (default a
# new temporary one, removed at the end). JOBS (default 6) processes at once.
# Prints segmentation covering, PRI and VoI (ODS / OIS) of every method and
# the boundary ODS / OIS F of the hierarchies' own boundary maps, then the
# segmenter's time per photo beyond the boundary map, on one core.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${1:?usage: benchmark_quality.sh DATA [BUILD] [WORK]}
build=${2:-$here/../../../build}
work=${3:-}
jobs=${JOBS:-6}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
bin=$build/bin
photos=$data/images/val
truth=$data/groundTruth/val
mkdir -p "$work/maps"

echo "Boundary maps (Ormisk --independent, exact PNG)" >&2
ls "$photos"/*.jpg | xargs -P "$jobs" -n 10 "$bin/Ormisk" --independent --format png --out "$work/maps" >/dev/null

echo "Segmentations" >&2
ls "$photos"/*.jpg | xargs -P "$jobs" -n 10 "$bin/segment_quality_run" --out "$work/learned/levels" --maps "$work/maps"
ls "$photos"/*.jpg | xargs -P "$jobs" -n 10 "$bin/segment_quality_run" --out "$work/mean/levels" --maps "$work/maps" --criterion mean
# The baselines are slow; a WORK folder given again keeps those it holds.
for method in felzenszwalb slic-rag; do
  [ -d "$work/$method/levels" ] ||
    "$python" "$here/skimage_baselines.py" "$method" "$photos" "$work/$method/levels" --jobs "$jobs"
done

echo "Evaluation" >&2
for method in learned mean felzenszwalb slic-rag; do
  "$bin/TulvaneEvaluate" --truth "$truth" --levels "$work/$method/levels" --jobs "$jobs" \
    --out "$work/$method/regions" >/dev/null
done
for method in learned mean; do
  "$bin/TulvaneEvaluate" --truth "$truth" --maps "$work/$method/ucm" --suffix .png --jobs "$jobs" \
    --out "$work/$method/boundaries" >/dev/null
done

# One core: the segmenter's stages from the map to the level files, 20 photos.
list=$(ls "$photos"/*.jpg | head -20)
start=$(date +%s.%N)
"$bin/segment_quality_run" --out "$work/timing" --maps "$work/maps" $list
end=$(date +%s.%N)

"$python" - "$work" "$start" "$end" <<'PY'
import json, sys
work, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
methods = [("learned", "TulvaneSegment"), ("mean", "mean map value only (before)"),
           ("felzenszwalb", "skimage Felzenszwalb, 9 scales"), ("slic-rag", "skimage SLIC + RAG cuts")]
rows = []
for key, name in methods:
    r = json.load(open("%s/%s/regions/summary.json" % (work, key)))["regions"]
    try:
        b = json.load(open("%s/%s/boundaries/summary.json" % (work, key)))
        bdry = "%.3f / %.3f" % (b["ods"]["f"], b["ois"]["f"])
    except OSError:
        bdry = "n/a"
    c, p, v = r["covering"], r["pri"], r["voi"]
    rows.append((name, "%.3f / %.3f (best %.3f)" % (c["ods"], c["ois"], c["best"]),
                 "%.3f / %.3f" % (p["ods"], p["ois"]), "%.3f / %.3f" % (v["ods"], v["ois"]), bdry))
print("| method, val (ODS / OIS) | covering | PRI | VoI | boundary F of the hierarchy |")
print("|---|---|---|---|---|")
for row in rows:
    print("| " + " | ".join(row) + " |")
print("\nsegmenter beyond the map, one core: %.3f s per photo (20 photos, level files included)"
      % ((end - start) / 20))
PY
