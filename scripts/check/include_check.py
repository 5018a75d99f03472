#!/usr/bin/env python3
"""Check that every project include runs the way the design says.

The engine (src/engine) is used by every face and uses none; inside it the
layers build upward (ply, memory and the system calls at the bottom, the pump
at the top); the window's parts use the engine but nothing uses them except
the window's own program and its headless run; the library, plyswap-batch,
the Python module and the WebAssembly binding use the engine or the public
API only. An
include that names a file that does not exist fails too, so that a stale
path after a move is caught here rather than by a confusing build error.

Usage: include_check.py [TOP]   (TOP: the repository's top folder; default:
the folder above this script). Exit status 1 on any fault, with one line
each.
"""
import os
import re
import sys

# Which folders a folder's files may include from, besides its own. A folder
# is named as its include paths start ("engine/stream"); the first matching
# row (longest prefix) of a file's folder holds.
ALLOWED = {
    "src/engine/memory": [],
    "src/engine/system": [],
    "src/engine/ply": [],
    "src/engine/swap": ["engine/ply"],
    "src/engine/stream": ["engine/ply", "engine/swap"],
    "src/engine/pump": ["engine/memory", "engine/ply", "engine/stream", "engine/system"],
    "src/paths": [],
    "src/library": ["engine", "version"],
    # plyswap-batch converts through the public library; from the engine it
    # takes only the header-only count of the processors it may run on.
    "src/batch": ["batch", "paths", "version", "engine/pump/processors_allowed.h"],
    "src/window/errors": [],
    "src/window/text": ["window/errors"],
    "src/window/console": ["window/errors", "window/text"],
    "src/window/files": ["window/errors", "window/text", "engine/memory", "engine/system"],
    "src/window/conversion": ["window/console", "window/errors", "window/files", "window/text",
                              "engine"],
    "src/window/host": ["window", "engine", "paths", "version"],
    "tools/headless": ["window", "engine"],
    "tools": ["headless", "window", "engine", "version"],
    "python/src": [],
    "web/engine": ["engine"],
}

# Where include paths are looked up, in order.
INCLUDE_ROOTS = ["src", "tools", "include"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def folder_row(path):
    best = None
    for folder in ALLOWED:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def own_prefix(folder):
    """The include prefix of a folder's own files ("src/engine/ply" -> "engine/ply")."""
    for root in ("src/", "tools/"):
        if folder.startswith(root):
            return folder[len(root):]
    return None


def resolves(top, source, target):
    if os.path.isfile(os.path.join(top, os.path.dirname(source), target)):
        return True
    if target == "version/plyswap_version.h":  # generated at configure time
        return os.path.isfile(os.path.join(top, "src/version/plyswap_version.h.in"))
    return any(os.path.isfile(os.path.join(top, root, target)) for root in INCLUDE_ROOTS)


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    faults = []
    checked = 0
    for folder in sorted({f.split("/")[0] for f in ALLOWED}):
        for root, _, files in os.walk(os.path.join(top, folder)):
            for name in files:
                if not name.endswith((".h", ".hpp", ".cpp", ".c")):
                    continue
                path = os.path.relpath(os.path.join(root, name), top)
                row = folder_row(path)
                if row is None:
                    faults.append("%s: its folder has no row in the include table" % path)
                    continue
                own = own_prefix(row)
                allowed = ALLOWED[row] + ([own] if own else [])
                with open(os.path.join(top, path), encoding="utf-8") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        checked += 1
                        target = match.group(1)
                        if not resolves(top, path, target):
                            faults.append("%s:%d: \"%s\" names no file" % (path, number, target))
                        elif "/" in target and not any(
                                target == a or target.startswith(a + "/") for a in allowed):
                            faults.append("%s:%d: \"%s\" runs against the design (allowed: %s)"
                                          % (path, number, target, ", ".join(allowed) or "none"))
    for fault in faults:
        print(fault)
    print("%d includes checked, %d faults" % (checked, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
