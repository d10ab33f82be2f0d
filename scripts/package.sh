#!/usr/bin/env bash
# Builds zovra's Debian packages into OUT (default build-packages/) and checks them with lintian:
# libzovra1, libzovra-dev, zovra-tools, zovra-gateway, python3-zovra, and zovra-console once the
# console is in the tree. With --windows it also builds OUT/zovra-VERSION-win64.zip.
#
#   scripts/package.sh [--out DIR] [--windows] [--no-lintian]
#
# The packages are built with dpkg-buildpackage from debian/ in a copy of the tree (tracked and
# untracked files, nothing ignored), so two builds of one commit in different folders give the same
# bytes: SOURCE_DATE_EPOCH is the commit's time and the build folder is mapped away.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=$root/build-packages
windows=0
lintian=1
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --windows) windows=1; shift ;;
    --no-lintian) lintian=0; shift ;;
    *) echo "usage: scripts/package.sh [--out DIR] [--windows] [--no-lintian]" >&2; exit 2 ;;
  esac
done

version=$(sed -n 's/^project(zovra VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
# The Python package states the version too; it must be the same.
for f in python/pyproject.toml python/zovra/__init__.py; do
  [ -f "$f" ] || continue
  v=$(sed -n 's/^\(__version__\|version\) = "\(.*\)"/\2/p' "$f" | head -n 1)
  if [ -n "$v" ] && [ "$v" != "$version" ]; then
    echo "package.sh: $f says $v, CMakeLists.txt $version" >&2; exit 1
  fi
done
grep -q "^## $version\b" CHANGELOG.md || { echo "package.sh: CHANGELOG.md has no '## $version' entry" >&2; exit 1; }
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

# OUT is emptied first: only a folder that this script made (its marker inside) or an empty one.
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/.zovra-packages" ]; then
  echo "package.sh: $out is not empty and not a packages folder; choose another --out" >&2; exit 1
fi
rm -rf "$out"
src=$out/src/zovra-$version
mkdir -p "$src"
touch "$out/.zovra-packages"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"
done | tar -c --null -T - | tar -x -C "$src"

# The Debian changelog is made from the one version number and the commit's date.
{
  echo "zovra ($version) bookworm; urgency=medium"
  echo
  echo "  * Release $version (CHANGELOG.md lists the changes)."
  echo
  echo " -- zovra developers <dev@zovra.example>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} > "$src/debian/changelog"

profiles=()
[ -f "$src/tools/console/CMakeLists.txt" ] || profiles=(-Ppkg.zovra.noconsole)

jobs=$(nproc)
export DEB_BUILD_OPTIONS="parallel=$jobs nocheck"
# ccache keeps the compiler's arguments as they are (no CCACHE_BASEDIR: its relative paths would
# change the debug information), so a cached build gives the same bytes as an uncached one.
if command -v ccache >/dev/null; then
  unset CCACHE_BASEDIR
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
(cd "$src" && dpkg-buildpackage -b -us -uc "${profiles[@]}") > "$out/dpkg-buildpackage.log" 2>&1 ||
  { tail -n 40 "$out/dpkg-buildpackage.log" >&2; echo "package.sh: dpkg-buildpackage failed ($out/dpkg-buildpackage.log)" >&2; exit 1; }
mv "$out"/src/*.deb "$out"/
rm -f "$out"/src/*.buildinfo "$out"/src/*.changes
ls -1 "$out"/*.deb

if [ $lintian -eq 1 ]; then
  echo "== lintian"
  # Errors and warnings fail the build; each override in debian/*.lintian-overrides says why.
  lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$out"/*.deb
  echo "lintian: clean"
fi

if [ $windows -eq 1 ]; then
  scripts/package-windows.sh --out "$out"
fi
