#!/usr/bin/env bash
# Times the window against the headless run of the same engine on one big
# file: a release build of the program and of the end-to-end tests, whose
# disabled measurement runs RUNS times in a private X server, each time one
# headless conversion and then the same file typed into the window. Prints
# each pair and the medians. The default input is the benchmark's coloured
# mesh (scripts/bench/bench.sh generates it).
# Usage: scripts/bench/window_bench.sh [INPUT] [RUNS]   (RUNS: default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."

input=${1:-build-bench/bench-data/mesh-3f-rgb-be.ply}
runs=${2:-5}
if [ ! -f "$input" ]; then
  echo "window_bench: $input: no such file (scripts/bench/bench.sh makes the default one)" >&2
  exit 2
fi

bash scripts/setup.sh
build=${PLYSWAP_BUILD_DIR:-build-window-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target plyswap headless_convert e2e_tests

PLYSWAP_SPEED_INPUT=$(realpath "$input") "$build/tests/e2e/e2e_tests" \
  --gtest_also_run_disabled_tests --gtest_repeat="$runs" \
  --gtest_filter='ProgramTest.DISABLED_WindowConvertsAsFastAsTheHeadlessRun' |
  tee /dev/stderr | awk '
    # n starts as a number: an unset variable used as a subscript is "".
    BEGIN { n = 0 }
    /^window [0-9.]+ s  headless [0-9.]+ s$/ { w[n] = $2; h[n] = $5; n++ }
    function median(a, count,   i, j, t) {
      for (i = 0; i < count; i++) for (j = i + 1; j < count; j++)
        if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return count % 2 ? a[int(count / 2)] : (a[count / 2 - 1] + a[count / 2]) / 2
    }
    END {
      if (n == 0) { print "window_bench: no measurement" > "/dev/stderr"; exit 1 }
      mw = median(w, n); mh = median(h, n)
      printf "\nruns %d  window median %.3f s  headless median %.3f s  window/headless %.2f\n", n, mw, mh, mw / mh
    }'
