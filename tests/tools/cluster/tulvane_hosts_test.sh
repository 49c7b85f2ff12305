#!/usr/bin/env bash
# The GNU parallel recipe on this machine as its only "host" (":"), cut into
# 3 shards: the maps must equal a sequential batch's byte for byte. Exit 77
# (skipped) when GNU parallel is not installed.
#
#   tulvane_hosts_test.sh TULVANE SAMPLES_DIR HOSTS_SCRIPT
set -uo pipefail

tulvane=$1 samples=$2 script=$3
command -v parallel >/dev/null || { echo "SKIPPED: GNU parallel is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tulvane-hosts.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir "my imgs"
for i in 0 1 2 3 4; do
  cp "$samples/coffee.png" "my imgs/c$i.png"
done
printf 'c0.png c1.png\nc2.png\nc3.png c4.png\n' >list.txt
echo ":" >hosts.txt

timeout 120 "$tulvane" --format both --out seq list.txt "my imgs/" </dev/null >sequential.txt || {
  cat sequential.txt
  exit 1
}
TULVANE=$tulvane SHARDS=3 JOBS=2 timeout 180 "$script" hosts.txt list.txt "my imgs/" "out maps" --format both \
  </dev/null >parallel.txt 2>&1 || {
  cat parallel.txt
  echo "FAILED: the recipe did not end well"
  exit 1
}
status=0
[ "$(ls seq | wc -l)" = 10 ] || status=1
for map in seq/*; do
  cmp "$map" "out maps/${map#seq/}" || status=1
done
[ "$(grep -c '^Ormisk ' parallel.txt)" = 5 ] || { cat parallel.txt; status=1; }
[ $status = 0 ] && echo "3 shards through GNU parallel: every map equals the sequential batch's"
exit $status
