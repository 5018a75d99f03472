"""plyswap.dask on a local cluster of two worker processes: a folder of files
of mixed layouts, one of them malformed; a cancelled computation; Ctrl+C."""

import os
import signal
import subprocess
import sys
import threading

import pytest

import plyswap
from conftest import SAMPLES

distributed = pytest.importorskip("distributed")
import plyswap.dask as dask_convert  # noqa: E402

GOOD = [s for s in SAMPLES if s.case.kind in ("binary", "refused")]
MALFORMED = (b"ply\nformat binary_little_endian 1.0\nelement vertex 1\n"
             b"property quad x\nend_header\n\0\0\0\0")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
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
    # An unfinished output of an earlier run is no input.
    (source / "part1" / ".x.ply.plyswap-AbC123").write_bytes(MALFORMED)

    outcomes = dask_convert.convert_dataset(client, str(source), str(target), batch=7)

    failed = [o for o in outcomes if not o.ok]
    assert len(outcomes) == 101
    assert [(o.source, o.error_type, o.error) for o in failed] == [
        (str(source / "part1" / "bad.ply"), "PlyError",
         f"{source / 'part1' / 'bad.ply'}: header line 4: unknown type 'quad'")]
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


def test_a_target_inside_the_source_is_never_read(client, tmp_path):
    """Run twice into a folder inside the source: the second run converts the
    same files again, not the first run's outputs."""
    sample = GOOD[0]
    (tmp_path / "a.ply").write_bytes(sample.data)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "b.ply").write_bytes(sample.data)
    for _ in range(2):
        outcomes = dask_convert.convert_dataset(client, str(tmp_path), str(tmp_path / "out"))
        assert sorted(os.path.relpath(o.source, tmp_path) for o in outcomes) == [
            "a.ply", os.path.join("sub", "b.ply")]
        assert all(o.ok for o in outcomes)
    assert (tmp_path / "out" / "sub" / "b.ply").read_bytes() == sample.flipped
    assert not (tmp_path / "out" / "out").exists()


def endless_input(fifo):
    """Writes into fifo a header of a huge vertex count and zeros until its
    reader goes; the thread doing it, whose connected event is set once a
    reader has opened the fifo."""
    connected = threading.Event()

    def write():
        try:
            with open(fifo, "wb") as f:
                connected.set()
                f.write(b"ply\nformat binary_big_endian 1.0\nelement vertex 4000000000000\n"
                        b"property float x\nend_header\n")
                while True:
                    f.write(bytes(1 << 16))
        except (BrokenPipeError, OSError):
            pass

    thread = threading.Thread(target=write, daemon=True)
    thread.connected = connected
    thread.start()
    return thread


@pytest.mark.parametrize("task", ["the batched helper", "plyswap.convert given no stop"])
def test_cancelling_stops_the_running_conversion(tmp_path, task):
    """A task converting an input that never ends is cancelled: the worker's
    only thread is free again, which it is only once the conversion stopped,
    and the output is not left behind. Also for plyswap.convert itself,
    mapped over files as a user writes it first."""
    fifo = tmp_path / "endless.ply"
    os.mkfifo(fifo)
    writer = endless_input(fifo)
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        out = str(tmp_path / "out.ply")
        if task == "the batched helper":
            endless = client.submit(dask_convert.convert_pairs, [(str(fifo), out)], pure=False)
        else:
            endless = client.submit(plyswap.convert, str(fifo), out, pure=False)
        assert writer.connected.wait(timeout=120)
        client.cancel(endless)
        # Runs only once the worker's one thread has come back.
        after = client.submit(dask_convert.convert_pairs, [], pure=False)
        assert after.result(timeout=60) == []
    writer.join(timeout=60)
    assert not writer.is_alive()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["endless.ply"]


def test_the_command_names_each_failed_file_once(tmp_path):
    """As plyswap-batch words a failure: the file it is about, then what went
    wrong; the exit status says some failed."""
    source, target = tmp_path / "in", tmp_path / "out"
    (source / "part").mkdir(parents=True)
    (source / "bad.ply").write_bytes(MALFORMED)
    (source / "part" / "good.ply").write_bytes(GOOD[0].data)
    target.mkdir()
    (target / "part").write_bytes(b"a file where the folder should be")
    # Run from tmp_path, to show the names as given: the module found as here.
    package = os.path.dirname(os.path.dirname(plyswap.__file__))
    path = os.pathsep.join(filter(None, [package, os.environ.get("PYTHONPATH")]))
    run = subprocess.run([sys.executable, "-m", "plyswap.dask", "in", "out", "--workers", "1",
                          "--quiet"], cwd=tmp_path, capture_output=True, timeout=300,
                         env={**os.environ, "PYTHONPATH": path})
    assert run.returncode == 1, run.stderr.decode()
    said = ["in/bad.ply: header line 4: unknown type 'quad'",
            "out/part/good.ply: cannot examine: Not a directory"]
    assert run.stderr.decode().splitlines() == [f"python3 -m plyswap.dask: {s}" for s in said]
    if "PLYSWAP_BATCH" in os.environ:  # word for word what plyswap-batch says
        for pair in (["in/bad.ply", "out/bad.ply"], ["in/part/good.ply", "out/part/good.ply"]):
            batch = subprocess.run([os.environ["PLYSWAP_BATCH"], *pair], cwd=tmp_path,
                                   capture_output=True)
            assert batch.stderr.decode().splitlines() == [f"plyswap-batch: {said.pop(0)}"]


def test_ctrl_c_prints_one_line(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    os.mkfifo(source / "endless.ply")
    writer = endless_input(source / "endless.ply")
    run = subprocess.Popen([sys.executable, "-m", "plyswap.dask", str(source), str(tmp_path / "out"),
                            "--workers", "1", "--quiet"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    assert writer.connected.wait(timeout=120)
    os.killpg(run.pid, signal.SIGINT)  # as the terminal sends it, to the whole group
    out, err = run.communicate(timeout=120)
    assert run.returncode == 130, err
    assert err.decode().count("\n") == 1, err.decode()
    assert "interrupted" in err.decode()
    writer.join(timeout=60)
    assert not (tmp_path / "out" / "endless.ply").exists()
