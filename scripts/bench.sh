#!/usr/bin/env bash
# Builds and runs the conversion benchmark: plyswap's engine against cp on
# meshes of about 100 MB and 1 GB (generated once into the data folder).
# Usage: scripts/bench.sh [DATA_FOLDER] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build=${PLYSWAP_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLYSWAP_BUILD_APP=OFF -DBUILD_TESTING=OFF
cmake --build "$build" -j "$(nproc)" --target conversion_bench
"$build/bench/conversion_bench" "${1:-$build/bench-data}" "${2:-5}"
