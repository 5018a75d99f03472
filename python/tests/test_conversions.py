"""The table of layouts through convert, convert_bytes and layout: the three
agree with each other, the outputs are exact, and they read back right."""

import dataclasses

import numpy as np
import pytest

import plyswap
from check_conversion import check_converted
from conftest import SAMPLES, sample_params
from ply_writer import body_bytes

# A file with no faces or no vertices is converted like any other.
CONVERTED = ("binary", "refused")


def sized(type_name):
    return {"char": "int8", "uchar": "uint8", "short": "int16", "ushort": "uint16",
            "int": "int32", "uint": "uint32", "float": "float32",
            "double": "float64"}.get(type_name, type_name)


def expected_elements(case):
    return tuple(
        plyswap.Element(e.name, e.count, tuple(
            plyswap.Property(p.name, sized(p.type_name), p.is_list,
                             sized(p.count_type) if p.is_list else None)
            for p in e.properties))
        for e in case.elements)


@pytest.mark.parametrize("sample", sample_params(CONVERTED))
def test_flip_is_exact_and_reads_back(sample, tmp_path):
    source, target = tmp_path / "in.ply", tmp_path / "out.ply"
    source.write_bytes(sample.data)

    report = plyswap.convert(source, target)
    written = target.read_bytes()
    assert written == sample.flipped
    assert plyswap.convert_bytes(sample.data) == written
    assert plyswap.convert_bytes(memoryview(bytearray(sample.data))) == written
    assert check_converted(str(source), str(target), bool(sample.case.trailing)) == []

    elements = expected_elements(sample.case)
    other = "binary_little_endian" if sample.order == ">" else "binary_big_endian"
    assert report == plyswap.Report(sample.format, other, elements, len(sample.data),
                                    len(written), False, 0)
    assert plyswap.layout(source) == plyswap.Layout(sample.format, elements)
    assert plyswap.layout(sample.data) == plyswap.layout(str(source))


@pytest.mark.parametrize("sample", sample_params(("binary",)))
def test_byte_order_targets(sample):
    """The order a file has already is a copy; the other one is the flip."""
    same, other = ("little", "big") if sample.order == "<" else ("big", "little")
    assert plyswap.convert_bytes(sample.data, to=same) == sample.data
    assert plyswap.convert_bytes(sample.data, to=other) == sample.flipped
    assert plyswap.convert_bytes(sample.data, to="binary") == (
        sample.data if sample.order == "<" else sample.flipped)


def test_ascii_input_is_copied(tmp_path):
    sample = next(s for s in SAMPLES if s.case.kind == "ascii")
    source, target = tmp_path / "in.ply", tmp_path / "out.ply"
    source.write_bytes(sample.data)
    report = plyswap.convert(source, target)
    assert target.read_bytes() == sample.data
    assert (report.input_format, report.output_format, report.copied) == ("ascii", "ascii", True)
    assert plyswap.layout(sample.data).format == "ascii"


def ascii_codecs_built():
    try:
        plyswap.convert_bytes(SAMPLES[0].data, to="ascii")
    except plyswap.PlyError as error:
        return "not available" not in str(error)
    return True


needs_ascii = pytest.mark.skipif(not ascii_codecs_built(), reason="this build has no ASCII codecs")


@needs_ascii
@pytest.mark.parametrize("sample", [p for p in sample_params(("binary",))
                                    if not p.values[0].case.trailing])
def test_ascii_target_round_trips(sample):
    """To text and back gives the binary file again, but for NaNs: text has
    no room for their payload and sign, so each comes back as the quiet NaN."""
    text = plyswap.convert_bytes(sample.data, to="ascii")
    assert plyswap.layout(text).format == "ascii"
    order = "little" if sample.order == "<" else "big"
    body, _ = body_bytes(quiet_nans(sample.case.elements), sample.order)
    # Each rewrite of the format line keeps the line's own end.
    lines = sample.header.split(b"\n")
    lines[1] = f"format {sample.format} 1.0".encode() + (b"\r" if lines[1].endswith(b"\r")
                                                          else b"")
    assert plyswap.convert_bytes(text, to=order) == b"\n".join(lines) + body


@needs_ascii
def test_ascii_target_reports_dropped_trailing_bytes(tmp_path):
    sample = next(s for s in SAMPLES if s.case.trailing)
    (tmp_path / "in.ply").write_bytes(sample.data)
    report = plyswap.convert(tmp_path / "in.ply", tmp_path / "out.ply", to="ascii")
    assert (report.output_format, report.copied) == ("ascii", False)
    assert report.trailing_bytes_dropped == len(sample.case.trailing)
    assert plyswap.convert_bytes(sample.data, to="ascii") == (tmp_path / "out.ply").read_bytes()


@needs_ascii
def test_outputs_many_times_their_input(tmp_path):
    """Text of binary floats, and binary doubles of the text "0 0": the
    result outgrows the room made for it from the input's size, more than
    once, and is still what convert writes."""
    floats = np.random.default_rng(7).standard_normal(3 << 18).astype("<f4")
    binary = (b"ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\n"
              b"property float y\nproperty float z\nend_header\n" % (len(floats) // 3)
              + floats.tobytes())
    text = (b"ply\nformat ascii 1.0\nelement vertex 1000000\nproperty double x\n"
            b"property double y\nend_header\n" + b"0 0\n" * 1000000)
    for data, to in ((binary, "ascii"), (text, "little")):
        (tmp_path / "in.ply").write_bytes(data)
        plyswap.convert(tmp_path / "in.ply", tmp_path / "out.ply", to=to)
        converted = plyswap.convert_bytes(data, to=to)
        assert len(converted) > 2 * len(data)
        assert converted == (tmp_path / "out.ply").read_bytes()


# Per float type: exponent bits, mantissa bits, the quiet NaN.
FLOAT_BITS = {"float": (0x7F800000, 0x007FFFFF, 0x7FC00000),
              "double": (0x7FF0000000000000, 0x000FFFFFFFFFFFFF, 0x7FF8000000000000)}
FLOAT_BITS["float32"], FLOAT_BITS["float64"] = FLOAT_BITS["float"], FLOAT_BITS["double"]


def quiet_nans(elements):
    """The elements with every NaN pattern of their floats made the quiet NaN."""
    def quiet(value, type_name):
        if isinstance(value, list):
            return [quiet(v, type_name) for v in value]
        if type_name not in FLOAT_BITS:
            return value
        exponent, mantissa, nan = FLOAT_BITS[type_name]
        return nan if value & exponent == exponent and value & mantissa else value

    return [dataclasses.replace(e, columns=[[quiet(v, p.type_name) for v in column]
                                            for p, column in zip(e.properties, e.columns)])
            for e in elements]


@pytest.mark.parametrize("sample", sample_params(("short",)))
def test_short_body_is_refused(sample, tmp_path):
    with pytest.raises(plyswap.PlyError):
        plyswap.convert_bytes(sample.data)
    (tmp_path / "in.ply").write_bytes(sample.data)
    with pytest.raises(plyswap.PlyError):
        plyswap.convert(tmp_path / "in.ply", tmp_path / "out.ply")
    assert [p.name for p in tmp_path.iterdir()] == ["in.ply"]
    # The header alone is fine: the layout reads it.
    assert plyswap.layout(sample.data).elements[0].name == sample.case.elements[0].name


def test_the_readme_session_runs(tmp_path, monkeypatch):
    """The README's Python session, run as it is written, on a cube of 8
    vertices and 12 triangles (big-endian) made here under its names."""
    import doctest
    import gzip
    import re

    from conftest import ROOT

    readme = (ROOT / "README.md").read_text()
    session = re.search(r"## Python\n.*?```python\n(.*?)```", readme, re.S)[1]
    vertices = np.array([(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)], ">f4")
    faces = np.zeros(12, dtype=[("n", "u1"), ("i", ">i4", 3)])
    faces["n"], faces["i"] = 3, [(i % 8, (i + 1) % 8, (i + 2) % 8) for i in range(12)]
    cube = (b"ply\nformat binary_big_endian 1.0\nelement vertex 8\nproperty float x\n"
            b"property float y\nproperty float z\nelement face 12\n"
            b"property list uchar int vertex_indices\nend_header\n"
            + vertices.tobytes() + faces.tobytes())
    for name in ("scan.ply", "huge.ply"):
        (tmp_path / name).write_bytes(cube)
    with gzip.open(tmp_path / "scan.ply.gz", "wb") as packed:
        packed.write(cube)
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(session, {}, "README", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=print)
    assert runner.summarize(verbose=False).failed == 0
