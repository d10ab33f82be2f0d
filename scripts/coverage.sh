#!/usr/bin/env bash
# Line and branch coverage of the library by the test suite: builds build-coverage with gcc's
# --coverage, runs the whole suite there, then prints coverage per source file and per folder of
# src/ (gcovr). Nothing is gated on the figures.
#   scripts/coverage.sh [ctest arguments...]      e.g. -L unit
set -euo pipefail
cd "$(dirname "$0")/.."
command -v gcovr >/dev/null || { echo "coverage.sh needs gcovr (Debian package gcovr)"; exit 1; }
dir=build-coverage
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOVRA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic" -DCMAKE_C_FLAGS="--coverage -fprofile-update=atomic" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
jobs=${JOBS:-$(nproc)}
cmake --build "$dir" -j"$jobs"
find "$dir" -name '*.gcda' -delete

(cd "$dir" && ctest -j$((jobs * 2)) --timeout 300 "$@" >ctest.log 2>&1) || {
  echo "some tests failed (coverage is still reported; see $dir/ctest.log)"; grep -E "Failed|\*\*\*" "$dir/ctest.log" | head -20; }

# Throw branches (bad_alloc paths of the standard library) and unreachable ones are left out:
# they are not branches of our code. Counters are updated atomically (the library is threaded), so
# a parse error left is a gcov quirk rather than a race; it is skipped.
common=(-r . --object-directory "$dir" --filter "$PWD/src/" --gcov-ignore-parse-errors --exclude-throw-branches --exclude-unreachable-branches)
gcovr "${common[@]}" --json-summary "$dir/coverage.json" --txt "$dir/coverage-lines.txt" \
  --html-details "$dir/coverage.html" -j"$jobs"
echo "== line coverage per file"
cat "$dir/coverage-lines.txt"
echo "== branch coverage per file"
gcovr "${common[@]}" --branches --txt -j"$jobs" | tee "$dir/coverage-branches.txt"
echo "== per folder"
python3 - "$dir/coverage.json" <<'PY'
import json, sys, collections
data = json.load(open(sys.argv[1]))
folders = collections.OrderedDict()
for f in sorted(data["files"], key=lambda f: f["filename"]):
    folder = f["filename"].rsplit("/", 1)[0]
    t = folders.setdefault(folder, [0, 0, 0, 0])
    t[0] += f["line_covered"]; t[1] += f["line_total"]
    t[2] += f["branch_covered"]; t[3] += f["branch_total"]
pct = lambda a, b: 100.0 * a / b if b else 100.0
print(f"{'folder':<22} {'lines':>15} {'%':>6} {'branches':>15} {'%':>6}")
for folder, (lc, lt, bc, bt) in folders.items():
    print(f"{folder:<22} {lc:>7}/{lt:<7} {pct(lc, lt):6.1f} {bc:>7}/{bt:<7} {pct(bc, bt):6.1f}")
print(f"{'total':<22} {data['line_covered']:>7}/{data['line_total']:<7} {data['line_percent']:6.1f} "
      f"{data['branch_covered']:>7}/{data['branch_total']:<7} {data['branch_percent']:6.1f}")
PY
echo "(details: $dir/coverage.html)"
