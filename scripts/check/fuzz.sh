#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays the inputs kept under
# fuzz/regressions, then fuzzes each target for a fixed time on a copy of its
# seed corpus. Exits non-zero on any finding: a failed replay, a crash, a
# broken property, a leak or a time-out.
#
#   PLYSWAP_FUZZ_SECONDS   seconds of fuzzing per target (default 60; the stream
#                          and ASCII targets take at most 30 of them)
#   PLYSWAP_FUZZ_TARGETS   targets to run (default: conversion numbers line_input text_ops
#                          stream ascii_reader ascii_round_trip)
#   PLYSWAP_FUZZ_BUILD_DIR build folder (default: build-fuzz)
#   PLYSWAP_FUZZ_JOBS      parallel compile jobs (default: 2)
#   PLYSWAP_FUZZ_SEED      the fuzzer's random seed (default: a new one each run);
#                          with a fixed seed a run repeats the same inputs
#
# Findings are written to <build folder>/fuzz-findings/<target>-*; keep each
# one under fuzz/regressions/<target>/ once it is understood.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${PLYSWAP_FUZZ_SECONDS:-60}
targets=${PLYSWAP_FUZZ_TARGETS:-"conversion numbers line_input text_ops stream ascii_reader ascii_round_trip"}
build=${PLYSWAP_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${PLYSWAP_FUZZ_JOBS:-2}
seed=${PLYSWAP_FUZZ_SEED:-0}

# clang and its libFuzzer runtime besides the usual packages.
bash scripts/setup.sh clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-O1" -DPLYSWAP_WERROR=ON -DPLYSWAP_BUILD_APP=OFF -DPLYSWAP_BUILD_E2E=OFF \
  -DBUILD_TESTING=OFF -DPLYSWAP_BUILD_FUZZ=ON >/dev/null
for target in $targets; do
  cmake --build "$build" -j "$jobs" --target "fuzz_$target"
done

findings="$build/fuzz-findings"
mkdir -p "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=()

# Every kept input must now pass.
for target in $targets; do
  [ -d "fuzz/regressions/$target" ] || continue
  for input in "fuzz/regressions/$target"/*; do
    [ -f "$input" ] || continue
    if "$build/fuzz/fuzz_$target" -timeout=60 "$input" \
        >"$findings/replay.log" 2>&1; then
      echo "replay $target $(basename "$input"): passed"
    else
      echo "replay $target $(basename "$input"): FAILED"
      grep -E "PROPERTY BROKEN|ERROR:|SUMMARY" "$findings/replay.log" | head -5 || true
      failed+=("replay $target/$(basename "$input")")
    fi
  done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in $targets; do
  mkdir -p "$work/$target"
  cp -r "fuzz/corpus/$target/." "$work/$target/"
  log="$findings/$target.log"
  target_seconds=$seconds
  case $target in
    # The streaming engine's state is small and the codecs reach their depth
    # quickly; the cap keeps the CI run short.
    stream | ascii_*) target_seconds=$((seconds < 30 ? seconds : 30)) ;;
  esac
  echo "fuzzing $target for $target_seconds s"
  status=0
  "$build/fuzz/fuzz_$target" -seed="$seed" -max_total_time="$target_seconds" -max_len=4096 -timeout=25 \
    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$work/$target" >"$log" 2>&1 || status=$?
  # The last progress line carries the coverage; the stats follow it.
  grep -E "^#[0-9]+[[:space:]].*cov:" "$log" | tail -1 || true
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)" "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "$target: FINDING (exit $status), see $log"
    grep -E "PROPERTY BROKEN|ERROR:|SUMMARY|Test unit written" "$log" | head -8 || true
    failed+=("fuzz $target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing failed: ${failed[*]}"
  exit 1
fi
echo "Fuzzing passed: $targets"
