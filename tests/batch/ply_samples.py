"""Small PLY files made from the file format itself, for the command-line tests.

A Sample holds elements whose values are kept as bit patterns (unsigned
integers of the value's size), so that the same sample can be written in
either byte order and compared bit for bit with what a reader reads back:

    sample = random_sample(rng, SHAPES["every_type"])
    data = sample.encode("binary_big_endian")
    expected = sample.encode("binary_little_endian")   # what a conversion gives
"""

from dataclasses import dataclass, field

# Bytes a value of each type takes; every type has two names.
TYPE_SIZES = {
    "char": 1, "int8": 1, "uchar": 1, "uint8": 1,
    "short": 2, "int16": 2, "ushort": 2, "uint16": 2,
    "int": 4, "int32": 4, "uint": 4, "uint32": 4,
    "float": 4, "float32": 4, "double": 8, "float64": 8,
}

ENDIAN = {"binary_big_endian": "big", "binary_little_endian": "little"}
OTHER_FORMAT = {"binary_big_endian": "binary_little_endian",
                "binary_little_endian": "binary_big_endian"}


@dataclass
class Prop:
    name: str
    type: str                    # the value's type, or the list items'
    count_type: str | None = None  # set for a list

    def header_line(self):
        if self.count_type:
            return f"property list {self.count_type} {self.type} {self.name}"
        return f"property {self.type} {self.name}"


@dataclass
class Element:
    name: str
    props: list
    # One entry per record, one value per property: an int (the bit
    # pattern) for a scalar, a list of ints for a list.
    records: list = field(default_factory=list)


@dataclass
class Sample:
    elements: list
    comments: list = field(default_factory=list)
    trailing: bytes = b""        # bytes after the last element

    def header(self, format_line):
        lines = ["ply", format_line]
        lines += [f"comment {c}" for c in self.comments]
        for element in self.elements:
            lines.append(f"element {element.name} {len(element.records)}")
            lines += [p.header_line() for p in element.props]
        lines.append("end_header")
        return ("\n".join(lines) + "\n").encode("ascii")

    def body(self, fmt):
        endian = ENDIAN[fmt]
        out = bytearray()
        for element in self.elements:
            for record in element.records:
                for prop, value in zip(element.props, record):
                    size = TYPE_SIZES[prop.type]
                    if prop.count_type:
                        out += len(value).to_bytes(TYPE_SIZES[prop.count_type], endian)
                        for item in value:
                            out += item.to_bytes(size, endian)
                    else:
                        out += value.to_bytes(size, endian)
        return bytes(out)

    def encode(self, fmt, format_line=None):
        """The whole file in the format; format_line replaces line 2 as
        written (the body still follows fmt)."""
        return self.header(format_line or f"format {fmt} 1.0") + self.body(fmt) + self.trailing


# name -> elements as (name, record count, properties)
SHAPES = {
    "every_type": [
        ("vertex", 40, [Prop("x", "float"), Prop("y", "float32"), Prop("z", "double"),
                        Prop("a", "char"), Prop("b", "uchar"), Prop("c", "short"),
                        Prop("d", "ushort"), Prop("e", "int"), Prop("f", "uint"),
                        Prop("g", "int8"), Prop("h", "uint16"), Prop("i", "float64")]),
        ("face", 30, [Prop("vertex_indices", "int", "uchar"), Prop("flags", "ushort")]),
        ("edge", 20, [Prop("ends", "uint32", "ushort"), Prop("weights", "double", "int"),
                      Prop("tag", "char", "uint8")]),
        ("material", 3, [Prop("shine", "float"), Prop("names", "uchar", "uint")]),
    ],
    "triangles": [
        ("vertex", 200, [Prop("x", "float"), Prop("y", "float"), Prop("z", "float")]),
        ("face", 300, [Prop("vertex_indices", "int", "uchar")]),
    ],
    "point_cloud": [
        ("vertex", 150, [Prop("x", "float"), Prop("y", "float"), Prop("z", "float"),
                         Prop("intensity", "ushort")]),
    ],
    "empty_faces": [
        ("vertex", 5, [Prop("x", "double")]),
        ("face", 0, [Prop("vertex_indices", "uint", "uchar")]),
    ],
}

# Bit patterns a careless conversion through a float would change: NaNs with
# payloads, both infinities and zeros, a subnormal, a palindrome.
SPECIAL_4 = [0x7FC00001, 0xFFBFFFFF, 0x7F800001, 0x7F800000, 0x80000000, 0x00000001, 0x12344321]


def random_sample(rng, shape, trailing=b""):
    """A sample of the shape with random bit patterns; rng is a random.Random."""
    elements = []
    special = iter(SPECIAL_4 * 4)
    for name, count, props in SHAPES[shape] if isinstance(shape, str) else shape:
        records = []
        for _ in range(count):
            record = []
            for prop in props:
                bits = 8 * TYPE_SIZES[prop.type]
                if prop.count_type:
                    length = rng.randrange(0, 6)
                    record.append([rng.getrandbits(bits) for _ in range(length)])
                elif bits == 32 and rng.random() < 0.1:
                    record.append(next(special, rng.getrandbits(32)))
                else:
                    record.append(rng.getrandbits(bits))
            records.append(record)
        elements.append(Element(name, props, records))
    return Sample(elements, comments=["made from the format, random values"],
                  trailing=trailing)
