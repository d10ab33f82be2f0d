#!/usr/bin/env bash
# The main job: builds zovra-cli and runs its demo against the built-in simulated camera.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target zovra-cli
exec build/zovra-cli demo "$@"
