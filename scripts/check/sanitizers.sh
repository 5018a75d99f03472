#!/usr/bin/env bash
# Builds and runs the unit tests and the library's tests with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup.sh

# Optimised lightly: the checks stay as sharp, and the tests that push
# megabytes through the byte-by-byte header pass run several times faster.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLYSWAP_WERROR=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DPLYSWAP_SANITIZE=address,undefined -DPLYSWAP_BUILD_APP=OFF
cmake --build build-asan -j "$(nproc)" --target unit_tests library_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -L 'unit|library'
