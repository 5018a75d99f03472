"""Writes binary PLY files of any layout from given values, in either byte
order, and keeps a map of where each value lies in the body.

The map is the same for both byte orders (a value has the same size in
both), so it names the element, record, property and list item of any byte
of a body: that is how a check says where two files part. Values are given as
bit patterns (non-negative ints), so NaN payloads and -0.0 are written exactly.

    vertex = Element("vertex", [Property("float", "x")], [[0x3F800000, 0x7FC00001]])
    face = Element("face", [Property("int", "vertex_indices", "uchar")], [[[0, 1, 1]]])
    header = header_bytes([vertex, face], "<")
    body, slots = body_bytes([vertex, face], "<")
"""

from bisect import bisect_right
from dataclasses import dataclass

import numpy as np

from ply_reader import BYTE_ORDERS, TYPE_CODES

FORMAT_NAMES = {order: name for name, order in BYTE_ORDERS.items()}
ENDIAN = {"<": "little", ">": "big"}


def type_size(type_name):
    return np.dtype(TYPE_CODES[type_name]).itemsize


@dataclass
class Property:
    type_name: str                 # of the value, or of the list items; either spelling
    name: str
    count_type: str | None = None  # of the list count; None for a scalar

    @property
    def is_list(self):
        return self.count_type is not None

    def header_line(self):
        if self.is_list:
            return f"property list {self.count_type} {self.type_name} {self.name}"
        return f"property {self.type_name} {self.name}"


@dataclass
class Element:
    name: str
    properties: list
    columns: list              # per property, per record: a bit pattern, or a list of them
    declared: int | None = None  # the header's count when it is not the number of records

    @property
    def records(self):
        return len(self.columns[0]) if self.columns else 0

    @property
    def count(self):
        return self.records if self.declared is None else self.declared


@dataclass
class Slot:
    """One value of a body: where it starts, how long it is, whose it is."""
    start: int
    size: int
    element: str
    record: int            # 0-based
    prop: str
    item: int | None       # None for a scalar, -1 for a list count, else the item's index
    type_name: str

    def describe(self):
        where = f"{self.element} record {self.record + 1} property {self.prop}"
        if self.item == -1:
            return f"{where} list count ({self.type_name})"
        if self.item is not None:
            return f"{where} item {self.item + 1} ({self.type_name})"
        return f"{where} ({self.type_name})"


def header_bytes(elements, order, comments=(), line_end="\n", format_name=None, edit=None):
    """The header's bytes. edit, when given, takes the lines as a plain writer
    puts them (one space between words, no line ends) and returns them as
    another writer lays them out: other blanks, comments in other places."""
    lines = ["ply", f"format {format_name or FORMAT_NAMES[order]} 1.0"]
    lines += [f"comment {text}" for text in comments]
    for element in elements:
        lines.append(f"element {element.name} {element.count}")
        lines += [prop.header_line() for prop in element.properties]
    lines.append("end_header")
    if edit:
        lines = edit(lines)
    return "".join(line + line_end for line in lines).encode("utf-8")


def _packed(value, type_name, endian):
    size = type_size(type_name)
    if not 0 <= value < 1 << (8 * size):
        raise ValueError(f"{value:#x} does not fit a {type_name}")
    return value.to_bytes(size, endian)


def _count_bytes(count, type_name, endian):
    signed = TYPE_CODES[type_name][0] == "i"
    size = type_size(type_name)
    limit = 1 << (8 * size - (1 if signed else 0))
    if not 0 <= count < limit:
        raise ValueError(f"a list of {count} items does not fit a {type_name} count")
    return count.to_bytes(size, endian)


def body_bytes(elements, order):
    """The body of the elements in the byte order ('<' or '>'), and its map."""
    endian = ENDIAN[order]
    parts, slots = [], []
    offset = 0

    def put(piece, element, record, prop, item, type_name):
        nonlocal offset
        parts.append(piece)
        slots.append(Slot(offset, len(piece), element.name, record, prop.name, item, type_name))
        offset += len(piece)

    for element in elements:
        for record in range(element.records):
            for prop, column in zip(element.properties, element.columns):
                value = column[record]
                if prop.is_list:
                    put(_count_bytes(len(value), prop.count_type, endian),
                        element, record, prop, -1, prop.count_type)
                    for i, item in enumerate(value):
                        put(_packed(item, prop.type_name, endian),
                            element, record, prop, i, prop.type_name)
                else:
                    put(_packed(value, prop.type_name, endian),
                        element, record, prop, None, prop.type_name)
    return b"".join(parts), slots


def slot_at(slots, offset):
    """The slot holding a body offset, or None past the last one."""
    at = bisect_right([s.start for s in slots], offset) - 1
    if at < 0 or offset >= slots[at].start + slots[at].size:
        return None
    return slots[at]
