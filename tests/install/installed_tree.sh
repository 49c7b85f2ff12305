# What the install tests share (sourced): the files an installed tree holds,
# and its programs run as a user runs them, checked against the build's own.
# The build's programs come in BUILD_BIN; WORK is the test's scratch folder.
# The photograph is small_photo.png (24 x 16: two flat halves and a square),
# so that the sanitizer build's programs are quick on it too.
PHOTO=$(dirname "${BASH_SOURCE[0]}")/small_photo.png

fail() {
  echo "FAIL: $*"
  exit 1
}

# expected_files LIBDIR PYTHONDIR PROGRAM...: the files of an installed tree,
# relative to its prefix.
expected_files() {
  local libdir=$1 pythondir=$2 program
  shift 2
  for program in "$@"; do
    echo "bin/$program"
    echo "share/man/man1/$program.1"
  done
  cat <<LIST
include/ormisk-tulvane/common/version.hpp
include/ormisk-tulvane/ormisk/boundary_map.hpp
include/ormisk-tulvane/ormisk/random_generator.hpp
include/ormisk-tulvane/tulvane/batch/batch_runner.hpp
include/ormisk-tulvane/tulvane/hierarchy/hierarchy_command.hpp
include/ormisk-tulvane/formats/segmentation/segmentation_paths.hpp
include/ormisk-tulvane/tulvane/hierarchy/tree/build_routine.hpp
include/ormisk-tulvane/tulvane/hierarchy/display/tree_render.hpp
include/ormisk-tulvane/tulvane/pipeline/segment_command.hpp
include/ormisk-tulvane/tulvane/evaluate/evaluate_command.hpp
$libdir/libormisk.a
$libdir/libtoolchain_common.a
$libdir/libtulvane_segmentation.a
$libdir/libtulvane_tree.a
$libdir/libtulvane_display.a
$libdir/libtulvane_hierarchy_command.a
$libdir/libtulvane_batch.a
$libdir/libtulvane_segment.a
$libdir/libtulvane_pipeline.a
$libdir/libtulvane_evaluate.a
$libdir/cmake/Ormisk/OrmiskConfig.cmake
$libdir/cmake/Ormisk/OrmiskConfigVersion.cmake
$libdir/cmake/Ormisk/OrmiskTargets.cmake
$libdir/cmake/Tulvane/TulvaneConfig.cmake
$libdir/cmake/Tulvane/TulvaneConfigVersion.cmake
$libdir/cmake/Tulvane/TulvaneTargets.cmake
$libdir/pkgconfig/ormisk.pc
$libdir/pkgconfig/tulvane.pc
$pythondir/tulvane_files.py
share/ormisk-tulvane/samples/images/coffee.png
share/ormisk-tulvane/samples/segmentations/labels/coffee/coffee_5.label
share/ormisk-tulvane/samples/segmentations/regions/coffee.region
share/ormisk-tulvane/samples/segmentations/regions/coffee.corr
share/doc/ormisk-tulvane/README.md
share/doc/ormisk-tulvane/docs/evaluate.md
share/doc/ormisk-tulvane/copyright
share/ormisk-tulvane/tools/level_picture.py
libexec/tulvane/tulvane_hierarchy_display.so
LIST
  if [ "${PYTHON_MODULE:-0}" = 1 ]; then
    echo "$pythondir/tulvane/__init__.py"
    echo "$pythondir/tulvane/_tulvane.pyi"
  fi
}

# check_files ROOT FILE...: every FILE is in ROOT.
check_files() {
  local root=$1 file
  shift
  for file in "$@"; do
    [ -f "$root/$file" ] || fail "$file is not in $root"
  done
}

# run_in DIR OUTFILE COMMAND...: runs COMMAND in DIR with standard input
# closed, its output into OUTFILE; echoes the exit status.
run_in() {
  local dir=$1 out=$2
  shift 2
  local status=0
  (cd "$dir" && "$@" <&- >"$out" 2>"$out.err") || status=$?
  echo "$status"
}

# same_run NAME: the runs whose output is in NAME.expected and NAME.actual
# printed the same.
same_run() {
  cmp -s "$WORK/$1.expected" "$WORK/$1.actual" ||
    fail "$1: the installed program printed
$(cat "$WORK/$1.actual")
where the build's printed
$(cat "$WORK/$1.expected")"
}

# check_programs BIN SHARE: the programs of BIN (an installed bin/) make the
# same files and console lines as the build's, and Tulvane runs the Ormisk
# beside it. TulvaneHierarchy builds the sample of SHARE (the installed
# share/ormisk-tulvane), except when SANITIZED is 1: the sanitizer build's
# program takes half a minute on it (its own tests build it there), so only
# its --help is compared.
check_programs() {
  local bin=$1 share=$2 status expected
  [ -f "$share/samples/images/coffee.png" ] || fail "no samples in $share"

  # Ormisk on a photograph.
  mkdir -p "$WORK/ormisk.build" "$WORK/ormisk.installed"
  cp "$PHOTO" "$WORK/ormisk.build/photo.png"
  cp "$PHOTO" "$WORK/ormisk.installed/photo.png"
  expected=$(run_in "$WORK/ormisk.build" "$WORK/ormisk.expected" "$BUILD_BIN/Ormisk" photo.png)
  status=$(run_in "$WORK/ormisk.installed" "$WORK/ormisk.actual" "$bin/Ormisk" photo.png)
  [ "$status" = 0 ] && [ "$status" = "$expected" ] || fail "Ormisk ended with $status: $(cat "$WORK/ormisk.actual"*)"
  same_run ormisk
  cmp "$WORK/ormisk.build/photo_pb_map.jpg" "$WORK/ormisk.installed/photo_pb_map.jpg" ||
    fail "the installed Ormisk wrote another map than the build's"

  # Tulvane finds the Ormisk installed beside it, not one on the search path.
  mkdir -p "$WORK/batch" "$WORK/decoy"
  cp "$PHOTO" "$WORK/batch/photo.png"
  echo photo.png >"$WORK/batch/list.txt"
  printf '#!/bin/sh\ntouch "%s/decoy/ran"\n' "$WORK" >"$WORK/decoy/Ormisk"
  chmod +x "$WORK/decoy/Ormisk"
  status=$(run_in "$WORK/batch" "$WORK/tulvane.actual" env PATH="$WORK/decoy:/usr/bin:/bin" "$bin/Tulvane" list.txt)
  [ "$status" = 0 ] || fail "Tulvane ended with $status: $(cat "$WORK/tulvane.actual"*)"
  [ ! -e "$WORK/decoy/ran" ] || fail "Tulvane ran the Ormisk of the search path"
  { echo "Ormisk photo.png"; cat "$WORK/ormisk.expected"; echo done; } >"$WORK/tulvane.expected"
  same_run tulvane
  cmp "$WORK/ormisk.build/photo_pb_map.jpg" "$WORK/batch/photo_pb_map.jpg" ||
    fail "Tulvane's run wrote another map than the build's Ormisk"

  # TulvaneHierarchy on the installed sample segmentation.
  local side
  for side in build installed; do
    mkdir -p "$WORK/hierarchy.$side"
  done
  # The render comes from the display library installed in libexec/tulvane/.
  local args=(--labels "$share/samples/segmentations/labels" --regions "$share/samples/segmentations/regions"
              --image coffee --out . --render coffee.png)
  if [ "${SANITIZED:-0}" = 1 ]; then
    args=(--help)
  fi
  expected=$(run_in "$WORK/hierarchy.build" "$WORK/hierarchy.expected" "$BUILD_BIN/TulvaneHierarchy" "${args[@]}")
  status=$(run_in "$WORK/hierarchy.installed" "$WORK/hierarchy.actual" "$bin/TulvaneHierarchy" "${args[@]}")
  [ "$status" = 0 ] && [ "$status" = "$expected" ] || fail "TulvaneHierarchy ended with $status: $(cat "$WORK/hierarchy.actual"*)"
  same_run hierarchy
  [ "${SANITIZED:-0}" = 1 ] && return
  for file in coffee.edge coffee.nodamat coffee.png; do
    cmp "$WORK/hierarchy.build/$file" "$WORK/hierarchy.installed/$file" ||
      fail "the installed TulvaneHierarchy wrote another $file than the build's"
  done
}

# module_check PYTHONDIR BUILD_BIN: the installed compiled module, imported
# from PYTHONDIR (with PYTHONDIR empty: with no PYTHONPATH at all, as under
# /usr), gives the map the build's Ormisk gives for a small photo. Nothing
# when the build has no module (PYTHON_MODULE=0), nor in a sanitizer build,
# whose module cannot load into an uninstrumented interpreter.
module_check() {
  [ "${PYTHON_MODULE:-0}" = 1 ] && [ "${SANITIZED:-0}" = 0 ] || return 0
  local dir=$1 bin=$2 scratch status=0
  scratch=$(mktemp -d)
  cp "$SOURCE_DIR/tests/install/small_photo.png" "$scratch/"
  (cd "$scratch" && "$bin/Ormisk" --format png --independent small_photo.png </dev/null >/dev/null) ||
    status=1
  local check='
import os, sys
import numpy as np
from PIL import Image
import tulvane
if sys.argv[1] and os.path.dirname(os.path.dirname(os.path.abspath(tulvane.__file__))) != os.path.abspath(sys.argv[1]):
    sys.exit("tulvane comes from " + tulvane.__file__)
photo = np.ascontiguousarray(np.asarray(Image.open(sys.argv[2]).convert("RGB")))
if not np.array_equal(tulvane.boundary_map(photo, channels="rgb"), np.asarray(Image.open(sys.argv[3]))):
    sys.exit("the installed module gives another map than Ormisk")'
  if [ "$status" = 0 ] && [ -n "$dir" ]; then
    PYTHONPATH="$dir" PYTHONDONTWRITEBYTECODE=1 "$PYTHON3" -c "$check" "$dir" \
      "$scratch/small_photo.png" "$scratch/small_photo_pb_map.png" >"$scratch/log" 2>&1 || status=1
  elif [ "$status" = 0 ]; then
    env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 "$PYTHON3" -c "$check" "" \
      "$scratch/small_photo.png" "$scratch/small_photo_pb_map.png" >"$scratch/log" 2>&1 || status=1
  fi
  [ "$status" = 0 ] || { cat "$scratch/log" >&2 2>/dev/null; rm -rf "$scratch"; fail "the installed Python module failed"; }
  rm -rf "$scratch"
}

# label_facts PYTHONDIR LABELFILE: "<width> <height> <nRegions> <label sum>"
# of LABELFILE as the Python readers installed in PYTHONDIR read it.
label_facts() {
  PYTHONPATH="$1" PYTHONDONTWRITEBYTECODE=1 "$PYTHON3" -c '
import os, sys, tulvane_files
if os.path.dirname(os.path.abspath(tulvane_files.__file__)) != os.path.abspath(sys.argv[1]):
    sys.exit("tulvane_files comes from " + tulvane_files.__file__)
m = tulvane_files.read_label_file(sys.argv[2])
print(m.width, m.height, m.nRegions, int(m.labels.sum()))' "$1" "$2"
}
