"""The stubs under Debian 12's mypy: what the module takes type-checks,
what it refuses does not, and the Dask example passes."""

import os
import pathlib
import subprocess
import sys

import pytest

import plyswap

pytest.importorskip("mypy")

GOOD = '''
import array, gzip, io, threading
import plyswap
from plyswap import Report

to: str = "little"
stop = threading.Event()
def told(progress: plyswap.Progress) -> None:
    print(progress.bytes_read, progress.total_bytes)
r: Report = plyswap.convert("a.ply", "b.ply", to=to, stop=stop, progress=told)
plyswap.convert("a.ply", in_place=True, sync=True)
plyswap.convert(io.BytesIO(b"ply"), io.BytesIO(), overwrite=False)
with gzip.open("a.ply.gz", "rb") as g, open("b.ply", "wb") as w:
    plyswap.convert(g, w)
data: bytes = plyswap.convert_bytes(b"ply", to=to)
pair: tuple[bytes, Report] = plyswap.convert_bytes(bytearray(b"ply"), report=True)
plyswap.convert_bytes(memoryview(b"ply"))
plyswap.convert_bytes(array.array("B"))  # numpy arrays too: they have tobytes()
plyswap.convert_into(b"ply", bytearray(10))
plyswap.convert_into(b"ply", array.array("B", bytes(10)))
outcomes: list[Report | Exception] = plyswap.convert_many([("a.ply", "b.ply")], stop=stop)
plyswap.layout(b"ply").elements[0].properties[0].count_type
'''

BAD = '''
import plyswap
plyswap.convert_bytes("a str")
plyswap.convert_into(b"ply", b"read only")
plyswap.convert("a.ply", "b.ply", to=b"little")
plyswap.convert("a.ply", "b.ply", sync=None)
plyswap.convert("a.ply", "b.ply", stop=3)
plyswap.convert_many(["ab"])
'''


@pytest.fixture(scope="module")
def errors(tmp_path_factory):
    """mypy run once on the three files: its error lines by file name."""
    folder = tmp_path_factory.mktemp("typing")
    (folder / "good.py").write_text(GOOD)
    (folder / "bad.py").write_text(BAD)
    example = pathlib.Path(__file__).parents[2] / "examples" / "dask_convert.py"
    env = dict(os.environ, MYPYPATH=str(pathlib.Path(plyswap.__file__).parents[1]))
    # Dask's own sources make most of the work: a cache kept between runs
    # (the build folder's) saves it.
    cache = os.environ.get("PLYSWAP_MYPY_CACHE", os.devnull)
    run = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", cache,
                          str(folder / "good.py"), str(folder / "bad.py"),
                          str(example)], capture_output=True, text=True, env=env)
    found = {"good.py": [], "bad.py": [], "dask_convert.py": []}
    for line in run.stdout.splitlines():
        if ": error:" in line:
            path, number = line.split(":")[:2]
            found[os.path.basename(path)].append((int(number), line))
    return found


def test_what_the_module_takes_type_checks(errors):
    assert errors["good.py"] == []


def test_what_the_module_refuses_does_not(errors):
    assert [number for number, _ in errors["bad.py"]] == [3, 4, 5, 6, 7, 8], errors["bad.py"]


def test_the_dask_example_type_checks(errors):
    assert errors["dask_convert.py"] == []
