#!/usr/bin/env bash
# Builds everything and runs the whole suite: a normal build, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build, then ThreadSanitizer over the threaded integration tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Windows toolchain (MinGW-w64, Wine) is installed too unless ZOVRA_WINDOWS=0.
if [ "${ZOVRA_WINDOWS:-1}" = "0" ]; then scripts/setup-deps.sh; else scripts/setup-deps.sh --windows; fi

jobs=$(nproc)
# Integration tests mostly wait on sockets and timers, so run more of them than there are cores.
test_jobs=$(( jobs * 2 > 4 ? jobs * 2 : 4 ))

run_suite() {  # build-dir label-args...
  local dir=$1; shift
  (cd "$dir" && ctest -j"$test_jobs" --output-on-failure --timeout 300 "$@")
}

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
run_suite build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOVRA_SANITIZE=address -DZOVRA_BUILD_BENCH=OFF \
  -DZOVRA_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_suite build-asan

echo "== ThreadSanitizer (threaded tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOVRA_SANITIZE=thread -DZOVRA_BUILD_BENCH=OFF \
  -DZOVRA_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target zovra_integration_tests zovra_unit_tests zovra_gateway_tests zovra-gateway \
  zovra_console_tests zovra_console_unit_tests zovra-console
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_suite build-tsan -L integration

# Builds users make: Release (-O3 finds warnings the other builds do not) and clang, each of the
# whole tree, warning-free. Build only: the suite above already ran the code.
echo "== Release build (warnings are errors)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOVRA_WERROR=ON >/dev/null
cmake --build build-release -j"$jobs"
echo "== clang build (warnings are errors)"
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_WERROR=ON >/dev/null
cmake --build build-clang -j"$jobs"

echo "== Python package, examples and API reference"
scripts/test-python.sh build

# ---- soak: one minute of hostile cameras against every channel (scripts/soak.sh)
echo "== soak (1 minute)"
BUILD_DIR=build scripts/soak.sh --minutes 1 --cleanup-seconds 30 >/dev/null || { tail -n 30 build/soak.log; exit 1; }
tail -n 14 build/soak.log

# ---- Windows: zovra.dll and the suite cross-built with MinGW-w64 and run under Wine, when the
# toolchain is present. One persistent wineserver for the whole run (started by wine-run.sh); the
# fixed-port tests' wineservers end with their own namespaces (wine-run-private-net.sh).
if [ "${ZOVRA_WINDOWS:-1}" != "0" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  echo "== Windows build and test (under Wine)"
  windows_start=$(date +%s)
  scripts/fetch-windows-sources.sh
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DZOVRA_LINUX_LIBRARY="$PWD/build/libzovra.so" -DZOVRA_WERROR=ON >/dev/null
  cmake --build build-win -j"$jobs"
  windows_rc=0
  run_suite build-win || windows_rc=$?
  WINEPREFIX="$PWD/build-win/wine-prefix" wineserver -k 2>/dev/null || true
  echo "== Windows block took $(( $(date +%s) - windows_start )) s"
  [ $windows_rc -eq 0 ] || exit $windows_rc
fi

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== fuzz harnesses (short runs)"
  scripts/fuzz-smoke.sh
fi
echo "== all suites passed"
