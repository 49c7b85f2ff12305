#!/bin/sh
# Wall time and peak memory of the whole TulvaneEvaluate program, an old build
# against a new one, side by side in one run, on a folder of photographs with
# the dataset's .mat ground truth (the train or val half of BSDS500: 200 or
# 100 photographs of 481 x 321 with 4-9 humans each), boundaries at 99
# thresholds on every core and on one core for the first photograph. The maps
# are made once with the new build's Ormisk (PNG, 8-bit).
#
#   bench/tulvane/evaluate/compare_with_parent.sh OLD_EVALUATE IMAGES_DIR TRUTH_DIR [BUILD_DIR]
#
# OLD_EVALUATE is the program built from the commit to compare against, e.g.
#   mkdir -p /tmp/old && git archive PARENT | tar -x -C /tmp/old && cmake -S /tmp/old -B /tmp/old/build \
#     -DCMAKE_BUILD_TYPE=Release -DTOOLCHAIN_TESTS=OFF -DTOOLCHAIN_BENCHMARKS=OFF && \
#     cmake --build /tmp/old/build --target TulvaneEvaluate -j 4
# BUILD_DIR (default build) holds the new bin/TulvaneEvaluate and bin/Ormisk.
# Both programs take the same maps and ground truth; the figures differ by
# design (the old one thinned and matched by other rules).
set -eu
old=$(realpath "${1:?usage: compare_with_parent.sh OLD_EVALUATE IMAGES_DIR TRUTH_DIR [BUILD_DIR]}")
images=$(realpath "${2:?images folder}")
truth=$(realpath "${3:?ground-truth folder}")
build=${4:-build}
new=$(realpath "$build/bin/TulvaneEvaluate")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/maps" "$work/one"
"$build/bin/Ormisk" --out "$work/maps" --format png "$images"/*.jpg </dev/null >/dev/null
first=$(ls "$work/maps" | head -n 1)
cp "$work/maps/$first" "$work/one/"

# Seconds and peak resident megabytes of "$@", from /usr/bin/time -v.
measure() {
  /usr/bin/time -v "$@" </dev/null >"$work/out.txt" 2>"$work/time.txt" || {
    cat "$work/out.txt" "$work/time.txt"
    exit 1
  }
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
                 for (i = 1; i <= n; i++) s = s * 60 + t[i]; secs = s }
              /Maximum resident set size/ { mb = $2 / 1024 }
              END { printf "%.2f s %.0f MB", secs, mb }' "$work/time.txt"
}

count=$(ls "$work/maps" | wc -l)
printf '%s photographs, 99 thresholds\n' "$count"
printf 'all, every core:  old %s   new %s\n' \
  "$(measure "$old" --truth "$truth" --maps "$work/maps" --suffix _pb_map.png)" \
  "$(measure "$new" --truth "$truth" --maps "$work/maps" --suffix _pb_map.png)"
printf 'one, one core:    old %s   new %s\n' \
  "$(measure "$old" --truth "$truth" --maps "$work/one" --suffix _pb_map.png --jobs 1)" \
  "$(measure "$new" --truth "$truth" --maps "$work/one" --suffix _pb_map.png --jobs 1)"
