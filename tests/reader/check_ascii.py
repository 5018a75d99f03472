#!/usr/bin/python3
"""Converts the layouts of conversion_cases.py to ASCII and back with the
streaming engine and checks the results with the independent reader.

    check_ascii.py STREAM_CONVERT [--only TEXT] [--keep FOLDER]

STREAM_CONVERT is the tool that runs one file through the streaming engine
(stream_convert TARGET INPUT OUTPUT). For every well-formed binary layout,
in both byte orders:
- to ASCII: the header byte for byte but for line 2, "format ascii 1.0" and
  the line's own end;
  the body read back by the reader holds the input's values bit for bit,
  each NaN as the one NaN the text "nan" reads as (a payload has no text);
  one line per record; bytes after the last element left out and counted;
- back to the input's order: the input byte for byte, NaNs as above and
  nothing after the last element;
- to the other order and back to ASCII: the same text.
"""

import os
import shutil
import subprocess
import sys
import tempfile

try:
    import numpy as np  # noqa: F401
except ImportError:
    sys.exit("check_ascii: numpy is missing (Debian: apt-get install python3-numpy)")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_conversion import compare_bytes, compare_values  # noqa: E402
from conversion_cases import FLOATS, build_cases  # noqa: E402
from ply_reader import PlyError, read_ply  # noqa: E402
from ply_writer import Element, body_bytes, header_bytes, type_size  # noqa: E402

SEED = 20240611
OTHER = {">": "<", "<": ">"}
TARGETS = {">": "big", "<": "little"}
# The one NaN of each size that the text "nan" reads as.
QUIET_NAN = {4: 0x7FC00000, 8: 0x7FF8000000000000}


def is_nan(pattern, size):
    exponent = ((1 << 8) - 1) << 23 if size == 4 else ((1 << 11) - 1) << 52
    fraction = (1 << 23) - 1 if size == 4 else (1 << 52) - 1
    return pattern & exponent == exponent and pattern & fraction != 0


def without_nan_payloads(elements):
    """The elements with every NaN made the quiet NaN of its size."""
    def fix(value, type_name):
        size = type_size(type_name)
        return QUIET_NAN[size] if type_name in FLOATS and is_nan(value, size) else value

    result = []
    for element in elements:
        columns = []
        for prop, column in zip(element.properties, element.columns):
            if prop.is_list:
                columns.append([[fix(v, prop.type_name) for v in row] for row in column])
            else:
                columns.append([fix(v, prop.type_name) for v in column])
        result.append(Element(element.name, element.properties, columns, element.declared))
    return result


def with_format(header, name):
    """The header with line 2 replaced by "format NAME 1.0" and the line's
    own end (CR LF stays CR LF)."""
    first = header.index(b"\n") + 1
    second = header.index(b"\n", first) + 1
    end = b"\r\n" if header[second - 2:second] == b"\r\n" else b"\n"
    return header[:first] + f"format {name} 1.0".encode() + end + header[second:]


def run(tool, target, folder, source, output):
    """Converts source into output; returns the problems and the bytes left out."""
    path = os.path.join(folder, output)
    if os.path.exists(path):
        os.remove(path)
    done = subprocess.run([tool, target, os.path.join(folder, source), path],
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        return [f"{source} to {target}: exit {done.returncode}, "
                f"{done.stderr.decode('latin-1').strip()}"], 0
    return [], int(done.stdout.decode().strip() or 0)


def read(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def check_case(tool, folder, case, order):
    stem = case.stem + ("b" if order == ">" else "l")
    source, text_name, back_name, other_name, again_name = (
        stem + ".ply", stem + "a.ply", stem + "r.ply", stem + "o.ply", stem + "t.ply")
    header = header_bytes(case.elements, order, ["made for the ASCII check"], case.line_end,
                          edit=case.header_edit)
    body, slots = body_bytes(case.elements, order)
    with open(os.path.join(folder, source), "wb") as f:
        f.write(header + body + case.trailing)
    plain = without_nan_payloads(case.elements)
    plain_body, _ = body_bytes(plain, order)
    other_body, _ = body_bytes(plain, OTHER[order])

    problems, dropped = run(tool, "ascii", folder, source, text_name)
    if problems:
        return problems
    if dropped != len(case.trailing):
        problems.append(f"{text_name}: {dropped} bytes left out, not {len(case.trailing)}")
    text = read(folder, text_name)
    text_header = with_format(header, "ascii")
    if not text.startswith(text_header):
        problems.append(f"{text_name}: the header is not the input's with line 2 'format ascii'")
    try:
        ply = read_ply(text)
        problems += [f"{text_name}: {p}" for p in
                     compare_values(read_ply(header + plain_body).data, ply.data)]
    except PlyError as error:
        problems.append(f"{text_name}: the reader cannot read it: {error}")
    lines = text[len(text_header):].count(b"\n")
    records = sum(e.records for e in case.elements if e.properties)
    if lines != records:
        problems.append(f"{text_name}: {lines} body lines for {records} records")

    back_header = with_format(header, ("binary_big_endian" if order == ">"
                                       else "binary_little_endian"))
    other_header = with_format(header, ("binary_little_endian" if order == ">"
                                        else "binary_big_endian"))
    for target_order, name, want_header, want_body in (
            (order, back_name, back_header, plain_body),
            (OTHER[order], other_name, other_header, other_body)):
        run_problems, _ = run(tool, TARGETS[target_order], folder, text_name, name)
        problems += run_problems
        if not run_problems:
            problems += compare_bytes(name, want_header + want_body, read(folder, name),
                                      len(want_header), slots)
    run_problems, _ = run(tool, "ascii", folder, other_name, again_name)
    problems += run_problems
    if not run_problems and read(folder, again_name) != text:
        problems.append(f"{again_name}: the text through the other order is not the same text")
    return problems


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    tool = os.path.abspath(args[0])
    only = args[args.index("--only") + 1] if "--only" in args else None
    keep = args[args.index("--keep") + 1] if "--keep" in args else None
    folder = keep or tempfile.mkdtemp(prefix="plyswap-ascii-")
    os.makedirs(folder, exist_ok=True)
    failures = 0
    checked = 0
    try:
        for case in build_cases(SEED):
            # Only whole, well-formed bodies have a text form; what the window
            # refuses (no faces, no vertex count) the engine converts.
            if case.kind not in ("binary", "refused"):
                continue
            if only and only not in case.name and only not in case.stem:
                continue
            for order in case.orders:
                problems = check_case(tool, folder, case, order)
                checked += 1
                label = f"{case.name} ({'big' if order == '>' else 'little'}-endian)"
                if problems:
                    failures += 1
                    print(f"FAIL {label}")
                    for problem in problems[:8]:
                        print(f"     {problem}")
                else:
                    print(f"ok   {label}")
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)
    print(f"{checked - failures} of {checked} layouts passed")
    return 1 if failures or not checked else 0


if __name__ == "__main__":
    sys.exit(main())
