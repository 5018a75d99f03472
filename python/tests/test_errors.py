"""What a caller sees when a conversion cannot be done: the exception types
Python code already catches, and nothing left behind."""

import errno
import importlib.metadata
import io
import pathlib
import pickle
import re

import pytest

import plyswap
from conftest import SAMPLES

GOOD = next(s for s in SAMPLES if s.case.kind == "binary").data
NOT_PLY = [
    pytest.param(b"", id="empty"),
    pytest.param(b"solid cube\nfacet normal 0 0 1\n", id="not ply"),
    pytest.param(b"ply\nformat binary_little_endian 1.0\nelement vertex 1\n"
                 b"property quad x\nend_header\n\0\0\0\0", id="unknown type"),
    pytest.param(GOOD[:GOOD.index(b"end_header")], id="no header end"),
]


def test_ply_error_is_a_value_error():
    assert issubclass(plyswap.PlyError, ValueError)
    error = pickle.loads(pickle.dumps(plyswap.PlyError("header line 5: unknown type 'quad'")))
    assert type(error) is plyswap.PlyError and "quad" in str(error)


@pytest.mark.parametrize("data", NOT_PLY)
def test_not_ply_raises_ply_error_everywhere(data, tmp_path):
    with pytest.raises(plyswap.PlyError, match=r"\S"):
        plyswap.convert_bytes(data)
    with pytest.raises(plyswap.PlyError):
        plyswap.layout(data)
    source = tmp_path / "bad.ply"
    source.write_bytes(data)
    target = tmp_path / "out.ply"
    target.write_bytes(b"kept")
    with pytest.raises(plyswap.PlyError):
        plyswap.convert(source, target)
    # The old output is left as it was, and no temporary file remains.
    assert target.read_bytes() == b"kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.ply", "out.ply"]


def test_missing_input(tmp_path):
    missing = str(tmp_path / "missing.ply")
    for call in (lambda: plyswap.convert(missing, tmp_path / "out.ply"),
                 lambda: plyswap.layout(pathlib.Path(missing))):
        with pytest.raises(FileNotFoundError) as caught:
            call()
        assert caught.value.errno == errno.ENOENT
        assert caught.value.filename == missing
    assert list(tmp_path.iterdir()) == []


def test_output_folder_missing(tmp_path):
    source = tmp_path / "in.ply"
    source.write_bytes(GOOD)
    target = tmp_path / "no" / "out.ply"
    with pytest.raises(FileNotFoundError) as caught:
        plyswap.convert(source, target)
    assert caught.value.filename == str(target)
    # The library's account says which step failed: ENOENT alone would also
    # be said of an output that exists in a folder taking no new file.
    assert caught.value.__notes__ == [
        f"cannot create a temporary file for '{target}': No such file or directory"]


def test_output_is_a_folder_of_the_same_name(tmp_path):
    source = tmp_path / "in.ply"
    source.write_bytes(GOOD)
    (tmp_path / "out.ply").mkdir()
    with pytest.raises(OSError) as caught:
        plyswap.convert(source, tmp_path / "out.ply")
    assert caught.value.errno in (errno.EISDIR, errno.EEXIST, errno.ENOTEMPTY)


@pytest.mark.parametrize("call, exception, message", [
    (lambda: plyswap.convert_bytes(GOOD, to="sideways"), ValueError, "not 'sideways'"),
    (lambda: plyswap.convert("a.ply", "b.ply", to="LITTLE"), ValueError, "not 'LITTLE'"),
    (lambda: plyswap.convert("a.ply", "b.ply", to=None), TypeError, "to must be a str.*NoneType"),
    (lambda: plyswap.convert("a.ply", "b.ply", to=3), TypeError, "to must be a str.*int"),
    (lambda: plyswap.convert_bytes(GOOD, to=b"little"), TypeError, "to must be a str.*bytes"),
    (lambda: plyswap.convert("a.ply", "b.ply", sync=None), TypeError, "sync must be True or"),
    (lambda: plyswap.convert("a.ply", "b.ply", overwrite=1), TypeError, "overwrite must be"),
    (lambda: plyswap.convert("a.ply"), TypeError, "needs a dst"),
    (lambda: plyswap.convert("a.ply", "b.ply", in_place=True), ValueError, "'a.ply' into itself"),
    (lambda: plyswap.convert("a.ply", "a.ply"), ValueError, "'a.ply' is the input file 'a.ply'"),
    (lambda: plyswap.convert_bytes(GOOD.decode("latin-1")), TypeError, "bytes-like"),
    (lambda: plyswap.convert_into(GOOD, bytes(len(GOOD) + 16)), TypeError, "writable"),
    (lambda: plyswap.convert_into(GOOD, bytearray(10)), ValueError, "holds 10 bytes"),
    (lambda: plyswap.convert(3, "b.ply"), TypeError, "src must be a file name or a file object"),
    (lambda: plyswap.convert("a.ply", 3.0), TypeError, "dst must be a file name or a file"),
    (lambda: plyswap.convert(io.StringIO("ply"), "b.ply"), TypeError, "binary mode"),
    (lambda: plyswap.convert("a\0.ply", "b.ply"), ValueError, "null"),
    (lambda: plyswap.convert_bytes(GOOD, "little"), TypeError, "positional"),
    (lambda: plyswap.convert_bytes(GOOD, stop=True), TypeError, "is_set"),
    (lambda: plyswap.convert_bytes(GOOD, progress=3), TypeError, "progress must be callable"),
    (lambda: plyswap.convert_many([("a.ply", "b.ply", "c.ply")]), ValueError, "pair"),
    (lambda: plyswap.convert_many(["xy"]), TypeError, "pair, not 'xy'"),
    (lambda: plyswap.convert_many("xy"), TypeError, "not the string 'xy'"),
    (lambda: plyswap.convert_many([("a.ply", 3)]), TypeError, "str, bytes or os.PathLike"),
    (lambda: plyswap.convert_many([("a.ply", "o.ply"), ("b.ply", "./o.ply")]), ValueError,
     "same destination './o.ply': 'a.ply' and 'b.ply'"),
    (lambda: plyswap.convert_many([("a.ply", "./a.ply")]), ValueError, "is the input file"),
])
def test_bad_arguments(call, exception, message):
    """Mistakes in a call are refused before anything is done, in plain
    words that name the files, never in the binding's own terms."""
    with pytest.raises(exception, match=message) as caught:
        call()
    assert not isinstance(caught.value, plyswap.PlyError)
    assert "incompatible function arguments" not in str(caught.value)
    assert "_plyswap" not in str(caught.value)


def test_output_that_is_the_input_by_another_name(tmp_path):
    source = tmp_path / "in.ply"
    source.write_bytes(GOOD)
    (tmp_path / "link.ply").symlink_to(source)
    with pytest.raises(ValueError, match="link.ply' is the input file"):
        plyswap.convert(source, tmp_path / "link.ply")
    assert source.read_bytes() == GOOD


def test_ply_error_names_the_file(tmp_path):
    source = tmp_path / "bad.ply"
    source.write_bytes(NOT_PLY[1].values[0])
    with pytest.raises(plyswap.PlyError) as caught:
        plyswap.convert(source, tmp_path / "out.ply")
    assert caught.value.filename == str(source)
    assert str(caught.value).startswith(f"{source}: ")
    again = pickle.loads(pickle.dumps(caught.value))
    assert (type(again), str(again), again.filename) == (plyswap.PlyError, str(caught.value),
                                                         str(source))
    with pytest.raises(plyswap.PlyError) as caught:
        plyswap.convert_bytes(NOT_PLY[1].values[0])
    assert caught.value.filename is None


def test_convert_many_goes_on_after_failures(tmp_path):
    """Each file's report or exception in its place, as convert() gives them
    one by one; a failed file leaves nothing, the others are converted."""
    good = tmp_path / "good.ply"
    good.write_bytes(GOOD)
    bad = tmp_path / "bad.ply"
    bad.write_bytes(NOT_PLY[1].values[0])
    missing = str(tmp_path / "missing.ply")
    out = tmp_path / "out"
    out.mkdir()
    pairs = [(good, out / "1.ply"), (missing, out / "2.ply"), (bad, out / "3.ply"),
             (str(good).encode(), str(tmp_path / "no" / "4.ply")), (good, out / "5.ply")]

    results = plyswap.convert_many(pairs, to="little")

    expected = plyswap.convert(good, tmp_path / "one.ply", to="little")
    assert results[0] == results[4] == expected
    assert type(results[1]) is FileNotFoundError and results[1].filename == missing
    assert type(results[2]) is plyswap.PlyError and str(results[2])
    assert type(results[3]) is FileNotFoundError
    assert results[3].filename == str(tmp_path / "no" / "4.ply")
    assert sorted(p.name for p in out.iterdir()) == ["1.ply", "5.ply"]
    assert (out / "5.ply").read_bytes() == (tmp_path / "one.ply").read_bytes()
    assert plyswap.convert_many([]) == []


def test_version_is_the_project_version():
    cmake = (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()
    assert plyswap.__version__ == re.search(r"project\(plyswap VERSION (\S+)", cmake)[1]
    # The distribution's metadata, also in a build folder.
    assert importlib.metadata.version("plyswap") == plyswap.__version__
