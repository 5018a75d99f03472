#!/usr/bin/env bash
# The page in headless Chromium beside native plyswap-batch on the same
# files in the same run: a 1 GB big-endian mesh to little-endian and to
# ASCII (medians of RUNS interleaved runs), and the tab's memory growth
# while a 2 GB input streams to a file. The inputs (about 3 GB) are written
# once into the data folder and reused. Prints rows for the README.
# Usage: scripts/bench/web_bench.sh [DATA_FOLDER] [RUNS]
# PLYSWAP_WEB_BENCH_MB and PLYSWAP_WEB_BENCH_MEMORY_MB change the sizes
# (1024 and 2048).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup.sh
build=${PLYSWAP_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLYSWAP_BUILD_APP=OFF \
  -DPLYSWAP_BUILD_E2E=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target plyswap-batch
bash scripts/wasm.sh
data=${1:-$build/bench-data}
mkdir -p "$data"
node bench/web/web_bench.mjs "$build/src/batch/plyswap-batch" build-wasm/site "$data" \
  "${PLYSWAP_WEB_BENCH_MB:-1024}" "${PLYSWAP_WEB_BENCH_MEMORY_MB:-2048}" "${2:-3}"
