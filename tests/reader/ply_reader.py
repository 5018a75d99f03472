"""A small reader for PLY files, written from the file format alone.

It parses the header (ply, format, comment, obj_info, element, property,
property list, end_header), builds numpy dtypes from it and reads every
element of a binary_little_endian or binary_big_endian body. Values keep the
file's byte order and exact bit patterns: nothing is converted on the way in.
An ascii body is read token by token into little-endian arrays, each number
rounded exactly to its type with Python's own arithmetic (fractions).

    ply = read_ply(path)          # or read_ply(data) with bytes
    ply.header.format             # "binary_big_endian"
    ply.data["vertex"]["x"]       # numpy array, dtype ">f4"
    ply.data["face"]["vertex_indices"].counts / .items
"""

from dataclasses import dataclass, field
from fractions import Fraction

import numpy as np

# Type names of the format, old and sized spellings, as numpy type codes.
TYPE_CODES = {
    "char": "i1", "int8": "i1",
    "uchar": "u1", "uint8": "u1",
    "short": "i2", "int16": "i2",
    "ushort": "u2", "uint16": "u2",
    "int": "i4", "int32": "i4",
    "uint": "u4", "uint32": "u4",
    "float": "f4", "float32": "f4",
    "double": "f8", "float64": "f8",
}

BYTE_ORDERS = {"binary_little_endian": "<", "binary_big_endian": ">"}
FORMATS = ("ascii",) + tuple(BYTE_ORDERS)


class PlyError(ValueError):
    pass


@dataclass
class Property:
    name: str
    type_code: str                  # numpy code of the value, or of the list items
    count_code: str | None = None   # numpy code of the list count; None for a scalar

    @property
    def is_list(self):
        return self.count_code is not None


@dataclass
class Element:
    name: str
    count: int
    properties: list = field(default_factory=list)


@dataclass
class Header:
    format: str
    version: str
    elements: list
    comments: list
    obj_info: list
    lines: list        # every header line as bytes, without its line end
    length: int        # bytes up to and including the line end after end_header

    @property
    def byte_order(self):
        return BYTE_ORDERS.get(self.format)


@dataclass
class ListData:
    """One list property of an element: the count of each record and all the
    items of all records one after the other."""
    counts: np.ndarray
    items: np.ndarray

    def rows(self):
        return np.split(self.items, np.cumsum(self.counts)[:-1]) if len(self.counts) else []


@dataclass
class Ply:
    header: Header
    data: dict         # element name -> {property name -> ndarray or ListData}
    body_end: int      # offset of the first byte after the last element


def _fail(line_number, line, why):
    raise PlyError(f"header line {line_number} ({line!r}): {why}")


def _type_code(name, line_number, line):
    try:
        return TYPE_CODES[name]
    except KeyError:
        _fail(line_number, line, f"unknown type {name!r}")


def parse_header(data):
    if not data.startswith(b"ply"):
        raise PlyError("not a PLY file: it does not start with 'ply'")
    offset = 0
    lines = []
    fmt = version = None
    elements, comments, obj_info = [], [], []
    while True:
        end = data.find(b"\n", offset)
        if end < 0:
            raise PlyError("header has no end_header line")
        raw = data[offset:end]
        offset = end + 1
        lines.append(raw)
        number = len(lines)
        text = raw[:-1] if raw.endswith(b"\r") else raw
        try:
            text = text.decode("ascii")
        except UnicodeDecodeError:
            # Writers put their users' words in comments, in any encoding;
            # every other line is ASCII.
            if not text.split(None, 1)[:1] in ([b"comment"], [b"obj_info"]):
                _fail(number, raw, "not ASCII text")
            text = text.decode("latin-1")
        words = text.split()
        keyword = words[0] if words else ""
        if number == 1:
            if words != ["ply"]:
                _fail(number, raw, "first line must be 'ply'")
        elif number == 2:
            if keyword != "format" or len(words) != 3:
                _fail(number, raw, "second line must be 'format <type> <version>'")
            fmt, version = words[1], words[2]
            if fmt not in FORMATS:
                _fail(number, raw, f"unknown format {fmt!r}")
            if version != "1.0":
                _fail(number, raw, f"unknown version {version!r}")
        elif keyword == "comment":
            comments.append(text[text.index("comment") + 7:].strip())
        elif keyword == "obj_info":
            obj_info.append(text[text.index("obj_info") + 8:].strip())
        elif keyword == "element":
            if len(words) != 3:
                _fail(number, raw, "expected 'element <name> <count>'")
            if not words[2].isdigit():
                _fail(number, raw, "element count is not a whole number")
            if any(e.name == words[1] for e in elements):
                _fail(number, raw, "element named twice")
            elements.append(Element(words[1], int(words[2])))
        elif keyword == "property":
            if not elements:
                _fail(number, raw, "property before any element")
            if len(words) == 5 and words[1] == "list":
                count_code = _type_code(words[2], number, raw)
                if count_code[0] == "f":
                    _fail(number, raw, "list count type must be an integer type")
                prop = Property(words[4], _type_code(words[3], number, raw), count_code)
            elif len(words) == 3 and words[1] != "list":
                prop = Property(words[2], _type_code(words[1], number, raw))
            else:
                _fail(number, raw, "expected 'property <type> <name>' or "
                      "'property list <count type> <item type> <name>'")
            if any(p.name == prop.name for p in elements[-1].properties):
                _fail(number, raw, "property named twice in its element")
            elements[-1].properties.append(prop)
        elif keyword == "end_header" and len(words) == 1:
            break
        else:
            _fail(number, raw, "unknown header line")
    if fmt is None:
        raise PlyError("header has no format line")
    return Header(fmt, version, elements, comments, obj_info, lines, offset)


def _fixed_dtype(element, order, list_lengths):
    """The record dtype when every list of the element has the given length."""
    fields = []
    for prop in element.properties:
        if prop.is_list:
            n = list_lengths[prop.name]
            fields.append((prop.name + " count", order + prop.count_code))
            fields.append((prop.name, order + prop.type_code, (n,)))
        else:
            fields.append((prop.name, order + prop.type_code))
    return np.dtype(fields)


def _read_uniform(data, offset, element, order):
    """Reads an element as equal-sized records, taking the list lengths of the
    first record for all. Returns None when the records are not all alike."""
    lengths = {}
    pos = offset
    for prop in element.properties:
        size = np.dtype(prop.type_code).itemsize
        if prop.is_list:
            csize = np.dtype(prop.count_code).itemsize
            if pos + csize > len(data):
                return None
            n = int(np.frombuffer(data, order + prop.count_code, 1, pos)[0])
            if n < 0:
                return None
            lengths[prop.name] = n
            pos += csize + n * size
        else:
            pos += size
    dtype = _fixed_dtype(element, order, lengths)
    if offset + element.count * dtype.itemsize > len(data):
        return None
    records = np.frombuffer(data, dtype, element.count, offset)
    columns = {}
    for prop in element.properties:
        if prop.is_list:
            counts = records[prop.name + " count"]
            if np.any(counts != lengths[prop.name]):
                return None
            items = np.ascontiguousarray(records[prop.name]).reshape(-1)
            columns[prop.name] = ListData(counts.astype(np.int64), items)
        else:
            columns[prop.name] = np.ascontiguousarray(records[prop.name])
    return columns, offset + element.count * dtype.itemsize


def _read_record_by_record(data, offset, element, order):
    endian = "little" if order == "<" else "big"
    chunks = {p.name: [] for p in element.properties}
    counts = {p.name: [] for p in element.properties if p.is_list}
    pos = offset

    def take(size):
        nonlocal pos
        if pos + size > len(data):
            raise PlyError(f"element {element.name!r} runs past the end of the file")
        piece = data[pos:pos + size]
        pos += size
        return piece

    for _ in range(element.count):
        for prop in element.properties:
            size = np.dtype(prop.type_code).itemsize
            if prop.is_list:
                count_type = np.dtype(prop.count_code)
                n = int.from_bytes(take(count_type.itemsize), endian,
                                   signed=count_type.kind == "i")
                if n < 0:
                    raise PlyError(f"negative list count in element {element.name!r}")
                counts[prop.name].append(n)
                chunks[prop.name].append(take(n * size))
            else:
                chunks[prop.name].append(take(size))
    columns = {}
    for prop in element.properties:
        values = np.frombuffer(b"".join(chunks[prop.name]), order + prop.type_code)
        if prop.is_list:
            columns[prop.name] = ListData(np.array(counts[prop.name], dtype=np.int64), values)
        else:
            columns[prop.name] = values
    return columns, pos


def _float32_nearest(token):
    """The float32 nearest to a decimal text, ties to even. Rounding to
    double first is exact enough unless the double lands on the midpoint of
    two float32 values (or past the largest): then the exact rational decides."""
    near = float(token)
    with np.errstate(over="ignore"):
        guess = np.float32(near)
        other = np.nextafter(guess, np.float32(np.copysign(np.inf, near - float(guess))))
    if np.isfinite(guess) and np.isfinite(other):
        if float(guess) == near or near - float(guess) != float(other) - near:
            return guess
    exact = Fraction(token)
    largest = Fraction(float(np.finfo(np.float32).max))
    if abs(exact) >= largest + Fraction(2) ** 103:  # half the last step below infinity
        raise PlyError(f"{token!r} is out of range for float")
    with np.errstate(over="ignore"):
        candidates = [np.nextafter(guess, np.float32(-np.inf)), guess,
                      np.nextafter(guess, np.float32(np.inf))]
    finite = [c for c in candidates if np.isfinite(c)]
    best = min(finite, key=lambda c: (abs(Fraction(float(c)) - exact),
                                      int(np.array(c).view(np.uint32)) & 1))
    if best == 0 and token.lstrip().startswith("-"):
        return np.float32(-0.0)
    return best


def _ascii_value(token, code):
    text = token.decode("ascii")
    if code[0] in "iu":
        value = int(text)
        info = np.iinfo(code)
        if not info.min <= value <= info.max:
            raise PlyError(f"{text!r} is out of range for {code}")
        return value
    lowered = text.lower().lstrip("+")
    if lowered in ("inf", "-inf", "nan", "-nan"):
        return float(lowered)
    if code == "f8":
        return float(text)
    return _float32_nearest(text)


def _read_ascii(data, header):
    """The elements of an ascii body, little-endian, and the body's end (the
    whole file: only blanks may follow the last value)."""
    tokens = data[header.length:].split()
    at = 0

    def take(code):
        nonlocal at
        if at >= len(tokens):
            raise PlyError("the ascii body ends early")
        value = _ascii_value(tokens[at], code)
        at += 1
        return value

    result = {}
    for element in header.elements:
        values = {p.name: [] for p in element.properties}
        counts = {p.name: [] for p in element.properties if p.is_list}
        for _ in range(element.count):
            for prop in element.properties:
                if prop.is_list:
                    n = take(prop.count_code)
                    if n < 0:
                        raise PlyError(f"negative list count in element {element.name!r}")
                    counts[prop.name].append(n)
                    values[prop.name] += [take(prop.type_code) for _ in range(n)]
                else:
                    values[prop.name].append(take(prop.type_code))
        columns = {}
        for prop in element.properties:
            array = np.array(values[prop.name], dtype="<" + prop.type_code)
            if prop.is_list:
                columns[prop.name] = ListData(np.array(counts[prop.name], dtype=np.int64), array)
            else:
                columns[prop.name] = array
        result[element.name] = columns
    if at != len(tokens):
        raise PlyError(f"{len(tokens) - at} values after the last element")
    return result


def read_ply(source, allow_trailing=False):
    """Reads a PLY file from a path or from bytes. Raises PlyError on a
    malformed header, a short body or (unless allowed) bytes after the last
    element of a binary body; an ascii body may be followed by blanks only."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
    else:
        with open(source, "rb") as f:
            data = f.read()
    header = parse_header(data)
    if header.format == "ascii":
        return Ply(header, _read_ascii(data, header), len(data))
    order = header.byte_order
    offset = header.length
    result = {}
    for element in header.elements:
        if not element.properties:
            # Records without properties take no bytes, however many.
            result[element.name] = {}
            continue
        if not any(p.is_list for p in element.properties):
            dtype = np.dtype([(p.name, order + p.type_code) for p in element.properties])
            end = offset + element.count * dtype.itemsize
            if end > len(data):
                raise PlyError(f"element {element.name!r} runs past the end of the file")
            records = np.frombuffer(data, dtype, element.count, offset)
            result[element.name] = {p.name: np.ascontiguousarray(records[p.name])
                                    for p in element.properties}
            offset = end
            continue
        uniform = _read_uniform(data, offset, element, order) if element.count else None
        columns, offset = uniform or _read_record_by_record(data, offset, element, order)
        result[element.name] = columns
    if offset != len(data) and not allow_trailing:
        raise PlyError(f"{len(data) - offset} bytes after the last element")
    return Ply(header, result, offset)


def bits(values):
    """The bit patterns of an array as native unsigned integers, so that equal
    patterns compare equal (NaNs included) and -0.0 differs from 0.0."""
    values = np.ascontiguousarray(values)
    size = values.dtype.itemsize
    order = values.dtype.byteorder if size > 1 else "|"
    return values.view(np.dtype(f"{order}u{size}")).astype(f"=u{size}")
