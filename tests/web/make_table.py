#!/usr/bin/python3
"""Writes the files the browser and module tests convert, and what the
command line makes of each:

    make_table.py PLYSWAP_BATCH FOLDER

FOLDER/in/ gets every layout of the independent reader's table (in both byte
orders; bodies cut short as the table cuts them; its ASCII files) and a few
files the command line refuses. Each is converted by PLYSWAP_BATCH to every
target into FOLDER/<target>/, and FOLDER/table.json lists, per file and
target, the output's path or the message plyswap-batch printed after
"plyswap-batch: NAME: ".
"""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "reader"))
from check_conversion import cut_offset  # noqa: E402
from conversion_cases import build_cases  # noqa: E402
from ply_writer import body_bytes, header_bytes  # noqa: E402

SEED = 20240611
TARGETS = ["flip", "little", "big", "ascii", "binary"]

# Files the command line refuses, each for its own reason.
REFUSED = {
    "notply.ply": b"plx\nformat binary_big_endian 1.0\nend_header\n",
    "badtype.ply": b"ply\nformat binary_big_endian 1.0\nelement vertex 1\n"
                   b"property quad x\nend_header\n\x00\x00\x00\x00",
    "noend.ply": b"ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\n",
    "badtext.ply": b"ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nend_header\n"
                   b"1.5\nabc\n",
    "empty.ply": b"",
}


def table_files():
    """(name, bytes) of every file of the table."""
    for case in build_cases(SEED):
        for order in case.orders:
            name = case.stem + ("b" if order == ">" else "l") + ".ply"
            if case.kind == "ascii":
                yield name, case.text
                continue
            header = header_bytes(case.elements, order, ["made for the browser check"],
                                  case.line_end, edit=case.header_edit)
            body, slots = body_bytes(case.elements, order)
            if case.kind == "short":
                _, end = cut_offset(case, slots)
                yield name, header + body[:end]
            else:
                yield name, header + body + case.trailing
    yield from REFUSED.items()


def convert(batch, source, target, output):
    command = [batch] + ([] if target == "flip" else ["--to", target]) + [source, output]
    done = subprocess.run(command, capture_output=True, timeout=300)
    if done.returncode == 0:
        return {"output": output}
    prefix = f"plyswap-batch: {source}: "
    message = done.stderr.decode("utf-8", "replace").strip()
    if not message.startswith(prefix):
        sys.exit(f"make_table: unexpected words from {' '.join(command)}: {message}")
    return {"error": message[len(prefix):]}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    batch, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(os.path.join(folder, "in"), exist_ok=True)
    for target in TARGETS:
        os.makedirs(os.path.join(folder, target), exist_ok=True)
    table = []
    for name, data in table_files():
        source = os.path.join(folder, "in", name)
        with open(source, "wb") as f:
            f.write(data)
        row = {"name": name, "input": source, "size": len(data), "targets": {}}
        for target in TARGETS:
            row["targets"][target] = convert(batch, source, target,
                                             os.path.join(folder, target, name))
        table.append(row)
    with open(os.path.join(folder, "table.json"), "w") as f:
        json.dump(table, f, indent=1)
    errors = sum("error" in r for row in table for r in row["targets"].values())
    print(f"make_table: {len(table)} files, {errors} conversions refused")


if __name__ == "__main__":
    main()
