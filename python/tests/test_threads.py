"""Conversions let other Python threads run, and Ctrl+C stops them; the
helper threads a watched conversion runs on serve any number of calls at
once, and a forked child."""

import _thread
import os
import signal
import threading
import time

import numpy as np
import pytest

import plyswap

# 768 KiB of distinct floats, repeated: about 200 MB made at memcpy speed.
PATTERN = np.arange(3 << 16, dtype=">f4")
REPEATS = 256


def big_header(vertices):
    return (b"ply\nformat binary_big_endian 1.0\n"
            b"element vertex %d\nproperty float x\nproperty float y\nproperty float z\n"
            b"end_header\n" % vertices)


def test_other_threads_run_during_a_conversion():
    data = big_header(len(PATTERN) * REPEATS // 3) + PATTERN.tobytes() * REPEATS
    ticks, done = [], threading.Event()

    def ticker():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.01)
        start = time.perf_counter()
        converted = plyswap.convert_bytes(data)
        end = time.perf_counter()
    finally:
        done.set()
        thread.join()
    during = [t for t in ticks if start < t < end]
    # Held GIL: no tick at all while converting. Released: one per few ms.
    assert len(during) >= max(3, (end - start) / 0.01), (len(during), end - start)
    assert np.array_equal(np.frombuffer(converted[-PATTERN.nbytes:], "<f4"), PATTERN)


@pytest.mark.parametrize("many", [False, True], ids=["convert", "convert_many"])
def test_ctrl_c_stops_a_conversion_and_leaves_nothing(tmp_path, many):
    # A sparse 2 GB input: made at once, converted far slower than the stop.
    header = big_header(2_000_000_000 // 12)
    source = tmp_path / "big.ply"
    with open(source, "wb") as f:
        f.write(header)
        f.truncate(len(header) + 2_000_000_000 // 12 * 12)
    small = tmp_path / "small.ply"
    small.write_bytes(big_header(1) + bytes(12))
    out = tmp_path / "out"
    out.mkdir()
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    start = time.perf_counter()
    try:
        with pytest.raises(KeyboardInterrupt):
            if many:
                # The file before the stop stays converted; none after it starts.
                plyswap.convert_many([(small, out / "first.ply"), (source, out / "big.ply"),
                                      (small, out / "last.ply")])
            else:
                plyswap.convert(source, out / "big.ply")
    finally:
        timer.cancel()
    assert time.perf_counter() - start < 5
    assert [p.name for p in out.iterdir()] == (["first.ply"] if many else [])


def test_helper_threads_at_once_and_after_a_fork(tmp_path):
    """Watched calls (a stop object, or the main thread) convert on helper
    threads the module keeps: more calls at once than it keeps all end
    well, and a child forked once they exist (without its parent's
    threads) converts on helpers of its own instead of waiting forever."""
    source = tmp_path / "in.ply"
    source.write_bytes(big_header(1000) + PATTERN[:3000].tobytes())
    expected = plyswap.convert_bytes(source.read_bytes())
    stop = threading.Event()
    calls = 24  # more than the module keeps
    together = threading.Barrier(calls)
    failures = []

    def convert(index):
        together.wait()
        try:
            plyswap.convert(source, tmp_path / f"out{index}.ply", stop=stop)
        except BaseException as error:  # reported below, on the test's thread
            failures.append(error)

    threads = [threading.Thread(target=convert, args=(i,)) for i in range(calls)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert all((tmp_path / f"out{i}.ply").read_bytes() == expected for i in range(calls))

    plyswap.convert(source, tmp_path / "main.ply")  # on the main thread: watched
    child = os.fork()
    if child == 0:
        # A child that would wait forever is ended instead, failing the test.
        signal.alarm(60)
        try:
            plyswap.convert(source, tmp_path / "child.ply")
            plyswap.convert(source, tmp_path / "child-stop.ply", stop=stop)
            os._exit(0)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert (tmp_path / "child.ply").read_bytes() == expected
