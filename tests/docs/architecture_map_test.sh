#!/usr/bin/env bash
# The code map of docs/architecture.md names every source folder and every
# header of the libraries, so a folder or module that is added, moved or
# renamed cannot leave the map behind.
set -euo pipefail
root=${1:?usage: architecture_map_test.sh SOURCE_DIR}
map="$root/docs/architecture.md"
[ -f "$map" ] || { echo "FAIL: $map is missing"; exit 1; }
missing=0
cd "$root"
while IFS= read -r folder; do
  if ! grep -qF "\`$folder/\`" "$map"; then
    echo "FAIL: folder $folder/ is not in docs/architecture.md"
    missing=1
  fi
done < <(find common formats ormisk tulvane python -name '*.cpp' -o -name '*.hpp' -o -name '*.py' |
  xargs -n1 dirname | sort -u |
  grep -vE '^(python/tulvane|tulvane/hierarchy/display/html)$')
while IFS= read -r header; do
  stem=$(basename "$header" .hpp)
  if ! grep -qE "\`$stem(\.hpp)?\`" "$map"; then
    echo "FAIL: module $header is not in docs/architecture.md"
    missing=1
  fi
done < <(find common formats ormisk tulvane -name '*.hpp' | sort)
[ "$missing" = 0 ] && echo "every source folder and module is in docs/architecture.md"
exit "$missing"
