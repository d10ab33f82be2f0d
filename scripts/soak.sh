#!/usr/bin/env bash
# Soak: the library against several simulated cameras behind a hostile network (mid-packet
# closes, slow drips, oversized lengths, garbage, stalls, refused logins) with every channel
# opened, used and closed at random, and the library cleaned up and initialised again now and
# then. Prints resident memory, descriptors and threads over time, the callbacks delivered and
# the longest Stop, Logout and Cleanup; fails when one of them takes 3 s or more, when Cleanup
# leaves a descriptor or thread behind, or when memory grows.
#   scripts/soak.sh --minutes N [--cameras N] [--threads-per-channel N] [--seed N] ...
# BUILD_DIR (default build) is configured and built first; the log goes to BUILD_DIR/soak.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target zovra-soak
# The cameras serve ports below 1024: an ordinary user gets them in a namespace of its own.
scripts/with-low-ports.sh "$build"/zovra-soak "$@" 2>&1 | tee "$build/soak.log"
exit "${PIPESTATUS[0]}"
