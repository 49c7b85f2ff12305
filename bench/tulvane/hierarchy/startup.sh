#!/bin/sh
# Start-up time of TulvaneHierarchy: the mean wall time of runs that do
# almost nothing but start (--help) and of a plain build of a one-level
# segmentation (a 1 x 1 image, read, built and written in microseconds),
# for each program given, side by side in one run.
#
#   bench/tulvane/hierarchy/startup.sh [RUNS] PROGRAM [PROGRAM...]
#
# Uses hyperfine when it is installed, else a loop timed with date(1).
set -eu
runs=200
case "${1:-}" in [0-9]*) runs=$1; shift ;; esac
[ $# -ge 1 ] || { echo "usage: $0 [RUNS] PROGRAM [PROGRAM...]"; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One label file of one pixel and one region: the build stops there.
mkdir -p "$work/labels/one" "$work/regions" "$work/out"
printf '\001\000\000\000\001\000\000\000\001\000\000\000\001\000\000\000' > "$work/labels/one/one_5.label"
printf '\001\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000' > "$work/regions/one.region"
printf '\000\000\000\000' > "$work/regions/one.corr"

now_ns() { date +%s%N; }

mean_ms() {  # mean_ms COMMAND...: mean milliseconds of $runs runs
  start=$(now_ns)
  i=0
  while [ $i -lt "$runs" ]; do "$@" >/dev/null </dev/null; i=$((i + 1)); done
  end=$(now_ns)
  echo "$start $end $runs" | awk '{ printf "%.2f", ($2 - $1) / 1e6 / $3 }'
}

for program in "$@"; do
  libraries=$(ldd "$program" | wc -l)
  build="$program --labels $work/labels --regions $work/regions --out $work/out --image one"
  if command -v hyperfine >/dev/null 2>&1; then
    echo "== $program ($libraries shared objects)"
    hyperfine -N --warmup 5 --runs "$runs" "$program --help" "$build"
  else
    "$program" --help >/dev/null; $build >/dev/null  # warm the page cache
    printf '%-60s %4d shared objects   --help %7s ms   plain build %7s ms\n' "$program" \
      "$libraries" "$(mean_ms "$program" --help)" "$(mean_ms $build)"
  fi
done
