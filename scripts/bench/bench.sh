#!/usr/bin/env bash
# Builds and runs the conversion benchmark: both front ends of plyswap
# against cp and against the machine's floor (bench/floor_copy, a plain
# read, word swap and write on two threads) on files of about 1 GB (float
# meshes with and without a colour in both byte orders, a point cloud of
# doubles, in place, an unchanged copy, one core, the colour mesh to ASCII
# and back) and on sets of 1,000 files of about 50 KB and 2 MB. The inputs
# (about 7 GB) are generated once into the data folder and reused; the
# outputs are removed as it goes. It prints a table that can be pasted into
# the README, and exits non-zero if any result is wrong.
# Usage: scripts/bench/bench.sh [DATA_FOLDER] [RUNS]   (RUNS: medians of, default 5)
# PLYSWAP_BENCH_ROWS=TEXT measures only the rows whose name contains TEXT:
# PLYSWAP_BENCH_ROWS=ascii scripts/bench/bench.sh gives the ASCII rows alone (short
# decimals and a full-precision scan, both ways, all cores and one core),
# generating only their inputs. PLYSWAP_BENCH_ROWS=mesh-3f-be gives the rows
# to read against the floor (the window's engine, plyswap-batch, the library,
# in place, and the three on one core) in a few minutes with 5 runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup.sh
build=${PLYSWAP_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLYSWAP_BUILD_APP=OFF \
  -DPLYSWAP_BUILD_E2E=OFF -DBUILD_TESTING=OFF
cmake --build "$build" -j "$(nproc)" --target conversion_bench
"$build/bench/conversion_bench" "${1:-$build/bench-data}" "${2:-5}"
