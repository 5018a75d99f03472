#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit tests and the end-to-end
# tests, which start their own X server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${PLYSWAP_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYSWAP_WERROR=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
