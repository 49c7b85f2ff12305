#!/bin/sh
# Wall time of the whole Ormisk program, an old build against a new one, on
# the sample photograph at 481x321, 512x512 and 2048x2048, and what process
# start-up alone costs. Every map of the new build must equal the old one's
# byte for byte; the script stops with status 1 if one differs.
#
#   bench/ormisk/time_program.sh OLD_ORMISK [BUILD_DIR]
#
# OLD_ORMISK is the program built from the commit to compare against, e.g.
#   mkdir -p /tmp/old && git archive PARENT | tar -x -C /tmp/old && cmake -S /tmp/old -B /tmp/old/build \
#     -DCMAKE_BUILD_TYPE=Release -DTOOLCHAIN_TESTS=OFF -DTOOLCHAIN_BENCHMARKS=OFF && \
#     cmake --build /tmp/old/build --target Ormisk -j 4
# BUILD_DIR (default build) holds the new bin/Ormisk and bin/photo_sizes.
# RUNS (default 3) runs per case; the best wall time is reported. The new
# program runs with 1 thread and with every core (OPENCV_FOR_THREADS_NUM).
set -eu
old=${1:?usage: time_program.sh OLD_ORMISK [BUILD_DIR]}
build=${2:-build}
new=$build/bin/Ormisk
runs=${RUNS:-3}
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bin/photo_sizes" "$work" 481x321 512x512 2048x2048

# Best wall time in seconds of running "$@" in $work, RUNS times.
best() {
  b=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    s=$(date +%s.%N)
    (cd "$work" && "$@" </dev/null >/dev/null 2>&1) || true
    e=$(date +%s.%N)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
    i=$((i + 1))
  done
  printf '%.3f' "$b"
}

old=$(realpath "$old")
new=$(realpath "$new")
printf 'start-up (a missing image, then exit): old %ss, new %ss\n' \
  "$(best "$old" missing.png)" "$(best "$new" missing.png)"
printf '%-11s %9s %9s %9s %8s %8s\n' image old new-1 new-all "x(1)" "x(all)"
for size in 481x321 512x512 2048x2048; do
  image=coffee_$size.png
  map=$work/coffee_${size}_pb_map.jpg
  told=$(best "$old" "$image")
  cp "$map" "$work/old.jpg"
  tone=$(best env OPENCV_FOR_THREADS_NUM=1 "$new" "$image")
  cmp -s "$map" "$work/old.jpg" || { echo "map of $image differs (1 thread)"; exit 1; }
  tall=$(best env OPENCV_FOR_THREADS_NUM="$cores" "$new" "$image")
  cmp -s "$map" "$work/old.jpg" || { echo "map of $image differs ($cores threads)"; exit 1; }
  printf '%-11s %8ss %8ss %8ss %7.1fx %7.1fx\n' "$size" "$told" "$tone" "$tall" \
    "$(awk -v a="$told" -v b="$tone" 'BEGIN { print a / b }')" \
    "$(awk -v a="$told" -v b="$tall" 'BEGIN { print a / b }')"
done
