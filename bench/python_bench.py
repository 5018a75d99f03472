#!/usr/bin/python3
"""Times the Python module against plyswap-batch, in one run on one machine.

    PYTHONPATH=BUILD/python bench/python_bench.py BUILD/src/batch/plyswap-batch \
        [DATA_FOLDER] [RUNS]

Rows:
- convert() on a file of about 1 GB against `plyswap-batch INPUT OUTPUT` on
  the same file, in turn, old outputs removed and written out (sync) before
  each run; medians of RUNS runs (5 by default) and their ratio;
- convert_bytes() and convert_into() (into a buffer made beforehand) on
  about 200 MB in memory, the process pinned to one core: GB/s of input (the
  aim for convert_into: 2 GB/s or more);
- 2,000 files of about 50 KB converted by convert() one at a time on the
  main thread (each call watched for Ctrl+C) and, in turn, on another
  thread (nothing watches): milliseconds a file;
- the same 2,000 files through plyswap.dask.convert_dataset() on a
  LocalCluster of 2 worker processes (started before the clock starts; its
  start-up is shown apart) against one `plyswap-batch -q -o DIR FILE...`,
  in turn, each after the other's output has been written out (sync); the
  aim: within 1.2 times. Then once, for comparison, the same files as one
  Dask task per file (client.map(plyswap.convert, ...)), the form to avoid.

The convert_bytes() row mostly measures how fast the system hands out fresh
memory: the module asks for huge pages for its result itself; run it under
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 too to see what huge pages for every
allocation change.

Every output is compared with plyswap-batch's. The inputs are generated once
into DATA_FOLDER (default: python-bench-data in the current folder) and
reused. Not run by the tests: it takes a minute or two and wants a quiet
machine.
"""

import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np

import plyswap

BLOCK = 1 << 20  # records generated at a time


def header(vertices, faces):
    return (b"ply\nformat binary_big_endian 1.0\nelement vertex %d\nproperty float x\n"
            b"property float y\nproperty float z\nelement face %d\n"
            b"property list uchar int vertex_indices\nend_header\n" % (vertices, faces))


def mesh_bytes(rng, vertices, faces):
    xyz = rng.standard_normal(vertices * 3, dtype=np.float32).astype(">f4")
    tri = np.zeros(faces, dtype=[("n", "u1"), ("i", ">i4", 3)])
    tri["n"] = 3
    tri["i"] = rng.integers(0, vertices, (faces, 3))
    return xyz.tobytes() + tri.tobytes()


def write_mesh(path, vertices, faces, seed=1):
    """A big-endian triangle mesh, written in blocks."""
    expected = len(header(vertices, faces)) + 12 * vertices + 13 * faces
    if path.exists() and path.stat().st_size == expected:
        return
    rng = np.random.default_rng(seed)
    with open(path, "wb") as f:
        f.write(header(vertices, faces))
        for start in range(0, vertices, BLOCK):
            n = min(BLOCK, vertices - start)
            f.write(rng.standard_normal(n * 3, dtype=np.float32).astype(">f4").tobytes())
        for start in range(0, faces, BLOCK):
            n = min(BLOCK, faces - start)
            tri = np.zeros(n, dtype=[("n", "u1"), ("i", ">i4", 3)])
            tri["n"] = 3
            tri["i"] = rng.integers(0, vertices, (n, 3))
            f.write(tri.tobytes())


def fresh(path):
    if path.is_dir():
        shutil.rmtree(path)
    elif path.exists():
        path.unlink()
    os.sync()


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def timed_cpu(call):
    """Seconds of processor time of this process (all its threads): on a
    shared machine the wall time also counts the other programs' turns."""
    start = time.process_time()
    call()
    return time.process_time() - start


def same_files(a, b):
    return subprocess.run(["cmp", "-s", str(a), str(b)]).returncode == 0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    batch = sys.argv[1]
    data = Path(sys.argv[2] if len(sys.argv) > 2 else "python-bench-data")
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    data.mkdir(parents=True, exist_ok=True)
    failures = []

    # ---- one file of about 1 GB -------------------------------------------------------
    big = data / "mesh-1g-be.ply"
    write_mesh(big, 40_000_000, 40_000_000)
    subprocess.run(["cat", str(big)], stdout=subprocess.DEVNULL, check=True)  # page cache
    by_python, by_batch = data / "out-python.ply", data / "out-batch.ply"
    python_s, batch_s = [], []
    for run in range(runs):
        order = [("py", by_python), ("batch", by_batch)]
        for kind, out in (order if run % 2 == 0 else order[::-1]):
            fresh(out)
            if kind == "py":
                python_s.append(timed(lambda: plyswap.convert(big, out)))
            else:
                batch_s.append(timed(lambda: subprocess.run([batch, "-q", str(big), str(out)],
                                                            check=True)))
    if not same_files(by_python, by_batch):
        failures.append("convert() and plyswap-batch wrote different files")
    mb = big.stat().st_size / 1e6
    p, b = statistics.median(python_s), statistics.median(batch_s)
    print(f"{'row':34} {'MB':>8} {'python s':>9} {'batch s':>8} {'ratio':>6}")
    print(f"{'convert() 1 GB mesh':34} {mb:8.1f} {p:9.3f} {b:8.3f} {p / b:6.3f}")
    fresh(by_python)
    fresh(by_batch)

    # ---- 200 MB in memory on one core ------------------------------------------------
    rng = np.random.default_rng(2)
    vertices = 8_000_000
    faces = (200_000_000 - 12 * vertices) // 13
    memory = header(vertices, faces) + mesh_bytes(rng, vertices, faces)
    affinity = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(affinity)})
    try:
        plyswap.convert_bytes(memory)  # first touch of the allocator's pages
        seconds = statistics.median(timed(lambda: plyswap.convert_bytes(memory))
                                    for _ in range(runs))
        cpu = statistics.median(timed_cpu(lambda: plyswap.convert_bytes(memory))
                                for _ in range(runs))
        into = np.empty(len(memory) + 16, dtype=np.uint8)
        into[::4096] = 0  # every page touched once, as a buffer in use is
        into_seconds = statistics.median(timed(lambda: plyswap.convert_into(memory, into))
                                         for _ in range(runs))
    finally:
        os.sched_setaffinity(0, affinity)
    source = data / "memory.ply"
    source.write_bytes(memory)
    fresh(by_batch)
    subprocess.run([batch, "-q", str(source), str(by_batch)], check=True)
    if plyswap.convert_bytes(memory) != by_batch.read_bytes():
        failures.append("convert_bytes() differs from plyswap-batch")
    print(f"{'convert_bytes() 200 MB, one core':34} {len(memory) / 1e6:8.1f} {seconds:9.3f} "
          f"{'':>8} {len(memory) / seconds / 1e9:5.2f} GB/s"
          f"   (processor time {cpu:.3f} s: {len(memory) / cpu / 1e9:.2f} GB/s)")
    written = plyswap.convert_into(memory, into).bytes_written
    if into[:written].tobytes() != by_batch.read_bytes():
        failures.append("convert_into() differs from plyswap-batch")
    print(f"{'convert_into() 200 MB, one core':34} {len(memory) / 1e6:8.1f} {into_seconds:9.3f} "
          f"{'':>8} {len(memory) / into_seconds / 1e9:5.2f} GB/s")
    fresh(source)
    fresh(by_batch)
    del memory, into

    # ---- 2,000 small files -----------------------------------------------------------
    small = data / "small"
    if not small.is_dir() or len(list(small.iterdir())) != 2000:
        fresh(small)
        small.mkdir()
        rng = np.random.default_rng(3)
        for i in range(2000):
            (small / f"s{i:04d}.ply").write_bytes(header(2000, 1900) + mesh_bytes(rng, 2000, 1900))
    names = sorted(str(p) for p in small.iterdir())
    subprocess.run(["cat", *names], stdout=subprocess.DEVNULL, check=True)

    # convert() file by file on the main thread, where each call is watched
    # for Ctrl+C, against the same loop on another thread, where nothing
    # watches: what the watch costs a small file.
    loop_out = data / "small-loop"

    def loop():
        fresh(loop_out)
        loop_out.mkdir()
        os.sync()
        return timed(lambda: [plyswap.convert(n, str(loop_out / os.path.basename(n)))
                              for n in names])

    def loop_on_thread():
        seconds = []
        thread = threading.Thread(target=lambda: seconds.append(loop()))
        thread.start()
        thread.join()
        return seconds[0]

    main_s, thread_s = [], []
    pair = ((loop, main_s), (loop_on_thread, thread_s))
    for run in range(runs):
        for measure, into in (pair if run % 2 == 0 else pair[::-1]):
            into.append(measure())
    m, t = statistics.median(main_s), statistics.median(thread_s)
    print(f"{'2,000 files: convert() each, main':34} {'':>8} {m:9.3f} {'':>8} "
          f"{m / len(names) * 1e3:6.3f} ms a file   (on another thread, unwatched: "
          f"{t / len(names) * 1e3:.3f} ms)")

    # Imported here, as the rows above need no Dask; a name of its own, as
    # an 'import plyswap.dask' would make plyswap local to this function.
    from plyswap import dask as plyswap_dask
    from dask.distributed import Client, LocalCluster

    start = time.perf_counter()
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=":0")
    client = Client(cluster)
    startup = time.perf_counter() - start
    dask_out, batch_out = data / "small-dask", data / "small-batch"
    dask_s, batch_s = [], []
    def by_dask():
        fresh(dask_out)
        dask_s.append(timed(lambda: plyswap_dask.convert_dataset(client, str(small),
                                                                 str(dask_out))))

    def by_batch():
        fresh(batch_out)
        batch_out.mkdir()
        os.sync()
        batch_s.append(timed(lambda: subprocess.run([batch, "-q", "-o", str(batch_out), *names],
                                                    check=True)))

    with cluster, client:
        # In turn, each right after the system has written out what the
        # other left: the second of a pair would otherwise pay for the
        # first one's writeback.
        for run in range(runs):
            for measure in ((by_dask, by_batch) if run % 2 == 0 else (by_batch, by_dask)):
                measure()
        # The trap, once: a task per file.
        trap_out = data / "small-trap"
        fresh(trap_out)
        trap_out.mkdir()
        os.sync()
        targets = [str(trap_out / os.path.basename(n)) for n in names]
        trap_s = timed(lambda: client.gather(client.map(plyswap.convert, names, targets,
                                                        pure=False)))
        fresh(trap_out)
    if subprocess.run(["diff", "-rq", str(dask_out), str(batch_out)]).returncode != 0:
        failures.append("Dask and plyswap-batch wrote different small files")
    if subprocess.run(["diff", "-rq", str(loop_out), str(batch_out)]).returncode != 0:
        failures.append("convert() and plyswap-batch wrote different small files")
    d, b = statistics.median(dask_s), statistics.median(batch_s)
    mb = sum(os.path.getsize(n) for n in names) / 1e6
    print(f"{'2,000 files: plyswap.dask 2 workers':34} {mb:8.1f} {d:9.3f} {b:8.3f} {d / b:6.3f}"
          f"   (cluster start-up {startup:.2f} s, not counted)")
    print(f"{'2,000 files: a Dask task per file':34} {mb:8.1f} {trap_s:9.3f} {b:8.3f} "
          f"{trap_s / b:6.3f}   (one run)")
    fresh(dask_out)
    fresh(batch_out)
    fresh(loop_out)

    print(f"load average at the end: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; "
          f"GLIBC_TUNABLES={os.environ.get('GLIBC_TUNABLES', '')!r}")
    for failure in failures:
        print("python_bench:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
