#!/usr/bin/python3
"""Serves the page's folder on this machine alone, every response with the
page's Content-Security-Policy, until stopped.

    serve.py FOLDER [PORT]

PORT 0 takes any free port. Prints "serving http://localhost:PORT/" once
it listens, and each request on standard error.
"""

import functools
import http.server
import sys

# The page's own files and nothing else: scripts, styles, the worker and the
# engine come from here, and no connection goes anywhere.
POLICY = ("default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'; "
          "connect-src 'self'; style-src 'self'; img-src 'self' data: blob:; base-uri 'none'; "
          "form-action 'none'; frame-ancestors 'none'")


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".mjs": "text/javascript",
                      ".js": "text/javascript", ".css": "text/css"}

    def end_headers(self):
        self.send_header("Content-Security-Policy", POLICY)
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    port = int(sys.argv[2]) if len(sys.argv) == 3 else 8080
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                             functools.partial(Handler, directory=folder))
    print(f"serving http://localhost:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
