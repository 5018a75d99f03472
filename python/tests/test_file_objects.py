"""File objects as the source and the destination of convert(), and the
conversions in memory with their reports: the same bytes as a file-to-file
conversion, in pieces, with their failures where they belong."""

import gzip
import io
import tarfile

import numpy as np
import pytest

import plyswap
from conftest import SAMPLES

GOOD = next(s for s in SAMPLES if s.case.kind == "binary" and s.case.trailing == b"")
BAD = b"ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty quad x\nend_header\n"


def big_sample():
    """3 MiB: more than one piece of a file object's reading, and more than
    the output the library holds back."""
    floats = np.arange(3 << 18, dtype=">f4")
    data = (b"ply\nformat binary_big_endian 1.0\nelement vertex %d\nproperty float x\n"
            b"property float y\nproperty float z\nend_header\n" % (len(floats) // 3)
            + floats.tobytes())
    return data, plyswap.convert_bytes(data)


class Trickle(io.RawIOBase):
    """A raw reader that hands out a few bytes at a time and, optionally,
    fails after some."""

    def __init__(self, data, fail_after=None):
        self.data, self.at, self.fail_after = data, 0, fail_after

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.fail_after is not None and self.at >= self.fail_after:
            raise ConnectionResetError("the peer went away")
        piece = self.data[self.at:self.at + 7777]
        buffer[:len(piece)] = piece
        self.at += len(piece)
        return len(piece)


def tar_member(tmp_path, data):
    with tarfile.open(tmp_path / "set.tar", "w") as tar:
        info = tarfile.TarInfo("scan.ply")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return tarfile.open(tmp_path / "set.tar").extractfile("scan.ply")


def gzip_file(tmp_path, data):
    with gzip.open(tmp_path / "scan.ply.gz", "wb", compresslevel=1) as f:
        f.write(data)
    return gzip.open(tmp_path / "scan.ply.gz", "rb")


SOURCES = {
    "BytesIO": lambda tmp_path, data: io.BytesIO(data),
    "open file": lambda tmp_path, data: (tmp_path / "in.ply").write_bytes(data) and open(
        tmp_path / "in.ply", "rb"),
    "gzip": gzip_file,
    "tar member": tar_member,
    "raw pieces": lambda tmp_path, data: Trickle(data),
}


@pytest.mark.parametrize("make", SOURCES.values(), ids=SOURCES.keys())
@pytest.mark.parametrize("into", ["BytesIO", "named file", "gzip"])
def test_file_objects_give_the_same_bytes(tmp_path, make, into):
    data, expected = big_sample()
    source = make(tmp_path, data)
    if into == "named file":
        report = plyswap.convert(source, tmp_path / "out.ply")
        written = (tmp_path / "out.ply").read_bytes()
    elif into == "gzip":
        with gzip.open(tmp_path / "out.ply.gz", "wb", compresslevel=1) as target:
            report = plyswap.convert(source, target)
        written = gzip.open(tmp_path / "out.ply.gz").read()
    else:
        target = io.BytesIO()
        report = plyswap.convert(source, target)
        written = target.getvalue()
    assert written == expected
    assert (report.bytes_read, report.bytes_written) == (len(data), len(expected))


def test_named_source_into_a_file_object(tmp_path):
    (tmp_path / "in.ply").write_bytes(GOOD.data)
    target = io.BytesIO(b"kept:")
    target.seek(0, io.SEEK_END)
    report = plyswap.convert(tmp_path / "in.ply", target, to="little")
    assert target.getvalue() == b"kept:" + plyswap.convert_bytes(GOOD.data, to="little")
    assert report == plyswap.convert(tmp_path / "in.ply", tmp_path / "out.ply", to="little")


def test_failures_of_a_file_object_conversion(tmp_path):
    """A file that is not a PLY: PlyError with no name; the reader's own
    failure: its exception; a named output is left as it was either way."""
    (tmp_path / "out.ply").write_bytes(b"kept")
    with pytest.raises(plyswap.PlyError) as caught:
        plyswap.convert(io.BytesIO(BAD), tmp_path / "out.ply")
    assert caught.value.filename is None
    data, _ = big_sample()
    with pytest.raises(ConnectionResetError):
        plyswap.convert(Trickle(data, fail_after=len(data) // 2), tmp_path / "out.ply")
    with pytest.raises(ConnectionResetError):
        plyswap.convert(Trickle(data, fail_after=len(data) // 2), io.BytesIO())
    assert (tmp_path / "out.ply").read_bytes() == b"kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.ply"]


@pytest.mark.parametrize("sample", [s for s in SAMPLES if s.case.kind == "binary"][:6],
                         ids=lambda s: s.name)
def test_reports_in_memory_match_the_files(tmp_path, sample):
    (tmp_path / "in.ply").write_bytes(sample.data)
    expected = plyswap.convert(tmp_path / "in.ply", tmp_path / "out.ply")
    converted, report = plyswap.convert_bytes(sample.data, report=True)
    assert (converted, report) == ((tmp_path / "out.ply").read_bytes(), expected)
    out = bytearray(len(sample.data) + 16)
    assert plyswap.convert_into(sample.data, out) == expected
    assert bytes(out[:expected.bytes_written]) == converted
    array = np.zeros(len(sample.data) + 16, dtype=np.uint8)
    assert plyswap.convert_into(memoryview(sample.data), array).bytes_written == len(converted)
    assert array[:len(converted)].tobytes() == converted


def test_convert_into_says_what_it_needs():
    with pytest.raises(ValueError, match=r"holds 10 bytes; the conversion needs \d+"):
        plyswap.convert_into(GOOD.data, bytearray(10))
