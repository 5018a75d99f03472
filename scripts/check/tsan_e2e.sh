#!/usr/bin/env bash
# Builds the program and the end-to-end tests with ThreadSanitizer and runs
# the runs that keep all three threads of the program busy: a typical run,
# Pause and keys typed ahead while the conversion runs, and the close button
# while the body is converted; then the window's block reader beside its
# program thread, the library's writer thread under many
# conversions at once, plyswap-batch converting files side by side, and the
# ASCII codecs spread over threads (every ASCII table, whole files of scan
# size, errors in a later part). A
# race report ends the program with exit code 66, which fails the test that
# ran it, as does any report on its output.
# Usage: scripts/check/tsan_e2e.sh [extra test-runner arguments]
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/setup.sh

build=${PLYSWAP_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLYSWAP_WERROR=ON \
  -DPLYSWAP_SANITIZE=thread
cmake --build "$build" -j "${PLYSWAP_JOBS:-$(nproc)}" --target plyswap e2e_tests library_tests \
  plyswap-batch unit_tests

# The tests start the copy of the program built in this folder; it and the
# test runner take these options from the environment.
options="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
# The system's OpenGL and X libraries are not instrumented: reports from
# inside them alone are suppressed, never reports in this program's code.
suppressions=tests/e2e/tsan.supp
if [ -f "$suppressions" ]; then
  options="$options suppressions=$PWD/$suppressions"
fi
export TSAN_OPTIONS="$options"

# The library's writer thread, with many conversions at once and a failing
# write carried back to the converting thread.
"$build/tests/library/library_tests" \
  --gtest_filter='Concurrency.*:Failures.WriterErrorsComeBackToTheCaller'

# The window's blocks read ahead of its program thread: the channel rules
# while a read is in flight, and a failed block write made again by the
# steps while the next block is being read.
"$build/tests/unit_tests" \
  --gtest_filter='FileChannel/BlockReads.*:FileSizeLimitAtScale.*:LayoutConversion.*'

# The ASCII codecs with their parts on threads.
"$build/tests/unit_tests" --gtest_filter='AsciiReader.*:AsciiWriter.*:AsciiRoundTrip.*:AsciiSideBySide.*'

# plyswap-batch converting files side by side: lines told in order, a file
# read after another writes it, a stop among many files. Debian's own
# interpreter, which has numpy, comes before any other python3 on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -B tests/batch/batch_tests.py "$build/src/batch/plyswap-batch" \
  -k ManyFiles -k one_failed -k Stops

runs=(
  ProgramTest.ConvertsTheTypedFileAndEndsOnAKey
  Keyboard.PauseHoldsTheConversionAndKeysTypedAheadDoNotEndThePrompt
  WaysOut.CloseDuringTheBodyKeepsWhatWasConvertedSoFar
  WithoutGlx.TheProgramEndsWithCodeOneAndShowsNoWindow
)
filter=$(IFS=:; echo "${runs[*]}")
"$build/tests/e2e/e2e_tests" --gtest_filter="$filter" "$@"
