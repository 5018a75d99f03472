#!/usr/bin/env bash
# Sets up, builds and starts plyswap. Typed file names are resolved in the
# program's own folder, where a sample mesh (cube.ply) is placed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${PLYSWAP_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target plyswap

if [ -z "${DISPLAY:-}" ]; then
  echo "plyswap needs an X display: no DISPLAY is set, so there is no screen to open its window on." >&2
  echo "Run it from a desktop session (or under an X server such as Xvfb with DISPLAY set)." >&2
  exit 1
fi
exec "$build/plyswap" "$@"
