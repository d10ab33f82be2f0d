#!/usr/bin/env bash
# The ABI check itself: relinks the library's objects of BUILD_DIR in a temporary folder, as they
# are and with deliberate changes, and runs scripts/abi-check.sh on each against the tree's record.
#
#   tests/packages/abi-check-test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:?usage: abi-check-test.sh BUILD_DIR}")
objects=$build/CMakeFiles/zovra_obj.dir
[ -d "$objects" ] || { echo "abi-check-test: no library objects in $build" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cxx=${CXX:-c++}
cxxflags=(-std=gnu++20 -O2 -g -fPIC -fvisibility=hidden -DZOVRA_BUILDING_LIBRARY -I"$root/src")
failures=0

# link NAME SONAME MAP [replaced-object new-object] [extra-object...]
link() {
  local name=$1 soname=$2 map=$3; shift 3
  local replace="" with=""
  if [ $# -ge 2 ] && [ "$1" != "-" ]; then replace=$1 with=$2; fi
  [ $# -ge 2 ] && shift 2
  mkdir -p "$tmp/$name"
  local objs=()
  while IFS= read -r o; do
    # An object left in an incremental build by a source since moved or removed is not part of the library.
    [ -f "$root/$(dirname "${o#"$objects"/}")/$(basename "$o" .o)" ] || continue
    if [ -n "$replace" ] && [ "$(basename "$o")" = "$replace" ]; then objs+=("$with"); else objs+=("$o"); fi
  done < <(find "$objects" -name '*.o' | sort)
  "$cxx" -shared -o "$tmp/$name/$soname" -Wl,-soname,"$soname" -Wl,--exclude-libs,ALL \
    ${map:+-Wl,--version-script="$map"} "${objs[@]}" "$@"
  echo "$tmp/$name/$soname"
}

# expect PASS|FAIL TEXT LIBRARY: the check's verdict, and TEXT in what it says.
expect() {
  local want=$1 text=$2 lib=$3 rc=0
  "$root/scripts/abi-check.sh" "$lib" > "$tmp/out" 2>&1 || rc=$?
  [ -z "${ZOVRA_ABI_TEST_VERBOSE:-}" ] || cat "$tmp/out"
  local got=PASS
  [ $rc -eq 0 ] || got=FAIL
  if [ "$got" = "$want" ] && grep -q -- "$text" "$tmp/out"; then
    echo "ok: $want ($text): $(basename "$(dirname "$lib")")"
  else
    echo "FAILED: wanted $want with '$text' for $(basename "$(dirname "$lib")"), got $got:"; cat "$tmp/out"
    failures=$((failures + 1))
  fi
}

map=$root/cmake/zovra.map
# One export hidden: removed from the interface.
printf 'ZOVRA_1 {\n  global: ZOVRA_*;\n  local: ZOVRA_PTZSelZoomIn; *;\n};\n' > "$tmp/drop.map"
# No version node.
printf '{\n  global: ZOVRA_*;\n  local: *;\n};\n' > "$tmp/nonode.map"
# A structure of the interface grows: ExportsPtz.cpp compiled against a changed copy of the header,
# which its debug information names as the tree's header.
mkdir -p "$tmp/include"
sed -e 's/int32_t x1, y1, x2, y2;/int32_t x1, y1, x2, y2, z;/' -e '/sizeof(ZOVRA_PtzRect) == 16/d' \
  "$root/include/zovra.h" > "$tmp/include/zovra.h"
cmp -s "$root/include/zovra.h" "$tmp/include/zovra.h" && { echo "abi-check-test: the header change did not apply" >&2; exit 1; }
"$cxx" "${cxxflags[@]}" -I"$tmp/include" -ffile-prefix-map="$tmp/include=$root/include" \
  -c "$root/src/api/ExportsPtz.cpp" -o "$tmp/ExportsPtz.cpp.o"
# A new export.
printf 'extern "C" __attribute__((visibility("default"))) int ZOVRA_TestAddition(int x) { return x + 1; }\n' > "$tmp/add.cpp"
"$cxx" "${cxxflags[@]}" -c "$tmp/add.cpp" -o "$tmp/add.o"

expect PASS "matches the recorded ABI" "$(link same libzovra.so.1 "$map")"
expect FAIL "INCOMPATIBLE" "$(link dropped libzovra.so.1 "$tmp/drop.map")"
expect FAIL "INCOMPATIBLE" "$(link struct libzovra.so.1 "$map" ExportsPtz.cpp.o "$tmp/ExportsPtz.cpp.o")"
expect PASS "new SONAME" "$(link struct-soname libzovra.so.2 "$map" ExportsPtz.cpp.o "$tmp/ExportsPtz.cpp.o")"
expect PASS "compatible additions" "$(link added libzovra.so.1 "$map" - - "$tmp/add.o")"
expect FAIL "without a ZOVRA_ name and version node" "$(link nonode libzovra.so.1 "$tmp/nonode.map")"

[ $failures -eq 0 ] || { echo "abi-check-test: $failures case(s) failed" >&2; exit 1; }
echo "abi-check-test: passed"
