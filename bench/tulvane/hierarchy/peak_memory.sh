#!/usr/bin/env bash
# Peak memory (maximum resident set size) and wall time of the edge-hierarchy
# builder, measured with /usr/bin/time -v:
#   - TulvaneHierarchy, the whole program (reading, building, writing), on the
#     bundled sample and on generated 640 x 480 segmentations of 2500, 5000,
#     10000 and 20000 regions at level 0 (make_segmentation);
#   - the reference and the fast extraction and construction alone, one
#     hierarchy_bench case per process (the references of the large inputs
#     take minutes; SKIP_REFERENCE=1 leaves them out).
# Usage: bench/tulvane/hierarchy/peak_memory.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
"$root/tools/install-deps.sh" time

work=$(mktemp -d /tmp/peak_memory_XXXXXX)
trap 'rm -rf "$work"' EXIT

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

printf "%-44s %12s %12s\n" "run" "peak RSS" "wall"
sample=$root/samples/segmentations
mkdir -p "$work/coffee"
measure "TulvaneHierarchy coffee" "$build/bin/TulvaneHierarchy" --labels "$sample/labels" \
  --regions "$sample/regions" --out "$work/coffee" --image coffee
for n in 2500 5000 10000 20000; do
  "$build/bin/make_segmentation" "$work/cells$n" cells "$n"
  mkdir -p "$work/cells$n/out"
  measure "TulvaneHierarchy cells$n" "$build/bin/TulvaneHierarchy" --labels "$work/cells$n/labels" \
    --regions "$work/cells$n/regions" --out "$work/cells$n/out" --image cells
  rm -rf "$work/cells$n"
done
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
