#!/usr/bin/python3
"""Converts generated PLY files of many layouts with the real conversion
engine and checks the results with the independent reader of ply_reader.py.

    check_conversion.py HEADLESS_CONVERT [--only TEXT] [--keep FOLDER]

--only runs the cases whose name or file stem holds TEXT; --keep leaves the
files in FOLDER for a closer look.

The layouts are in conversion_cases.py; each runs in both byte orders. What a
conversion must give:
- the header byte for byte, but for line 2, which becomes
  "format binary_little_endian 1.0\\n" when it has binary_big_endian at
  columns 8-24 and "format binary_big_endian 1.0\\n" otherwise;
- every value of the body reversed by its own size (list counts by their
  count type, list items by their item type), in header order, and the bytes
  after the last element as they were;
- a well-formed file of the other byte order for the reader, with the input's
  values bit for bit, and converting it again gives the input back;
- a header without a vertex count or without faces: the header only;
- a body that ends early: every whole value converted, the bytes of the value
  that the end cuts copied as they are, and nothing more;
- an ASCII file: copied unchanged;
- the screen lines of each of these.
A last group makes sure the checks do notice a damaged output.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from collections import OrderedDict

try:
    import numpy as np
except ImportError:
    sys.exit("check_conversion: numpy is missing (Debian: apt-get install python3-numpy)")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from conversion_cases import build_cases  # noqa: E402
from ply_reader import PlyError, bits, parse_header, read_ply  # noqa: E402
from ply_writer import body_bytes, header_bytes, slot_at  # noqa: E402

SEED = 20240611
ORDERS = {">": "binary_big_endian", "<": "binary_little_endian"}
OTHER = {">": "<", "<": ">"}
# No legitimate output here comes near this; a runaway one is stopped by it.
OUTPUT_LIMIT = 16 << 20
SCREEN_ROWS = 25


# ---- what the conversion must give -------------------------------------------------

def split_header(data):
    """The header's bytes (up to the line end after end_header) and the rest."""
    length = parse_header(data).length
    return data[:length], data[length:]


def expected_header(header, keep_line_end=False):
    """Line 2 names the other byte order; all else is kept byte for byte.
    The window's engine ends the new line 2 with a bare LF; the streaming
    engine (keep_line_end) keeps the line's own end, CR LF included."""
    first = header.index(b"\n") + 1
    second = header.index(b"\n", first) + 1
    big = header[first + 7:first + 24] == b"binary_big_endian"
    target = "binary_little_endian" if big else "binary_big_endian"
    end = b"\r\n" if keep_line_end and header[second - 2:second] == b"\r\n" else b"\n"
    return header[:first] + f"format {target} 1.0".encode() + end + header[second:]


def number(n):
    return f" {n} " if n >= 0 else f"-{-n} "


def vertex_list_of(element):
    for prop in element.properties:
        if prop.name in ("vertex_indices", "vertex_index"):
            return prop
    return next(p for p in element.properties if p.is_list)


def screen_lines(case, header):
    """The lines that the conversion itself prints, in order, trimmed."""
    lines = []
    in_vertex = False
    for raw in parse_header(header).lines:
        # The window blanks a line's final carriage return and trims spaces
        # (and only spaces) at both ends before it looks at fixed columns.
        text = (raw[:-1] + b" " if raw.endswith(b"\r") else raw).decode("latin-1").strip(" ")
        words = text.split()
        if words[:1] == ["element"]:
            in_vertex = words[1] == "vertex"
        elif in_vertex and text.startswith("property") and text[9:14] == "float":
            # The screen writes a tab as spaces up to the next column of 8.
            lines.append((" vertex SECTION found " + text[15:]).expandtabs(8).rstrip())
    elements = {e.name: e for e in case.elements}
    vertex, face = elements.get("vertex"), elements.get("face")
    if vertex is None or face is None or face.count == 0:
        if vertex is None:
            lines.append("VERTEX NOT FOUND!")
        if face is None or face.count == 0:
            lines.append("FACE NOT FOUND!")
        return lines + ["CAN NOT PROCESS FILE"]
    floats = len(lines)
    lines += [("VERTEX " + number(vertex.count)).rstrip(), ("FACE " + number(face.count)).rstrip(),
              ("VFLOAT " + number(floats)).rstrip()]
    # Faces read before the end of the body; a face cut anywhere is left out
    # (the cases cut only triangles, whose count prints no line either way).
    order = [e.name for e in case.elements]
    read = face.records
    if case.cut:
        cut_at = order.index(case.cut[0])
        if cut_at < order.index("face"):
            read = 0
        elif case.cut[0] == "face":
            read = case.cut[1]
    column = face.columns[face.properties.index(vertex_list_of(face))]
    for record, items in enumerate(column[:read]):
        if len(items) != 3:
            lines.append((" NOT 3 " + number(len(items)) + " " + number(record + 1)).rstrip())
    if case.cut:
        lines.append(f"BODY ENDS EARLY IN {case.cut[0]} RECORD " + number(case.cut[1] + 1).rstrip())
    return lines


def cut_offset(case, slots):
    element, record, prop, item, kept = case.cut
    slot = next(s for s in slots if (s.element, s.record, s.prop, s.item) ==
                (element, record, prop, item))
    assert 0 < kept < slot.size, f"{case.name}: the cut must fall inside a value"
    return slot.start, slot.start + kept


# ---- running the program -----------------------------------------------------------

def _limit_output():
    resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))


def convert(tool, folder, source, target, timeout=60.0):
    """Runs one conversion in the folder with the two short names. Returns
    the problems, the screen rows and the seconds taken."""
    path = os.path.join(folder, target)
    if os.path.exists(path):
        os.remove(path)
    began = time.monotonic()
    try:
        run = subprocess.run([tool, "--screen", "--quick-polls", source, target], cwd=folder,
                             capture_output=True, timeout=timeout, preexec_fn=_limit_output)
    except subprocess.TimeoutExpired:
        return [f"converting {source} did not end within {timeout:g} s"], [], timeout
    seconds = time.monotonic() - began
    problems = []
    if run.returncode < 0:
        problems.append(f"converting {source} was killed by signal {-run.returncode}"
                        + (f" (output over {OUTPUT_LIMIT >> 20} MiB)"
                           if -run.returncode == 25 else ""))
    elif run.returncode != 0:
        problems.append(f"converting {source} exited with {run.returncode}")
    stderr = run.stderr.decode("latin-1").strip()
    if stderr:
        problems.append(f"converting {source} showed boxes: {stderr}")
    if not os.path.exists(path):
        problems.append(f"converting {source} wrote no {target}")
    rows = run.stdout.decode("latin-1").split("\n")[:SCREEN_ROWS]
    return problems, rows, seconds


def conversion_rows(rows, source, target):
    """The non-blank rows that the conversion printed: those after the row
    naming the two files, or all above the end prompt once it scrolled away."""
    content = [row for row in rows[:SCREEN_ROWS - 1] if row.strip()]
    marker = f" {source} > {target}"
    if marker in content:
        return content[content.index(marker) + 1:], True
    return content, False


def check_screen(rows, source, target, expected):
    shown, whole = conversion_rows(rows, source, target)
    if whole and shown == expected:
        return []
    if not whole and len(shown) <= len(expected) and expected[len(expected) - len(shown):] == shown:
        return []
    want = expected if whole else expected[len(expected) - len(shown):]
    at = next((i for i, (a, b) in enumerate(zip(want, shown)) if a != b),
              min(len(want), len(shown)))
    return [f"screen line {at + 1} after '{source} > {target}'"
            + ("" if whole else " (scrolled)")
            + f": expected {want[at] if at < len(want) else 'nothing'!r}, "
            f"got {shown[at] if at < len(shown) else 'nothing'!r}"]


# ---- comparing bytes ---------------------------------------------------------------

def hex_bytes(piece):
    return piece.hex(" ") if piece else "nothing"


def compare_bytes(what, expected, got, header_length, slots):
    """Where got parts from expected: the first differing byte, named by its
    header line or by its element, record and property, with both values; then
    which properties differ and how often."""
    if got == expected:
        return []
    at = next((i for i, (a, b) in enumerate(zip(expected, got)) if a != b),
              min(len(expected), len(got)))
    problems = [f"{what}: {len(got)} bytes, expected {len(expected)}; "
                f"first difference at byte {at}"]
    if at < header_length:
        line = expected.count(b"\n", 0, at)
        want = expected.split(b"\n")[line]
        have = got.split(b"\n")[line] if got.count(b"\n") > line else got[at:at + 40]
        problems.append(f"  header line {line + 1}: expected {want!r}, got {have!r}")
        return problems
    body_at = at - header_length
    slot = slot_at(slots, body_at)
    if slot is None:
        problems.append(f"  after the last element (body byte {body_at}): "
                        f"expected {hex_bytes(expected[at:at + 8])}, "
                        f"got {hex_bytes(got[at:at + 8])}")
        return problems
    start = header_length + slot.start
    end = min(start + slot.size, max(len(expected), len(got)))
    problems.append(f"  {slot.describe()}, bytes {start}-{end - 1}: "
                    f"expected {hex_bytes(expected[start:end])}, got {hex_bytes(got[start:end])}")
    # Which values differ, by property: a wrong swap of one type shows as one
    # line here even when it shifts nothing.
    groups = OrderedDict()
    for s in slots:
        lo, hi = header_length + s.start, header_length + s.start + s.size
        if hi > len(expected):
            break
        key = (s.element, s.prop, "count" if s.item == -1 else "value")
        total, bad, first = groups.get(key, (0, 0, None))
        wrong = expected[lo:hi] != got[lo:hi]
        groups[key] = (total + 1, bad + wrong, first if first or not wrong else s)
    for (element, prop, kind), (total, bad, first) in groups.items():
        if bad:
            problems.append(f"  {element}.{prop} {'list counts' if kind == 'count' else 'values'}: "
                            f"{bad} of {total} differ, first in record {first.record + 1}")
    if len(problems) > 10:
        problems[10:] = [f"  ... and {len(problems) - 10} more properties"]
    return problems


# ---- reading values back ------------------------------------------------------------

def first_difference(a, b):
    if a.shape != b.shape:
        return f"{a.size} values against {b.size}"
    at = int(np.flatnonzero(a != b)[0])
    return f"first at {at}: {int(a[at]):#x} against {int(b[at]):#x}"


def compare_values(expected, actual):
    """Differences between two reads of the same element layout, per property."""
    problems = []
    for element, columns in expected.items():
        for name, want in columns.items():
            got = actual[element][name]
            where = f"{element}.{name}"
            if hasattr(want, "counts"):
                if not np.array_equal(want.counts, got.counts):
                    problems.append(f"{where} list sizes differ, "
                                    + first_difference(want.counts, got.counts))
                    continue
                want, got = want.items, got.items
            if not np.array_equal(bits(want), bits(got)):
                problems.append(f"{where} differs, " + first_difference(bits(want), bits(got)))
    return problems


def check_generated(data, elements, allow_trailing=False):
    """The reader must see exactly what was written, or its verdicts are worthless."""
    try:
        ply = read_ply(data, allow_trailing)
    except PlyError as error:
        return [f"reader: cannot read the generated file: {error}"]
    problems = []
    for element in elements:
        for prop, column in zip(element.properties, element.columns):
            got = ply.data[element.name][prop.name]
            if prop.is_list:
                same = (np.array_equal(got.counts, [len(row) for row in column]) and
                        np.array_equal(bits(got.items).astype(np.uint64),
                                       np.array([i for row in column for i in row], np.uint64)))
            else:
                same = np.array_equal(bits(got).astype(np.uint64), np.array(column, np.uint64))
            if not same:
                problems.append(f"reader: {element.name}.{prop.name} is not what was written")
    return problems


def check_converted(source_path, output_path, allow_trailing=False):
    """What the reader must find in the output of one conversion."""
    source = read_ply(source_path, allow_trailing)
    try:
        output = read_ply(output_path, allow_trailing)
    except PlyError as error:
        return [f"reader: output is not a readable PLY file: {error}"]
    problems = []
    want_order = OTHER[source.header.byte_order]
    if output.header.byte_order != want_order:
        problems.append(f"reader: output format is {output.header.format}, "
                        f"not {ORDERS[want_order]}")
    # The window's engine ends the new line with a bare LF, the streaming
    # engine with the line's own end.
    format_line = f"format {ORDERS[want_order]} 1.0".encode()
    own_end = format_line + b"\r" if source.header.lines[1].endswith(b"\r") else format_line
    if output.header.lines[1] not in (format_line, own_end):
        problems.append(f"reader: output format line is {output.header.lines[1]!r}")
    if output.header.lines[:1] + output.header.lines[2:] != \
            source.header.lines[:1] + source.header.lines[2:]:
        problems.append("reader: output header lines other than the format line differ")
        return problems
    return problems + ["reader: " + p for p in compare_values(source.data, output.data)]


# ---- one case in one byte order ----------------------------------------------------

def file_names(case, order):
    stem = case.stem + ("b" if order == ">" else "l")
    return stem + ".ply", stem + "1.ply", stem + "2.ply"


def read_file(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def write_file(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def check_ascii(tool, folder, case, order):
    source, once, _ = file_names(case, order)
    write_file(folder, source, case.text)
    problems, rows, _ = convert(tool, folder, source, once)
    problems += compare_bytes(once, case.text, read_file(folder, once), len(case.text), [])
    shown, _ = conversion_rows(rows, source, once)
    if "ASCII FILE COPIED UNCHANGED" not in shown:
        problems.append(f"screen: no line 'ASCII FILE COPIED UNCHANGED' after '{source} > {once}'"
                        f" (shown: {shown})")
    return problems


def check_case(tool, folder, case, order):
    if case.kind == "ascii":
        return check_ascii(tool, folder, case, order)
    source, once, twice = file_names(case, order)
    header = header_bytes(case.elements, order, ["made for the byte order check"],
                          case.line_end, edit=case.header_edit)
    body, slots = body_bytes(case.elements, order)
    other_body, _ = body_bytes(case.elements, OTHER[order])
    data = header + body + case.trailing
    out_header = expected_header(header)

    if case.kind == "short":
        value_start, end = cut_offset(case, slots)
        data = header + body[:end]
        expected = out_header + other_body[:value_start] + body[value_start:end]
    else:
        problems = check_generated(data, case.elements, bool(case.trailing))
        if problems:
            return problems
        expected = out_header if case.kind == "refused" else out_header + other_body + case.trailing
    write_file(folder, source, data)

    problems = []
    run_problems, rows, _ = convert(tool, folder, source, once, case.timeout)
    problems += run_problems
    output = read_file(folder, once)
    problems += compare_bytes(once, expected, output, len(out_header), slots)
    if case.kind == "short" and len(output) > len(data) + len(out_header) - len(header):
        problems.append(f"{once}: {len(output)} bytes, longer than the header and the "
                        f"{len(data) - len(header)} body bytes of the input")
    if rows:
        problems += check_screen(rows, source, once, screen_lines(case, header))
    if case.kind != "binary" or run_problems:
        return problems

    problems += check_converted(os.path.join(folder, source), os.path.join(folder, once),
                                bool(case.trailing))
    # Converting back gives the input, less a CR that ended its line 2.
    run_problems, _, _ = convert(tool, folder, once, twice)
    problems += run_problems
    back = expected_header(out_header) + body + case.trailing
    back_problems = compare_bytes(twice, back, read_file(folder, twice), len(out_header), slots)
    if output != expected:
        back_problems = back_problems[:1]   # the details would repeat those above
    return problems + [f"converting back: {p}" for p in back_problems]


# ---- the checks themselves ---------------------------------------------------------

def check_damage_is_noticed(folder, source, converted, slots):
    """Damaged copies of a good output must each be reported, by the reader
    and by the byte comparison."""
    with open(converted, "rb") as f:
        good = f.read()
    ply = read_ply(good)
    body = ply.header.length
    last_size = int(ply.data["face"]["vertex_indices"].counts[-1])
    last_face = len(good) - 1 - 4 * last_size   # count byte of the last face
    damage = [
        ("one vertex value left unreversed",
         good[:body + 4] + good[body + 4:body + 8][::-1] + good[body + 8:]),
        ("a face index item reversed", good[:-4] + good[-4:][::-1]),
        ("the last byte missing", good[:-1]),
        ("one byte too many", good + b"\0"),
        ("a face count changed", good[:last_face] + bytes([last_size ^ 7]) + good[last_face + 1:]),
        ("format line not rewritten", good.replace(b"binary_little_endian", b"binary_big_endian", 1)
         if b"binary_little_endian" in good[:body]
         else good.replace(b"binary_big_endian", b"binary_little_endian", 1)),
    ]
    missed = []
    for what, data in damage:
        path = os.path.join(folder, "damaged.ply")
        with open(path, "wb") as f:
            f.write(data)
        if not check_converted(source, path):
            missed.append(f"the reader did not notice: {what}")
        if not compare_bytes("damaged", good, data, body, slots):
            missed.append(f"the byte comparison did not notice: {what}")
    return missed


def report(label, problems):
    print(f"{'FAIL' if problems else 'ok  '} {label}", flush=True)
    for problem in problems:
        print(f"       {problem}")


def main():
    args = sys.argv[1:]
    options = {}
    while len(args) >= 2 and args[-2] in ("--only", "--keep"):
        options[args[-2]] = args[-1]
        args = args[:-2]
    if len(args) != 1:
        sys.exit("usage: check_conversion.py HEADLESS_CONVERT [--only TEXT] [--keep FOLDER]")
    tool = os.path.abspath(args[0])
    only = options.get("--only", "")
    cases = [c for c in build_cases(SEED) if only in c.name or only in c.stem]
    keep = options.get("--keep")
    folder = os.path.abspath(keep) if keep else tempfile.mkdtemp(prefix="plyswap-reader-")
    os.makedirs(folder, exist_ok=True)
    failures = passes = 0
    passed = set()
    try:
        for case in cases:
            for order in case.orders:
                source = file_names(case, order)[0]
                problems = check_case(tool, folder, case, order)
                failures += bool(problems)
                passes += not problems
                if not problems:
                    passed.add(source)
                layout = "ascii" if case.kind == "ascii" else ORDERS[order]
                report(f"{case.name}, {layout} ({source})", problems)
        quads = next((c for c in cases if c.stem == "quads"), None)
        # Damage is made to a good output only.
        if quads and "quadsb.ply" in passed:
            slots = body_bytes(quads.elements, "<")[1]
            missed = check_damage_is_noticed(folder, os.path.join(folder, "quadsb.ply"),
                                             os.path.join(folder, "quadsb1.ply"), slots)
            failures += bool(missed)
            passes += not missed
            report("damaged outputs are reported", missed)
    finally:
        if not keep:
            shutil.rmtree(folder)
    print(f"{passes} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
