#!/usr/bin/env bash
# Builds every libFuzzer harness with clang and runs each briefly (FUZZ_SECONDS, default 15),
# starting from the corpus kept in the tree (fuzz/corpus/NAME, read only here; new inputs go to
# build-fuzz/corpus/NAME), with the harness's dictionary (fuzz/dict/NAME.dict) where its input has
# a syntax.
set -euo pipefail
cd "$(dirname "$0")/.."
ls fuzz/*.cpp >/dev/null 2>&1 || { echo "no fuzz harnesses"; exit 0; }
seconds=${FUZZ_SECONDS:-15}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOVRA_BUILD_FUZZ=ON -DZOVRA_BUILD_TESTS=OFF -DZOVRA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzzers
pids=()
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  mkdir -p "build-fuzz/corpus/$name"
  dict=(); [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  ( build-fuzz/fuzz/"$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "${dict[@]}" \
      "build-fuzz/corpus/$name" $( [ -d "fuzz/corpus/$name" ] && echo "fuzz/corpus/$name" ) >"build-fuzz/$name.log" 2>&1 \
    && echo "fuzz $name: clean for ${seconds}s" \
    || { echo "fuzz $name: FAILED"; tail -n 40 "build-fuzz/$name.log"; exit 1; } ) &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
