"""The Dask example on a local cluster of two worker processes: a folder of
files of mixed layouts, one of them malformed."""

import pytest

import plyswap
from conftest import SAMPLES

distributed = pytest.importorskip("distributed")
import dask_convert  # noqa: E402

GOOD = [s for s in SAMPLES if s.case.kind in ("binary", "refused")]
MALFORMED = (b"ply\nformat binary_little_endian 1.0\nelement vertex 1\n"
             b"property quad x\nend_header\n\0\0\0\0")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    with cluster, distributed.Client(cluster) as client:
        yield client


def test_a_folder_on_two_workers(client, tmp_path):
    source, target = tmp_path / "in", tmp_path / "out"
    expected = {}
    for i in range(100):
        sample = GOOD[i % len(GOOD)]
        name = f"part{i // 25}/{i:03d}-{sample.name}.ply"
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_bytes(sample.data)
        expected[name] = sample.flipped
    (source / "part1" / "bad.ply").write_bytes(MALFORMED)
    (source / "part1" / "notes.txt").write_bytes(b"not a PLY name")

    outcomes = dask_convert.convert_dataset(client, str(source), str(target), batch=7)

    failed = [o for o in outcomes if not o.ok]
    assert len(outcomes) == 101
    assert [(o.source, o.error_type) for o in failed] == [
        (str(source / "part1" / "bad.ply"), "PlyError")]
    written = {str(p.relative_to(target)): p.read_bytes()
               for p in target.rglob("*") if p.is_file()}
    assert written == expected
    assert all(o.bytes_written == len(expected[o.target[len(str(target)) + 1:]])
               for o in outcomes if o.ok)


def test_a_url_through_convert_bytes(client, tmp_path):
    (tmp_path / "in").mkdir()
    for sample in GOOD[:3]:
        (tmp_path / "in" / f"{sample.name}.ply").write_bytes(sample.data)
    (tmp_path / "in" / "bad.ply").write_bytes(MALFORMED)

    outcomes = dask_convert.convert_dataset(client, f"file://{tmp_path}/in",
                                            f"file://{tmp_path}/out", to="little")

    assert sorted(o.error_type or "" for o in outcomes) == ["", "", "", "PlyError"]
    for sample in GOOD[:3]:
        little = sample.data if sample.order == "<" else sample.flipped
        assert (tmp_path / "out" / f"{sample.name}.ply").read_bytes() == little
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == sorted(
        f"{s.name}.ply" for s in GOOD[:3])
    assert plyswap.layout(tmp_path / "out" / f"{GOOD[0].name}.ply").format == (
        "binary_little_endian")
