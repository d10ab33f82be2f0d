#!/usr/bin/env bash
# Builds the Python package's platform wheels, each carrying the library next to the package:
#   scripts/build-wheels.sh [BUILD [BUILD_WIN [OUT]]]   (defaults: build, build-win, BUILD/wheels)
# the Linux x86-64 wheel from BUILD/libzovra.so.1 and, when BUILD_WIN/zovra.dll exists, the
# Windows x64 wheel. Debian's build frontend runs without build isolation: isolation would fetch
# setuptools and wheel from a package index, and the installed ones are used instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
build_win=${2:-build-win}
out=${3:-$build/wheels}
mkdir -p "$out"
out=$(cd "$out" && pwd)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

wheel() {  # LIBRARY NAME
  rm -rf "$stage/src"
  mkdir -p "$stage/src"
  cp python/pyproject.toml python/setup.py python/README.md "$stage/src/"
  cp -r python/zovra "$stage/src/zovra"
  find "$stage/src" -name __pycache__ -prune -exec rm -rf {} +
  cp "$1" "$stage/src/zovra/$2"
  # Debug information stays in the build tree.
  case "$2" in
    libzovra.so.1) strip --strip-debug "$stage/src/zovra/$2" ;;
    zovra.dll) if command -v x86_64-w64-mingw32-strip >/dev/null; then
                 x86_64-w64-mingw32-strip --strip-debug "$stage/src/zovra/$2"
               fi ;;
  esac
  /usr/bin/python3 -m build --wheel --no-isolation --outdir "$out" "$stage/src" > "$stage/build.log" 2>&1 ||
    { cat "$stage/build.log" >&2; exit 1; }
}

[ -f "$build/libzovra.so.1" ] || { echo "$build/libzovra.so.1 not built" >&2; exit 1; }
wheel "$(readlink -f "$build/libzovra.so.1")" libzovra.so.1
if [ -f "$build_win/zovra.dll" ]; then
  wheel "$build_win/zovra.dll" zovra.dll
fi
ls "$out"
