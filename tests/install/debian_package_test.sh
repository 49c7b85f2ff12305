#!/usr/bin/env bash
# The Debian package: made with cpack as `make package` makes it, its fields
# and file list read with dpkg-deb, its Depends checked against the shared
# libraries the programs link, then installed with dpkg into a throw-away root
# (whose package database is a copy of this machine's, so its dependencies are
# checked for real) and run from there.
#
# Environment: BUILD_DIR, BUILD_BIN, CPACK, VERSION, LIBDIR, PYTHON3, PROGRAMS,
# SANITIZED.
set -euo pipefail
. "$(dirname "$0")/installed_tree.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$CPACK" -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$WORK/cpack.log")"
deb=$WORK/package/ormisk-tulvane_${VERSION}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb: $(ls "$WORK/package")"

[ "$(dpkg-deb -f "$deb" Package)" = ormisk-tulvane ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $VERSION"

read -r -a programs <<<"$PROGRAMS"
mapfile -t files < <(expected_files "$LIBDIR" lib/python3/dist-packages "${programs[@]}")
dpkg-deb -c "$deb" | awk '{print $6}' >"$WORK/contents"
for file in "${files[@]}"; do
  grep -qx "./usr/$file" "$WORK/contents" || fail "the package lacks /usr/$file"
done
# The licence where Debian's tools look for it, in their machine-readable format.
grep -qx ./usr/share/doc/ormisk-tulvane/copyright "$WORK/contents" || fail "the package lacks its copyright file"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ormisk-tulvane/copyright >"$WORK/copyright"
grep -q '^Format: .*copyright-format/1.0/' "$WORK/copyright" && grep -qx 'License: BSD-3-Clause' "$WORK/copyright" ||
  fail "the copyright file is not in Debian's machine-readable format with the BSD-3-Clause licence"
outside=$(awk '$0 != "./" && $0 !~ /^\.\/usr\//' "$WORK/contents")
[ -z "$outside" ] || fail "the package holds files outside /usr: $outside"

# Installed with dpkg into a throw-away root, without forcing anything.
root=$WORK/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --log=/dev/null -i "$deb" >"$WORK/dpkg.log" 2>&1 ||
  fail "dpkg -i into a throw-away root failed: $(grep -v 'files list file' "$WORK/dpkg.log")"
[ "$(dpkg-query --root="$root" -W -f='${Status}' ormisk-tulvane)" = "install ok installed" ] ||
  fail "the package is not installed in the throw-away root"

# Every shared library a program needs comes from a package the .deb depends on.
# (With /usr merged a library has two paths; dpkg knows one of them.)
depends=$(dpkg-deb -f "$deb" Depends)
mapfile -t wanted < <(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/:.*//; s/ //g' | grep .)
needed=()
for program in "${programs[@]}"; do
  binary=$root/usr/bin/$program
  libraries=$(ldd "$binary")
  for soname in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
    # (The dynamic loader, which position-independent code may name, is listed by its path.)
    path=$(echo "$libraries" | awk -v s="$soname" '$1 == s {print $3} $1 ~ ("/" s "$") {print $1}')
    [ -n "$path" ] || fail "$program: $soname is not found on this machine"
    needed+=("$program $soname $path")
  done
done
mapfile -t paths < <(printf '%s\n' "${needed[@]}" | awk '{print $3; p = $3; sub("^/usr", "", p); print p; print "/usr" p}' | sort -u)
dpkg -S "${paths[@]}" >"$WORK/owners" 2>/dev/null || true
for entry in "${needed[@]}"; do
  read -r program soname path <<<"$entry"
  owner=$(awk -v p="$path" '{q = p; sub("^/usr", "", q); f = $NF}
    f == q || f == "/usr" q {sub(/:.*/, ""); print; exit}' "$WORK/owners")
  [ -n "$owner" ] || fail "$program: no package owns $path"
  [[ " ${wanted[*]} " == *" $owner "* ]] ||
    fail "$program links $soname of $owner, which is not among the Depends: $depends"
done

check_programs "$root/usr/bin" "$root/usr/share/ormisk-tulvane"
label=$root/usr/share/ormisk-tulvane/samples/segmentations/labels/coffee/coffee_5.label
label_facts "$root/usr/lib/python3/dist-packages" "$label" >/dev/null ||
  fail "the packaged Python readers do not read the packaged sample"
module_check "$root/usr/lib/python3/dist-packages" "$root/usr/bin"
echo "Debian package $(basename "$deb"): fields, files, Depends, dpkg install and its programs all work"
