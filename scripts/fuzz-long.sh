#!/usr/bin/env bash
# Long local fuzzing runs from the corpus kept in the tree (fuzz/corpus/NAME), with the harness's
# dictionary (fuzz/dict/NAME.dict) where there is one, then a minimising merge back into it, so the
# tree keeps a small corpus that covers what the run found.
#   scripts/fuzz-long.sh [--minutes N] [--jobs J] [--seeds DIR] [NAME...]
#   (defaults: 10 minutes, 3 at a time, all harnesses)
# --seeds DIR adds DIR/NAME (zovra-fuzz-seeds output) to the run and the merge. Inputs kept in the
# tree are cut to 4 KiB (1 KiB for the SPS and NAL splitter, one whole frame for the thermal
# stream), which keeps the corpus small and, measured, every edge.
# Logs, new inputs and crash artifacts stay in build-fuzz/long/.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=10
jobs=3
seeds=
names=()
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    *) names+=("$1"); shift ;;
  esac
done
if [ ${#names[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOVRA_BUILD_FUZZ=ON -DZOVRA_BUILD_TESTS=OFF -DZOVRA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
mkdir -p build-fuzz/long

run_one() {
  local name=$1 work=build-fuzz/long/$1
  rm -rf "$work" "$work.merged"
  mkdir -p "$work" "$work.merged" "fuzz/corpus/$name"
  local status=0 dict=() extra=() max_len=4096
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  [ -n "$seeds" ] && [ -d "$seeds/$name" ] && extra=("$seeds/$name")
  case $name in
    fuzz_sps_nal) max_len=1024 ;;
    fuzz_stream_packets) max_len=98317 ;;  # a whole thermal frame and its leading byte
  esac
  build-fuzz/fuzz/"$name" -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="build-fuzz/long/$name-" "$work" "fuzz/corpus/$name" "${extra[@]}" >"$work.log" 2>&1 || status=$?
  # Minimise: keep only the inputs that add coverage, from the old corpus, the seeds and the new
  # finds (longer inputs are cut to max_len).
  build-fuzz/fuzz/"$name" -merge=1 -max_len=$max_len "$work.merged" "fuzz/corpus/$name" "${extra[@]}" "$work" \
    >"$work.merge.log" 2>&1
  rm -rf "fuzz/corpus/$name" && mv "$work.merged" "fuzz/corpus/$name"
  local execs cov
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work.log" | awk '{print $2}')
  cov=$(grep -o 'cov: [0-9]*' "$work.log" | tail -n 1 | awk '{print $2}')
  local start
  start=$(grep -m1 -o 'INITED cov: [0-9]*' "$work.log" | awk '{print $3}')
  echo "fuzz $name: ${minutes} min, ${execs:-?} execs, cov ${start:-?} at start, ${cov:-?} at end, corpus $(ls "fuzz/corpus/$name" | wc -l) files" \
       "$(du -sk "fuzz/corpus/$name" | cut -f1) KiB, $([ $status -eq 0 ] && echo clean || echo "FAILED (see $work.log)")"
  return $status
}

status=0
pids=()
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || status=1; done
  run_one "$name" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || status=1; done
exit $status
