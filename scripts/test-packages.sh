#!/usr/bin/env bash
# The packages block of the test command: the ABI check and a test of it, the Debian packages with
# lintian, a second build in another folder that must give the same bytes, the install on a clean
# Debian 12 root and its purge, and (with MinGW-w64 and Wine) the Windows archive.
#
#   scripts/test-packages.sh [BUILD_DIR]      BUILD_DIR: a build with debug information (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
start=$(date +%s)
lap() { echo "   ($(( $(date +%s) - start )) s so far)"; }

echo "== ABI of libzovra.so.1"
cmake --build "$build" --target zovra > /dev/null
scripts/abi-check.sh "$build/libzovra.so.1"
tests/packages/abi-check-test.sh "$build"
lap

windows=0
if [ "${ZOVRA_WINDOWS:-1}" != "0" ] && command -v x86_64-w64-mingw32-g++-posix > /dev/null && command -v wine > /dev/null; then
  windows=1
fi
echo "== Debian packages and lintian"
if [ $windows -eq 1 ]; then scripts/package.sh --out build-packages --windows; else scripts/package.sh --out build-packages; fi
lap

echo "== reproducible: the same packages from another folder"
scripts/package.sh --no-lintian --out build-packages-again/elsewhere > /dev/null
differ=0
for deb in build-packages/*.deb; do
  if cmp -s "$deb" "build-packages-again/elsewhere/$(basename "$deb")"; then
    echo "same bytes: $(basename "$deb")"
  else
    echo "DIFFERENT: $(basename "$deb")" >&2
    differ=1
  fi
done
[ $differ -eq 0 ] || exit 1
rm -rf build-packages-again
lap

echo "== installed on a clean Debian 12, used and purged"
if [ "$(id -u)" -eq 0 ]; then
  tests/packages/clean-root.sh build-packages
else
  echo "skipped: the clean root needs root"
fi
lap

if [ $windows -eq 1 ]; then
  echo "== Windows archive under Wine"
  tests/packages/windows-archive-test.sh build-packages/zovra-*-win64.zip
  lap
fi
echo "== packages block took $(( $(date +%s) - start )) s"
