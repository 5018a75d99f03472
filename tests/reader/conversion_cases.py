"""The table of PLY layouts that the conversion check runs through.

Each case is a layout with its values (made from a fixed seed) and what kind
of result the conversion must give:

    binary   a well-formed body: every value reversed by its own size
    refused  no vertex count or no faces: the output is the rewritten header only
    short    the body ends inside a value (cut): every whole value converted,
             the cut value's bytes copied as they are
    ascii    an ASCII file: copied unchanged

Values are bit patterns. Each type's first values are patterns that a wrong
swap changes visibly (distinct bytes, sign bits, NaN payloads, infinities,
subnormals); the rest are random. Two properties of the same type start at
different patterns, so that values swapped between properties show too.
"""

from dataclasses import dataclass, field

import numpy as np

from ply_writer import Element, Property, type_size

SPECIALS = {
    1: [0x01, 0x80, 0xFE, 0x7F, 0x00, 0xA5, 0xFF],
    2: [0x0102, 0x8000, 0x00FF, 0xFF00, 0x7FFE, 0x1234, 0xFFFE, 0x0001],
    "int4": [0x01020304, 0x80000000, 0x7FFFFFFF, 0x000000FF, 0xFF000000, 0xFFFFFFFE,
             0x00010000, 0x00000001],
    # quiet and signalling NaNs with payloads, a negative NaN, infinities,
    # -0.0, the smallest subnormal, the largest finite value, 1.0, the
    # largest subnormal and a negative subnormal
    "float4": [0x7FC00001, 0x7F800001, 0xFFBFFFFF, 0x7FA5A5A5, 0x7F800000, 0xFF800000,
               0x80000000, 0x00000001, 0x7F7FFFFF, 0x3F800000, 0x007FFFFF, 0x80000001],
    "float8": [0x7FF8000000000001, 0x7FF0000000000001, 0xFFF7FFFFFFFFFFFF,
               0x7FF4A5A5A5A5A5A5, 0x7FF0000000000000, 0xFFF0000000000000,
               0x8000000000000000, 0x0000000000000001, 0x7FEFFFFFFFFFFFFF,
               0x3FF0000000000000, 0x0102030405060708, 0x000FFFFFFFFFFFFF,
               0x8000000000000001],
}

FLOATS = {"float", "float32", "double", "float64"}
OLD_NAMES = ["char", "uchar", "short", "ushort", "int", "uint", "float", "double"]
SIZED_NAMES = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "float32", "float64"]


@dataclass
class Case:
    name: str
    stem: str                  # file names are stem + b/l (+ 1, 2): 8 characters at most
    elements: list = field(default_factory=list)
    kind: str = "binary"
    line_end: str = "\n"
    trailing: bytes = b""
    cut: tuple | None = None   # (element, record, property, item, bytes kept of that value)
    timeout: float = 60.0
    text: bytes = b""          # the whole file of an ascii case
    orders: str = "><"
    header_edit: object = None  # lines -> lines: how another writer lays the header out


class Values:
    """Columns of bit patterns for each type, from one random generator."""

    def __init__(self, rng):
        self.rng = rng
        self.shift = {}

    def _specials(self, type_name):
        size = type_size(type_name)
        if size in (4, 8):
            return SPECIALS[("float" if type_name in FLOATS else "int") + str(size)]
        return SPECIALS[size]

    def column(self, type_name, n):
        """n values: the type's special patterns (rotated on each use), then random."""
        specials = self._specials(type_name)
        key = tuple(specials)
        start = self.shift.get(key, 0)
        self.shift[key] = start + 3
        size = type_size(type_name)
        values = [int(v) for v in self.rng.integers(0, 1 << (8 * size), n, dtype=np.uint64)]
        for i in range(min(n, len(specials))):
            values[i] = specials[(start + i) % len(specials)]
        return values

    def lists(self, type_name, sizes):
        items = self.column(type_name, int(sum(sizes)))
        rows, at = [], 0
        for size in sizes:
            rows.append(items[at:at + size])
            at += size
        return rows

    def indices(self, vertices, sizes):
        """Face lists of vertex numbers, a few of them wild (any 32 bits)."""
        rows = []
        for size in sizes:
            row = [int(v) for v in self.rng.integers(0, vertices, size)]
            if size and self.rng.random() < 0.05:
                row[0] = int(self.rng.integers(0, 1 << 32, dtype=np.uint64))
            rows.append(row)
        return rows


def xyz(values, n, type_name="float", names=("x", "y", "z")):
    props = [Property(type_name, name) for name in names]
    return props, [values.column(type_name, n) for _ in props]


def vertices(values, n, extra=()):
    """A vertex element of x, y, z floats and extra scalar properties (type, name)."""
    props, columns = xyz(values, n)
    for type_name, name in extra:
        props.append(Property(type_name, name))
        columns.append(values.column(type_name, n))
    return Element("vertex", props, columns)


def faces(values, vertex_count, sizes, count_type="uchar", index_type="int",
          name="vertex_indices", extra=()):
    """A face element whose first property is its vertex list; extra properties
    are (property, column) pairs."""
    props = [Property(index_type, name, count_type)]
    columns = [values.indices(vertex_count, sizes)]
    for prop, column in extra:
        props.append(prop)
        columns.append(column)
    return Element("face", props, columns)


def big_mesh(values, vertex_type, names, count_type, index_type, quad_share):
    """A mesh of thousands of records: the values that a careless swap gets
    wrong only now and then (a NaN among many floats) have room to turn up."""
    vertex_props, vertex_columns = xyz(values, 3000, vertex_type, names)
    sizes = np.where(values.rng.random(4000) < quad_share, 4, 3)
    return [Element("vertex", vertex_props, vertex_columns),
            faces(values, 3000, sizes, count_type, index_type)]


def scanner_header(lines):
    """A header as some real writers lay it out: tabs between words, several
    spaces before a count and inside list lines, blanks at line ends,
    comments (an empty one, one in UTF-8) and obj_info lines after the
    format line, between properties and before end_header. Blanks go only
    where the window's fixed columns still find what they look for (not
    between 'element' and 'vertex'; see the command-line tests for those)."""
    out = []
    for number, line in enumerate(lines):
        words = line.split(" ")
        if words[0] == "element":
            line = f"element\t{words[1]}   {words[2]}"
        elif words[:2] == ["property", "list"]:
            line = "property list  " + "  ".join(words[2:])
        elif words[0] == "property":
            line = "\t".join(words)
        out.append(line + ("  " if number % 2 and words[0] != "format" else ""))
        if words[0] == "format":
            out += ["comment", "comment   ", "obj_info scanner 7, serial 0042  ",
                    "comment Numérisé par l'équipe, 2 m³"]
        elif words[0] == "property" and number % 3 == 0:
            out.append("comment\tbetween properties")
    return out[:-1] + ["obj_info last line before the end", out[-1]]


def build_cases(seed):
    v = Values(np.random.default_rng(seed))
    tri = [3] * 12
    cases = []

    # Every scalar type under each of its two names, beside x, y, z.
    for label, stem, names in (("scalars, old names", "old", OLD_NAMES),
                               ("scalars, sized names", "sized", SIZED_NAMES)):
        cases.append(Case(label, stem, [
            vertices(v, 40, [(t, f"v_{t}") for t in names]),
            faces(v, 40, [3] * 30)]))

    # Lists with every count type and several item types. Each list property
    # has an empty list and a long one: 258 items (0x0102, whose bytes differ)
    # where the count type has two or four bytes.
    def list_faces(count_and_items, index_count_type, index_sizes):
        n = len(index_sizes)
        extra = []
        for count_type, item_type in count_and_items:
            limit = 100 if type_size(count_type) == 1 else 258
            sizes = [int(s) for s in v.rng.integers(0, 6, n)]
            sizes[n // 2] = limit
            sizes[1] = 0
            extra.append((Property(item_type, f"l_{count_type}", count_type),
                          v.lists(item_type, sizes)))
        return faces(v, 20, index_sizes, index_count_type, "int", extra=extra)

    cases.append(Case("list counts, old names", "cntold", [
        vertices(v, 20),
        list_faces([("ushort", "ushort"), ("uint", "float"), ("char", "double"),
                    ("short", "uint"), ("int", "uchar")], "uchar", [3] * 10)]))
    cases.append(Case("list counts, sized names", "cntsiz", [
        vertices(v, 20),
        list_faces([("uint8", "float64"), ("uint16", "int32"), ("uint32", "uint16"),
                    ("int8", "float32"), ("int16", "uint8")], "int32",
                   [3, 4, 3, 0, 3, 3, 5, 3])]))

    cases.append(Case("faces before vertices", "ffirst",
                      [faces(v, 16, tri), vertices(v, 16)]))

    edge = Element("edge", [Property("int", "vertex1"), Property("int", "vertex2"),
                            Property("uchar", "red"), Property("uchar", "green"),
                            Property("uchar", "blue")],
                   [v.column("int", 9), v.column("int", 9)]
                   + [v.column("uchar", 9) for _ in range(3)])
    material = Element("material", [Property("float", "ambient_red"),
                                    Property("uchar", "diffuse_green"),
                                    Property("double", "shininess"),
                                    Property("short", "id"),
                                    Property("ushort", "passes")],
                       [v.column("float", 3), v.column("uchar", 3), v.column("double", 3),
                        v.column("short", 3), v.column("ushort", 3)])
    cases.append(Case("edge and material after the faces", "edgmat", [
        vertices(v, 16, [("uchar", "red"), ("uchar", "green"), ("uchar", "blue")]),
        faces(v, 16, tri), edge, material]))

    cases.append(Case("per-face colours", "fcol", [
        vertices(v, 16),
        faces(v, 16, tri, extra=[(Property("uchar", c), v.column("uchar", 12))
                                 for c in ("red", "green", "blue")])]))

    texcoords = v.lists("float", [6] * 12)
    cases.append(Case("texture lists", "tex", [
        vertices(v, 16),
        faces(v, 16, tri, extra=[(Property("float", "texcoord", "uchar"), texcoords),
                                 (Property("int", "texnumber"), v.column("int", 12))])]))

    vertex_lists = vertices(v, 12)
    vertex_lists.properties += [Property("float", "weights", "uchar"),
                                Property("int", "neighbours", "ushort")]
    vertex_lists.columns += [v.lists("float", [0, 1, 4, 2, 3, 0, 1, 2, 4, 3, 2, 1]),
                             v.lists("int", [2, 0, 3, 258, 1, 0, 2, 2, 1, 3, 0, 5])]
    cases.append(Case("a vertex element with lists", "vlist", [vertex_lists,
                                                                faces(v, 12, tri)]))

    # Triangles, quads, empty lists and others, under the name vertex_index and
    # after another list: the NOT 3 lines must count vertex_index's items.
    mixed = [3, 4, 0, 3, 5, 1, 3, 4]
    cases.append(Case("faces of mixed sizes (vertex_index)", "mixed", [
        vertices(v, 8),
        Element("face", [Property("float", "texcoord", "uchar"),
                         Property("uint", "vertex_index", "uchar")],
                [v.lists("float", [2 * s for s in mixed]), v.indices(8, mixed)])]))
    # With neither name, the face's first list is its vertex list.
    cases.append(Case("faces of mixed sizes (first list)", "first", [
        vertices(v, 8),
        Element("face", [Property("uchar", "flags"),
                         Property("uint", "corners", "ushort"),
                         Property("uchar", "tags", "uchar")],
                [v.column("uchar", 5), v.indices(8, [4, 3, 3, 2, 3]),
                 v.lists("uchar", [3, 3, 1, 3, 3])])]))

    # A scan's header: both spellings of the types mixed in one element, laid
    # out with tabs, runs of spaces, comments and obj_info lines.
    cases.append(Case("a scanner's header: mixed names, blanks, comments", "scan", [
        vertices(v, 24, [("float64", "confidence"), ("uint8", "red"), ("uchar", "green"),
                         ("int16", "intensity"), ("ushort", "ring"), ("uint32", "time"),
                         ("int", "label")]),
        faces(v, 24, [3, 3, 4, 3, 0, 3], "uint8", "int32",
              extra=[(Property("float32", "texcoord", "ushort"),
                      v.lists("float32", [6, 6, 0, 6, 0, 6]))])],
        header_edit=scanner_header))

    # An editor's mesh with every element kind beside vertex and face: its
    # own element first, vertex_index under a uint count, an element with
    # count 0, one without properties (its records take no bytes), a
    # tristrip of one long list, and a range grid of empty and single lists.
    strips = [0, 1, 2, 3, 0xFFFFFFFF, 2, 1, 0, 3] * 30
    cases.append(Case("an editor's mesh: every element kind, CRLF", "every", [
        Element("material", [Property("uchar", "ambient_red"), Property("float64", "power")],
                [v.column("uchar", 2), v.column("float64", 2)]),
        vertices(v, 8),
        Element("face", [Property("uint32", "vertex_index", "uint"),
                         Property("float", "texcoord", "int")],
                [v.indices(8, [3, 4, 3, 0]), v.lists("float", [6, 0, 6, 0])]),
        Element("edge", [Property("int", "vertex1"), Property("int", "vertex2")], [[], []]),
        Element("marker", [], [], declared=5),
        Element("tristrips", [Property("int", "vertex_indices", "int")], [[strips]]),
        Element("range_grid", [Property("int", "vertex_indices", "uchar")],
                [[[0], [], [], [7], []]])],
        line_end="\r\n"))

    cases.append(Case("one vertex, one triangle", "one", [
        vertices(v, 1, [("double", "w")]), faces(v, 1, [3], "uint16", "uint16")]))

    cases.append(Case("classic layout, CRLF header lines", "crlf",
                      [vertices(v, 16), faces(v, 16, tri)], line_end="\r\n"))
    cases.append(Case("bytes after the last element", "trail",
                      [vertices(v, 16), faces(v, 16, tri)],
                      trailing=b"\x01\x02\x03\xfe\x00\x7f\x80"))

    cases.append(Case("points3", "pts3",
                      big_mesh(v, "float", ["x", "y", "z"], "uchar", "int", 0.0)))
    cases.append(Case("normals6", "nrm6",
                      big_mesh(v, "float32", ["x", "y", "z", "nx", "ny", "nz"],
                               "uint8", "uint32", 0.0)))
    cases.append(Case("quads", "quads",
                      big_mesh(v, "float", ["x", "y", "z"], "uchar", "uint", 0.05)))

    # Refused: no faces, or no vertex count.
    cloud = vertices(v, 50, [("uchar", "red"), ("uchar", "green"), ("uchar", "blue")])
    cases.append(Case("point cloud with element face 0", "pts0",
                      [cloud, faces(v, 50, [])], kind="refused"))
    cases.append(Case("no face element", "noface", [vertices(v, 10)], kind="refused"))
    cases.append(Case("no vertex element", "novert", [faces(v, 10, [3, 3])], kind="refused"))

    cases.append(Case("ASCII file", "asc", kind="ascii", orders=">", text=(
        b"ply\nformat ascii 1.0\ncomment kept as it is\nelement vertex 3\n"
        b"property float x\nproperty float y\nproperty float z\nelement face 1\n"
        b"property list uchar int vertex_indices\nend_header\n"
        b"0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n")))

    # Bodies that end early: inside a vertex value, inside a 2- and a 4-byte
    # list count, inside a list item; and a tiny file claiming two billion
    # vertices, which must end at once.
    cut_vertices = vertices(v, 10, [("double", "w")])
    cases.append(Case("body cut inside a vertex value", "cutv",
                      [cut_vertices, faces(v, 10, [3] * 4)],
                      kind="short", cut=("vertex", 4, "w", None, 5)))
    for count_type, kept in (("ushort", 1), ("int", 3)):
        cases.append(Case(f"body cut inside a {count_type} list count", f"cutc{kept}",
                          [vertices(v, 10), faces(v, 10, [3, 4, 3, 3, 0, 3, 3, 3],
                                                  count_type)],
                          kind="short", cut=("face", 6, "vertex_indices", -1, kept)))
    cases.append(Case("body cut inside a list item", "cuti",
                      [vertices(v, 10), faces(v, 10, [4, 3, 3, 3, 3])],
                      kind="short", cut=("face", 3, "vertex_indices", 1, 2)))
    huge = vertices(v, 5)
    huge.declared = 2_000_000_000
    cases.append(Case("two billion vertices promised, 54 body bytes", "huge",
                      [huge, faces(v, 5, [3])], kind="short",
                      cut=("vertex", 4, "y", None, 2), timeout=5.0))
    return cases
