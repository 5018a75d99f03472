#!/usr/bin/env bash
# Builds the engine as WebAssembly with emscripten (Debian: emscripten,
# libfmt-dev, libfast-float-dev) and assembles what uses it:
#   OUT/package  the JavaScript module (npm package layout) with the engine
#   OUT/site     the page, the module inside it
# OUT is build-wasm unless given. A second run rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-${PLYSWAP_WASM_DIR:-build-wasm}}

if ! command -v emcmake >/dev/null; then
  echo "wasm.sh: emscripten is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi
# emscripten's own tools need Debian's node packages (acorn), which a node
# from elsewhere does not look for.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
# emscripten's cache: Debian's prebuilt one where this user may write it,
# else a copy in the user's cache folder; never inside the repository.
if [ -z "${EM_CACHE:-}" ] && [ ! -w /usr/share/emscripten/cache ]; then
  export EM_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/plyswap-emscripten
  if [ ! -d "$EM_CACHE" ]; then
    mkdir -p "$(dirname "$EM_CACHE")"
    cp -r /usr/share/emscripten/cache "$EM_CACHE"
  fi
fi

if [ ! -f "$out/engine/build.ninja" ]; then
  emcmake cmake -S web/engine -B "$out/engine" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$out/engine"

# The module and the page, copied whole so that nothing stale stays.
rm -rf "$out/package" "$out/site"
mkdir -p "$out/package" "$out/site"
cp web/js/package.json web/js/plyswap.js web/js/plyswap.d.ts "$out/package/"
cp "$out/engine/plyswap_engine.mjs" "$out/engine/plyswap_engine.wasm" "$out/package/"
cp web/page/* "$out/site/"
cp -r "$out/package" "$out/site/plyswap"
echo "wasm.sh: the module in $out/package, the page in $out/site"
