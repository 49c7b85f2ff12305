#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, then the installed tree used as
# a user would: its programs, an outside project built against it with CMake
# and with pkg-config, and its Python readers.
#
# Environment: BUILD_DIR, SOURCE_DIR, BUILD_BIN (the build's programs), CMAKE,
# LIBDIR, PYTHON_VERSION, PYTHON3, PROGRAMS (the installed programs),
# OTHER_TARGETS (every imported target of the packages),
# EXTRA_FLAGS (compiler and linker flags of the outside project: the
# sanitizers of a sanitizer build), SANITIZED (1 in a sanitizer build).
set -euo pipefail
. "$(dirname "$0")/installed_tree.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
prefix=$WORK/prefix

"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$WORK/install.log" 2>&1 ||
  fail "cmake --install failed: $(cat "$WORK/install.log")"

# Outside /usr and /usr/local the readers go where ~/.local's user site has them.
pythondir=lib/python$PYTHON_VERSION/site-packages
read -r -a programs <<<"$PROGRAMS"
mapfile -t files < <(expected_files "$LIBDIR" "$pythondir" "${programs[@]}")
check_files "$prefix" "${files[@]}"

check_programs "$prefix/bin" "$prefix/share/ormisk-tulvane"

# Another project links the installed libraries: with CMake (two lines) and
# with pkg-config. Both programs read a label file as the Python readers do and
# write the map the build's Ormisk wrote.
label=$prefix/share/ormisk-tulvane/samples/segmentations/labels/coffee/coffee_5.label
label_facts "$prefix/$pythondir" "$label" >"$WORK/facts.python" || fail "the installed Python readers failed"
module_check "$prefix/$pythondir" "$BUILD_BIN"
# The installed tool finds its reader with no PYTHONPATH.
env -u PYTHONPATH PYTHONDONTWRITEBYTECODE=1 "$PYTHON3" \
  "$prefix/share/ormisk-tulvane/tools/level_picture.py" "$label" "$WORK/level.png" <&- >"$WORK/level.log" 2>&1 ||
  fail "the installed level_picture.py failed: $(cat "$WORK/level.log")"
[ "$(head -c 8 "$WORK/level.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the installed level_picture.py wrote no PNG picture"

"$CMAKE" -S "$SOURCE_DIR/tests/install/outside_project" -B "$WORK/outside" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DOTHER_TARGETS="$OTHER_TARGETS" \
  -DCMAKE_CXX_FLAGS="$EXTRA_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$EXTRA_FLAGS" >"$WORK/outside.log" 2>&1 ||
  fail "the outside project does not configure: $(cat "$WORK/outside.log")"
grep -qx "Tulvane_DIR:PATH=$prefix/$LIBDIR/cmake/Tulvane" "$WORK/outside/CMakeCache.txt" ||
  fail "the outside project found another Tulvane: $(grep Tulvane_DIR "$WORK/outside/CMakeCache.txt")"
"$CMAKE" --build "$WORK/outside" >>"$WORK/outside.log" 2>&1 ||
  fail "the outside project does not build: $(cat "$WORK/outside.log")"

export PKG_CONFIG_PATH=$prefix/$LIBDIR/pkgconfig
flags=$(pkg-config --cflags --libs tulvane) || fail "pkg-config --cflags --libs tulvane failed"
case " $flags " in
  *" -I$prefix/$LIBDIR/pkgconfig/"*|*" -I$prefix/include/ormisk-tulvane "*) ;;
  *) fail "pkg-config names no include folder of the prefix: $flags" ;;
esac
# shellcheck disable=SC2086  # the flags are words
c++ -std=c++17 $EXTRA_FLAGS -o "$WORK/outside-pc" "$SOURCE_DIR/tests/install/outside_project/main.cpp" $flags \
  >"$WORK/pc.log" 2>&1 || fail "the program does not build with pkg-config's flags: $(cat "$WORK/pc.log")"

# Every installed header stands alone (it includes only installed headers),
# and the libraries' private parts are not installed.
include=$prefix/include/ormisk-tulvane
for private in formats/images/image_codec_parts.hpp formats/images/codec_module.hpp \
  ormisk/contrast_kernel.hpp ormisk/row_bands.hpp tulvane/segment/region_graph.hpp; do
  [ ! -e "$include/$private" ] || fail "the private header $private is installed"
done
cvflags=$(pkg-config --cflags opencv4) || fail "pkg-config --cflags opencv4 failed"
(cd "$include" && find . -name '*.hpp' | sed 's|^\./||' | sort) >"$WORK/headers"
[ -s "$WORK/headers" ] || fail "no header is installed"
# shellcheck disable=SC2016  # expanded by the inner shell
xargs -P 8 -I{} sh -c 'printf "#include \"%s\"\n" "$1" |
    c++ -std=c++17 -fsyntax-only -x c++ - -I"$2" $3 >"$4/header.$$.log" 2>&1 ||
    { echo "installed header $1 does not compile alone:"; cat "$4/header.$$.log"; exit 255; }' \
  _ {} "$include" "$cvflags" "$WORK" <"$WORK/headers" >"$WORK/headers.log" 2>&1 ||
  fail "$(head -n 20 "$WORK/headers.log")"

for outside in "$WORK/outside/outside" "$WORK/outside/outside_others" "$WORK/outside-pc"; do
  mkdir -p "$WORK/run"
  rm -f "$WORK/run/map.jpg"
  "$outside" "$label" "$PHOTO" "$WORK/run/map.jpg" <&- >"$WORK/facts.cpp" ||
    fail "$outside failed: $(cat "$WORK/facts.cpp")"
  cmp -s "$WORK/facts.python" "$WORK/facts.cpp" ||
    fail "$outside read $(cat "$WORK/facts.cpp") where the Python readers read $(cat "$WORK/facts.python")"
  cmp "$WORK/ormisk.build/photo_pb_map.jpg" "$WORK/run/map.jpg" ||
    fail "$outside wrote another map than Ormisk"
done
echo "installed tree in a temporary prefix: files, programs, CMake and pkg-config packages, Python readers all work"
