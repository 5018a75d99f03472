#!/usr/bin/env python3
"""Writes a binary PLY file and, independently of the program, the file its
conversion must give: the same header with the other byte order on line 2,
and every value of the body with its bytes in the other order.

    write_ply_pair.py INPUT EXPECTED

INPUT is big-endian; it has values of every size, a list of each count size
and an element of the user's own, so that a conversion that swaps a value by
the wrong size or drops an element gives other bytes."""
import struct
import sys

HEADER = """ply
format {order} 1.0
comment written for the installed-program check
element vertex 3
property float x
property float y
property float z
property uchar red
property short level
property double weight
element face 2
property list uchar int vertex_indices
element note 2
property list ushort uint words
property int tag
end_header
"""

vertices = [
    (0.5, -1.25, 3.0, 200, -300, 1.0e-7),
    (1.0, 2.0, -0.0, 7, 32767, -2.5),
    (-3.5, 1.0e10, 6.25, 0, -1, 1.0e300),
]
faces = [[0, 1, 2], [2, 1, 0, 1]]
notes = [([70000, 1, 2], -5), ([], 123456)]


def body(endian):
    out = bytearray()
    for x, y, z, red, level, weight in vertices:
        out += struct.pack(endian + "fffBhd", x, y, z, red, level, weight)
    for face in faces:
        out += struct.pack(endian + "B" + "i" * len(face), len(face), *face)
    for words, tag in notes:
        out += struct.pack(endian + "H" + "I" * len(words) + "i", len(words), *words, tag)
    return bytes(out)


def write(path, order, endian):
    with open(path, "wb") as f:
        f.write(HEADER.format(order=order).encode("ascii"))
        f.write(body(endian))


write(sys.argv[1], "binary_big_endian", ">")
write(sys.argv[2], "binary_little_endian", "<")
