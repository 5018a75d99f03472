#!/usr/bin/python3
"""Converts generated binary PLY meshes with the real conversion engine and
checks the results with the independent reader of ply_reader.py.

    check_conversion.py HEADLESS_CONVERT

For every mesh, in both byte orders: the reader must read back exactly the
values that were generated; the converted file must be a well-formed PLY file
of the other byte order whose header lines are otherwise those of the input,
whose vertex values and face lists are the input's bit for bit, with nothing
missing and nothing after the last element; and converting the converted file
gives back the input byte for byte. A last group makes sure the checks do
notice a damaged output.
"""

import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    sys.exit("check_conversion: numpy is missing (Debian: apt-get install python3-numpy)")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ply_reader import PlyError, bits, read_ply  # noqa: E402

VERTICES = 3000
FACES = 4000
SEED = 20240611

# 4-byte patterns that a careless copy through a float would change or that
# look the same at both ends: quiet and signalling NaNs with payloads, both
# infinities, both zeros, the smallest subnormal, the largest finite value, 1.0
# and a palindrome.
SPECIAL_FLOATS = [
    0x7FC00000, 0xFFC00000, 0x7F800001, 0xFFBFFFFF, 0x7FA5A5A5,
    0x7F800000, 0xFF800000, 0x80000000, 0x00000000, 0x00000001,
    0x7F7FFFFF, 0x3F800000, 0x12344321,
]
# Index patterns: the largest values of both signednesses, the sign bit,
# a value past single-precision exactness, and indices with zero bytes.
SPECIAL_INDICES = [0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x01000001, 0x00000100, 0x00FF0000]

XYZ = ["x", "y", "z"]
XYZ_NORMALS = XYZ + ["nx", "ny", "nz"]

# name, vertex property type, vertex property names, list count type,
# list item type, share of faces that are quads
MESHES = [
    ("points3", "float", XYZ, "uchar", "int", 0.0),
    ("normals6", "float32", XYZ_NORMALS, "uint8", "uint32", 0.0),
    ("quads", "float", XYZ, "uchar", "uint", 0.05),
]

ORDERS = {">": "binary_big_endian", "<": "binary_little_endian"}
OTHER = {">": "<", "<": ">"}


def make_mesh(rng, order, vertex_type, names, count_type, index_type, quad_share):
    """Returns the file bytes and the values written: a (vertices, properties)
    array of float bit patterns, the face sizes and all face indices."""
    vertex_bits = rng.integers(0, 2**32, size=(VERTICES, len(names)), dtype=np.uint64)
    vertex_bits = vertex_bits.astype(np.uint32)
    specials = np.array(SPECIAL_FLOATS, dtype=np.uint32)
    vertex_bits.reshape(-1)[:len(specials)] = specials
    vertex_bits[-1, :] = specials[:len(names)]

    sizes = np.where(rng.random(FACES) < quad_share, 4, 3)
    indices = rng.integers(0, VERTICES, size=int(sizes.sum()), dtype=np.uint64)
    wild = rng.random(indices.size) < 0.02
    indices[wild] = rng.integers(0, 2**32, size=int(wild.sum()), dtype=np.uint64)
    indices = indices.astype(np.uint32)
    indices[:len(SPECIAL_INDICES)] = SPECIAL_INDICES

    lines = [
        "ply",
        f"format {ORDERS[order]} 1.0",
        "comment random values, fixed seed",
        "obj_info generated for the byte order check",
        f"element vertex {VERTICES}",
        *[f"property {vertex_type} {name}" for name in names],
        f"element face {FACES}",
        f"property list {count_type} {index_type} vertex_indices",
        "end_header",
    ]
    body = [vertex_bits.astype(order + "u4").tobytes()]
    start = 0
    for size in sizes:
        body.append(bytes([size]))
        body.append(indices[start:start + size].astype(order + "u4").tobytes())
        start += size
    data = ("\n".join(lines) + "\n").encode("ascii") + b"".join(body)
    return data, vertex_bits, sizes, indices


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


def check_generated(path, vertex_bits, names, sizes, indices):
    """The reader must see exactly what was written, or its verdicts are worthless."""
    ply = read_ply(path)
    vertex = ply.data["vertex"]
    problems = [f"reader: vertex.{name} is not what was written"
                for i, name in enumerate(names)
                if not np.array_equal(bits(vertex[name]), vertex_bits[:, i])]
    faces = ply.data["face"]["vertex_indices"]
    if not (np.array_equal(faces.counts, sizes) and np.array_equal(bits(faces.items), indices)):
        problems.append("reader: the face lists are not what was written")
    return problems


def check_converted(source_path, output_path):
    """Everything the output of one conversion must satisfy."""
    source = read_ply(source_path)
    try:
        output = read_ply(output_path)
    except PlyError as error:
        return [f"output is not a readable PLY file: {error}"]
    problems = []
    want_order = OTHER[source.header.byte_order]
    if output.header.byte_order != want_order:
        problems.append(f"output format is {output.header.format}, not {ORDERS[want_order]}")
    if output.header.lines[1] != f"format {ORDERS[want_order]} 1.0".encode():
        problems.append(f"output format line is {output.header.lines[1]!r}")
    if output.header.lines[:1] + output.header.lines[2:] != \
            source.header.lines[:1] + source.header.lines[2:]:
        problems.append("output header lines other than the format line differ from the input's")
        return problems
    return problems + compare_values(source.data, output.data)


def convert(tool, source, target):
    run = subprocess.run([tool, "--quick-polls", source, target],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0 or run.stderr:
        return [f"converting {os.path.basename(source)} exited with {run.returncode}: "
                f"{run.stderr.strip()}"]
    return []


def check_mesh(tool, folder, rng, mesh, order):
    name, vertex_type, names, count_type, index_type, quad_share = mesh
    data, vertex_bits, sizes, indices = make_mesh(rng, order, vertex_type, names,
                                                  count_type, index_type, quad_share)
    stem = os.path.join(folder, f"{name}_{'be' if order == '>' else 'le'}")
    source, once, twice = stem + ".ply", stem + "_1.ply", stem + "_2.ply"
    with open(source, "wb") as f:
        f.write(data)

    problems = check_generated(source, vertex_bits, names, sizes, indices)
    problems += convert(tool, source, once)
    if problems:
        return problems
    problems += check_converted(source, once)
    problems += convert(tool, once, twice)
    if problems:
        return problems
    problems += ["second conversion: " + p for p in check_converted(once, twice)]
    with open(twice, "rb") as f:
        back = f.read()
    if back != data:
        at = next((i for i, (a, b) in enumerate(zip(back, data)) if a != b),
                  min(len(back), len(data)))
        problems.append(f"converting twice does not give the input back: {len(back)} bytes "
                        f"against {len(data)}, first difference at byte {at}")
    return problems


def check_damage_is_noticed(folder, source, converted):
    """Damaged copies of a good output must each be reported."""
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
            missed.append(f"damage not noticed: {what}")
    return missed


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_conversion.py HEADLESS_CONVERT")
    tool = os.path.abspath(sys.argv[1])
    rng = np.random.default_rng(SEED)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="plyswap-reader-") as folder:
        for mesh in MESHES:
            for order in ORDERS:
                label = f"{mesh[0]} {ORDERS[order]}"
                problems = check_mesh(tool, folder, rng, mesh, order)
                failures += bool(problems)
                print(f"{'FAIL' if problems else 'ok  '} {label}")
                for problem in problems:
                    print(f"       {problem}")
        source = os.path.join(folder, "quads_be.ply")
        converted = os.path.join(folder, "quads_be_1.ply")
        if os.path.exists(converted):
            missed = check_damage_is_noticed(folder, source, converted)
            failures += bool(missed)
            print(f"{'FAIL' if missed else 'ok  '} damaged outputs are reported")
            for problem in missed:
                print(f"       {problem}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
