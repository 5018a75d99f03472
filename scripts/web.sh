#!/usr/bin/env bash
# Builds the page (scripts/wasm.sh) and serves it at http://localhost:8080/
# (another port with PLYSWAP_WEB_PORT) with Python's http.server until
# Ctrl+C; every response carries the page's Content-Security-Policy.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${PLYSWAP_WASM_DIR:-build-wasm}
port=${PLYSWAP_WEB_PORT:-8080}

bash scripts/wasm.sh "$out"
echo "web.sh: open http://localhost:$port/ in a browser; Ctrl+C stops the server"
exec python3 -B web/serve.py "$out/site" "$port"
