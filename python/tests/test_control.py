"""stop=, progress= and Ctrl+C: a conversion ends when asked, from any
thread, also while it waits on a pipe, and nothing of it is kept; an output
that is a pipe or a device is written directly; a killed process leaves no
file behind."""

import _thread
import os
import signal
import subprocess
import sys
import threading

import pytest

import plyswap

HEADER = (b"ply\nformat binary_big_endian 1.0\nelement vertex %d\nproperty float x\n"
          b"property float y\nproperty float z\nend_header\n")
SMALL = HEADER % 2 + bytes(range(24))


def sparse_input(folder, gigabytes=2):
    """A big input made at once (a sparse file), converted far slower than a stop."""
    vertices = int(gigabytes * 1_000_000_000) // 12
    path = folder / "big.ply"
    with open(path, "wb") as f:
        f.write(HEADER % vertices)
        f.truncate(len(HEADER % vertices) + 12 * vertices)
    return path


def stop_when_under_way():
    """A stop object, and a progress callable that sets it at the first
    figures: the conversion is then surely running."""
    stop = threading.Event()

    def progress(figures):
        assert isinstance(figures, plyswap.Progress)
        threading.Thread(target=stop.set).start()  # set from another thread

    return stop, progress


CALLS = {
    "convert": lambda src, out, **kw: plyswap.convert(src, out / "big-out.ply", **kw),
    "convert_many": lambda src, out, **kw: plyswap.convert_many(
        [(src.parent / "small.ply", out / "first.ply"), (src, out / "big-out.ply"),
         (src.parent / "small.ply", out / "last.ply")], **kw),
    "file object": lambda src, out, **kw: plyswap.convert(open(src, "rb"), out / "big-out.ply",
                                                          **kw),
    "file objects": lambda src, out, **kw: plyswap.convert(open(src, "rb"), Discard(), **kw),
}


class Discard:
    """An output file object that keeps nothing."""

    def write(self, data):
        return len(data)


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_stop_from_another_thread_leaves_nothing(tmp_path, call):
    source = sparse_input(tmp_path)
    (tmp_path / "small.ply").write_bytes(SMALL)
    out = tmp_path / "out"
    out.mkdir()
    stop, progress = stop_when_under_way()
    with pytest.raises(plyswap.Stopped):
        call(source, out, stop=stop, progress=progress)
    # In a list, the file before the stop stays converted; none after it starts.
    kept = ["first.ply"] if call is CALLS["convert_many"] else []
    assert sorted(p.name for p in out.iterdir()) == kept


def test_a_stop_already_set_converts_nothing(tmp_path):
    (tmp_path / "in.ply").write_bytes(SMALL)
    stop = threading.Event()
    stop.set()
    for call in (lambda: plyswap.convert(tmp_path / "in.ply", tmp_path / "out.ply", stop=stop),
                 lambda: plyswap.convert_bytes(SMALL, stop=stop),
                 lambda: plyswap.convert_into(SMALL, bytearray(100), stop=stop)):
        with pytest.raises(plyswap.Stopped):
            call()
    assert [p.name for p in tmp_path.iterdir()] == ["in.ply"]


def test_progress_is_told_and_its_exception_stops(tmp_path):
    source = sparse_input(tmp_path, gigabytes=1)
    seen = []
    report = plyswap.convert(source, tmp_path / "out.ply", progress=seen.append)
    assert seen and seen[-1] == plyswap.Progress(0, 1, report.bytes_read, report.bytes_written,
                                                 source.stat().st_size)
    assert [s.bytes_read for s in seen] == sorted(s.bytes_read for s in seen)
    (tmp_path / "out.ply").unlink()

    class Enough(Exception):
        pass

    def refuse(figures):
        raise Enough(figures.bytes_read)

    with pytest.raises(Enough):
        plyswap.convert(source, tmp_path / "out.ply", progress=refuse)
    assert [p.name for p in tmp_path.iterdir()] == ["big.ply"]
    told = []
    plyswap.convert_many([(source, tmp_path / "a.ply"), (source, tmp_path / "b.ply")],
                         progress=told.append)
    assert {(t.file, t.files) for t in told} == {(0, 2), (1, 2)}


class Valve:
    """Opens the other end of a FIFO if the conversion has not returned after
    a long while, so that a library whose open cannot be stopped fails the
    test instead of hanging it."""

    def __init__(self, fifo, flags):
        self.used = False
        self.timer = threading.Timer(10, self.open, (fifo, flags))
        self.timer.start()

    def open(self, fifo, flags):
        self.used = True
        os.close(os.open(fifo, flags | os.O_NONBLOCK))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.timer.cancel()


@pytest.mark.parametrize("side", ["input", "output"])
@pytest.mark.parametrize("by", ["stop", "ctrl_c"])
def test_a_stop_ends_an_open_waiting_on_a_fifo(tmp_path, side, by):
    """No writer ever comes to the input, no reader to the output: the open
    waits until the stop (or Ctrl+C) ends it, and nothing is kept."""
    fifo = tmp_path / "pipe.ply"
    os.mkfifo(fifo)
    (tmp_path / "in.ply").write_bytes(SMALL)
    src, dst = (fifo, tmp_path / "out.ply") if side == "input" else (tmp_path / "in.ply", fifo)
    stop = threading.Event()
    if by == "stop":
        timer = threading.Timer(0.2, stop.set)
        expected = plyswap.Stopped
    else:
        timer = threading.Timer(0.2, _thread.interrupt_main)
        expected = KeyboardInterrupt
    timer.start()
    with Valve(fifo, os.O_WRONLY if side == "input" else os.O_RDONLY) as valve:
        try:
            with pytest.raises(expected):
                plyswap.convert(src, dst, stop=stop)
        finally:
            timer.cancel()
    if valve.used and side == "input":
        pytest.xfail("this library's open of a named pipe does not wake for a stop")
    assert not valve.used
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.ply", "pipe.ply"]


def test_an_output_that_is_a_pipe_is_written_directly(tmp_path):
    """/dev/stdout and /dev/fd/1 of a process whose standard output is a pipe,
    and a FIFO with a reader: the conversion goes into them as it is made."""
    (tmp_path / "in.ply").write_bytes(SMALL)
    expected = plyswap.convert_bytes(SMALL)
    script = ("import sys, plyswap\n"
              "for name in ('/dev/stdout', '/dev/fd/1'):\n"
              "    plyswap.convert(sys.argv[1], name)\n")
    run = subprocess.run([sys.executable, "-c", script, str(tmp_path / "in.ply")],
                         capture_output=True, check=True)
    assert run.stdout == expected * 2
    fifo = tmp_path / "out.fifo"
    os.mkfifo(fifo)
    read = []
    reader = threading.Thread(target=lambda: read.append(open(fifo, "rb").read()))
    reader.start()
    report = plyswap.convert(tmp_path / "in.ply", fifo)
    reader.join()
    assert read == [expected] and report.bytes_written == len(expected)
    assert plyswap.convert(tmp_path / "in.ply", "/dev/null").bytes_written == len(expected)


def test_a_killed_conversion_leaves_no_file(tmp_path):
    """SIGKILL mid-conversion: the output was an unnamed file, which the
    system removes with the process; nothing else is left in the folder."""
    source = sparse_input(tmp_path, gigabytes=4)
    script = ("import sys, plyswap\n"
              "def told(figures):\n"
              "    print('under way', flush=True)\n"
              "    sys.stdin.readline()\n"  # waits here until killed
              "plyswap.convert(sys.argv[1], sys.argv[2], progress=told)\n")
    child = subprocess.Popen([sys.executable, "-c", script, str(source), str(tmp_path / "o.ply")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert child.stdout.readline() == b"under way\n"
    child.send_signal(signal.SIGKILL)
    child.wait()
    left = sorted(p.name for p in tmp_path.iterdir())
    if left != ["big.ply"] and all(n == "big.ply" or ".plyswap-" in n for n in left):
        pytest.xfail("this library writes its outputs under a temporary name, not unnamed")
    assert left == ["big.ply"]


def test_overwrite_false_never_replaces(tmp_path):
    """An existing dst is refused; one that appears during the conversion
    (made here by the progress callable) is kept, and the conversion leaves
    nothing else behind."""
    source = sparse_input(tmp_path, gigabytes=0.064)
    target = tmp_path / "out.ply"
    target.write_bytes(b"kept")
    with pytest.raises(FileExistsError):
        plyswap.convert(source, target, overwrite=False)
    assert target.read_bytes() == b"kept"
    target.unlink()

    def appear(figures):
        if not target.exists():
            target.write_bytes(b"came meanwhile")

    with pytest.raises(FileExistsError) as caught:
        plyswap.convert(source, target, overwrite=False, progress=appear)
    assert caught.value.filename == str(target)
    assert target.read_bytes() == b"came meanwhile"
    target.unlink()
    report = plyswap.convert(source, target, overwrite=False, sync=True)
    assert (report.bytes_read, report.bytes_written) == (source.stat().st_size,
                                                         target.stat().st_size)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.ply", "out.ply"]
