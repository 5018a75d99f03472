"""The table of layouts through convert, convert_bytes and layout: the three
agree with each other, the outputs are exact, and they read back right."""

import pytest

import plyswap
from check_conversion import check_converted
from conftest import SAMPLES, sample_params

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


@pytest.mark.skipif(not ascii_codecs_built(), reason="this build has no ASCII codecs")
@pytest.mark.parametrize("sample", [p for p in sample_params(("binary",))
                                    if not p.values[0].case.trailing])
def test_ascii_target_round_trips(sample):
    """To text and back gives the binary file again (its header rewritten)."""
    text = plyswap.convert_bytes(sample.data, to="ascii")
    assert plyswap.layout(text).format == "ascii"
    little = "little" if sample.order == "<" else "big"
    assert plyswap.convert_bytes(text, to=little) == sample.data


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
