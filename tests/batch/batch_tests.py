#!/usr/bin/python3
"""End-to-end tests of the real plyswap-batch process, with no display.

    batch_tests.py PLYSWAP_BATCH [unittest options]

Files are made from the PLY format by ply_samples.py, converted by the
program in a temporary folder, and checked byte for byte against the same
sample written in the other byte order, and value by value with the
independent reader of tests/reader/ply_reader.py.
"""

import array
import errno
import os
import random
import re
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "reader"))

try:
    from ply_reader import bits, read_ply  # noqa: E402
except ImportError as missing:
    sys.exit(f"batch_tests: {missing} (Debian: apt-get install python3-numpy)")
from ply_samples import OTHER_FORMAT, SHAPES, Prop, Sample, random_sample  # noqa: E402

BATCH = None  # the program under test, from the command line
FORMATS = ("binary_big_endian", "binary_little_endian")
NOBODY = 65534
TEMPORARY = re.compile(r"^\..*\.plyswap-[A-Za-z0-9]{6}$")


def counts_text(sample):
    return ", ".join(f"{e.name} {len(e.records)}" for e in sample.elements) or "no elements"


def check_with_reader(test, sample, data, fmt):
    """The reader finds the sample's values, bit for bit, in a file of fmt."""
    ply = read_ply(data, allow_trailing=True)
    test.assertEqual(ply.header.format, fmt)
    for element in sample.elements:
        columns = ply.data[element.name]
        for i, prop in enumerate(element.props):
            got = columns[prop.name]
            if prop.count_type:
                test.assertEqual(got.counts.tolist(), [len(r[i]) for r in element.records])
                test.assertEqual(bits(got.items).tolist(),
                                 [item for r in element.records for item in r[i]])
            else:
                test.assertEqual(bits(got).tolist(), [r[i] for r in element.records])
    test.assertEqual(data[ply.body_end:], sample.trailing)


def drop_privileges():
    """As the superuser, become nobody, so that permission bits bind."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


class BatchTest(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="plyswap-batch-")
        self.folder = self._folder.name
        self.rng = random.Random(20240611)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}

    def tearDown(self):
        for root, dirs, _ in os.walk(self.folder):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
        self._folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def listing(self, sub="."):
        return sorted(os.listdir(self.path(sub)))

    def assert_no_temporaries(self):
        for root, _, files in os.walk(self.folder):
            left = [f for f in files if TEMPORARY.match(f)]
            self.assertEqual(left, [], f"temporary files left in {root}")

    def run_batch(self, *args, data=None, preexec=None, timeout=60):
        return subprocess.run([BATCH, *args], cwd=self.folder, input=data, env=self.env,
                              capture_output=True, timeout=timeout, preexec_fn=preexec)

    def floats(self, name, megabytes):
        """A big-endian cloud of float points; returns its little-endian form."""
        data = self.rng.randbytes((megabytes << 20) // 12 * 12)
        header = (f"ply\nformat binary_big_endian 1.0\nelement vertex {len(data) // 12}\n"
                  "property float x\nproperty float y\nproperty float z\nend_header\n")
        self.write(name, header.encode() + data)
        words = array.array("I", data)
        words.byteswap()
        return header.replace("big", "little").encode() + words.tobytes()

    def assert_ran(self, run, status=0):
        self.assertEqual(run.returncode, status,
                         f"stdout: {run.stdout[-2000:]!r}\nstderr: {run.stderr[-2000:]!r}")

    def assert_error(self, run, name, fragment, status=1):
        """Exited with status, saying on standard error what went wrong
        with the file of that name."""
        self.assert_ran(run, status)
        text = run.stderr.decode("utf-8", "replace")
        self.assertIn(f"plyswap-batch: {name}: ", text)
        self.assertRegex(text, fragment)


class Conversion(BatchTest):
    def test_every_shape_both_ways_and_back(self):
        for shape in SHAPES:
            for fmt in FORMATS:
                with self.subTest(shape=shape, fmt=fmt):
                    other = OTHER_FORMAT[fmt]
                    sample = random_sample(self.rng, shape, trailing=b"\x00after\xff")
                    self.write("in.ply", sample.encode(fmt))
                    run = self.run_batch("in.ply", "out.ply")
                    self.assert_ran(run)
                    self.assertEqual(run.stdout.decode(),
                                     f"in.ply -> out.ply: {fmt} -> {other}, "
                                     f"{counts_text(sample)}\n")
                    self.assertEqual(run.stderr, b"")
                    out = self.read("out.ply")
                    self.assertEqual(out, sample.encode(other))
                    check_with_reader(self, sample, out, other)
                    self.assert_ran(self.run_batch("out.ply", "back.ply"))
                    self.assertEqual(self.read("back.ply"), self.read("in.ply"))
                    self.assertEqual(self.listing(), ["back.ply", "in.ply", "out.ply"])
                    for name in self.listing():
                        os.remove(self.path(name))

    def test_the_format_line_is_written_anew_whatever_its_spelling(self):
        sample = random_sample(self.rng, "triangles")
        for line in ["format  binary_big_endian   1.0", "format\tbinary_big_endian\t1.0",
                     "format binary_big_endian 1.0\r"]:
            with self.subTest(line=line):
                self.write("in.ply", sample.encode("binary_big_endian", format_line=line))
                self.assert_ran(self.run_batch("in.ply", "out.ply"))
                self.assertEqual(self.read("out.ply"), sample.encode("binary_little_endian"))

    def test_an_ascii_file_is_copied_unchanged(self):
        data = (b"ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nend_header\n"
                b"1.5\n-2\n")
        self.write("in.ply", data)
        run = self.run_batch("in.ply", "out.ply")
        self.assert_ran(run)
        self.assertEqual(run.stdout, b"in.ply -> out.ply: copied unchanged (ascii)\n")
        self.assertEqual(self.read("out.ply"), data)


class ManyFiles(BatchTest):
    def make(self, name, fmt, shape="triangles"):
        sample = random_sample(self.rng, shape)
        self.write(name, sample.encode(fmt))
        return sample

    def test_a_folder_of_files_into_another(self):
        samples = {"a.ply": self.make("a.ply", "binary_big_endian"),
                   "b.ply": self.make("b.ply", "binary_little_endian", "point_cloud"),
                   "sub/c.ply": self.make("sub/c.ply", "binary_big_endian", "every_type")}
        os.mkdir(self.path("out"))
        run = self.run_batch("-o", "out", *samples)
        self.assert_ran(run)
        lines = run.stdout.decode().splitlines()
        self.assertEqual(len(lines), 3)
        for line, (name, sample) in zip(lines, samples.items()):
            base = os.path.basename(name)
            fmt = read_ply(self.read(name)).header.format
            self.assertEqual(line, f"{name} -> out/{base}: {fmt} -> {OTHER_FORMAT[fmt]}, "
                                   f"{counts_text(sample)}")
            self.assertEqual(self.read(f"out/{base}"), sample.encode(OTHER_FORMAT[fmt]))
        self.assertEqual(self.listing("out"), ["a.ply", "b.ply", "c.ply"])
        self.assert_no_temporaries()

    def test_a_second_file_of_the_same_name_is_not_written_over_the_first(self):
        first = self.make("x/m.ply", "binary_big_endian")
        self.make("y/m.ply", "binary_big_endian")
        os.mkdir(self.path("out"))
        run = self.run_batch("-o", "out/", "x/m.ply", "y/m.ply")
        self.assert_error(run, "y/m.ply", "same name")
        self.assertEqual(self.read("out/m.ply"), first.encode("binary_little_endian"))
        self.assertEqual(run.stdout.decode(), "x/m.ply -> out/m.ply: binary_big_endian -> "
                                              f"binary_little_endian, {counts_text(first)}\n")

    def test_to_an_order_copies_files_already_in_it(self):
        big = self.make("big.ply", "binary_big_endian")
        little = self.make("little.ply", "binary_little_endian")
        for order, fmt in (("little", "binary_little_endian"), ("big", "binary_big_endian")):
            with self.subTest(order=order):
                os.mkdir(self.path(order))
                run = self.run_batch("--to", order, "-o", order, "big.ply", "little.ply")
                self.assert_ran(run)
                done, kept = ("big", "little") if order == "little" else ("little", "big")
                self.assertEqual(self.read(f"{order}/big.ply"), big.encode(fmt))
                self.assertEqual(self.read(f"{order}/little.ply"), little.encode(fmt))
                self.assertIn(f"{kept}.ply -> {order}/{kept}.ply: copied unchanged "
                              f"(already {fmt})", run.stdout.decode())
                self.assertIn(f"{done}.ply -> {order}/{done}.ply: {OTHER_FORMAT[fmt]} -> {fmt}",
                              run.stdout.decode())

    def test_in_place_replaces_each_file_and_leaves_one_already_in_order(self):
        big = self.make("big.ply", "binary_big_endian")
        little = self.make("little.ply", "binary_little_endian", "every_type")
        self.assert_ran(self.run_batch("--in-place", "big.ply", "little.ply"))
        self.assertEqual(self.read("big.ply"), big.encode("binary_little_endian"))
        self.assertEqual(self.read("little.ply"), little.encode("binary_big_endian"))

        before = os.stat(self.path("big.ply"))
        run = self.run_batch("--in-place", "--to=little", "big.ply", "little.ply")
        self.assert_ran(run)
        self.assertEqual(run.stdout.decode().splitlines(), [
            "big.ply: left unchanged (already binary_little_endian)",
            f"little.ply: binary_big_endian -> binary_little_endian, {counts_text(little)}"])
        after = os.stat(self.path("big.ply"))
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertEqual(self.read("little.ply"), little.encode("binary_little_endian"))
        self.assertEqual(self.listing(), ["big.ply", "little.ply"])

    def test_odd_names_are_taken_exactly_as_given(self):
        names = ["with space.ply", "comma,name.ply", "quote'd \"x\".ply",
                 "\u00e9t\u00e9 \u2713.ply", "-dash.ply", "n" * 250]
        folder = "out, \u00e9 'q'"
        os.mkdir(self.path(folder))
        for name in names:
            with self.subTest(name=name):
                sample = self.make(name, "binary_big_endian")
                expected = sample.encode("binary_little_endian")
                run = self.run_batch("--", name, name + " out")
                self.assert_ran(run)
                self.assertEqual(self.read(name + " out"), expected)
                self.assertTrue(run.stdout.decode().startswith(f"{name} -> {name} out: "))
                self.assert_ran(self.run_batch("-o", folder, "--", name))
                self.assertEqual(self.read(f"{folder}/{name}"), expected)
        self.assert_no_temporaries()


    def test_files_that_end_out_of_order_are_told_in_the_order_named(self):
        # A large file first: the small ones after it end before it does.
        expected = {"big.ply": self.floats("big.ply", 4)}
        names = ["big.ply"]
        for i in range(12):
            name = f"s{i:02}.ply"
            names.append(name)
            if i % 5 == 3:
                self.write(name, b"ply\nformat binary_big_endian 1.0\nelement\n")
            else:
                expected[name] = self.make(name, "binary_big_endian").encode(
                    "binary_little_endian")
        names.insert(6, "missing.ply")
        os.mkdir(self.path("out"))
        run = self.run_batch("-o", "out", *names)
        self.assert_ran(run, 1)
        told = [line.split(" -> ")[0] for line in run.stdout.decode().splitlines()]
        self.assertEqual(told, [name for name in names if name in expected])
        failed = [line.split(": ")[1] for line in run.stderr.decode().splitlines()]
        self.assertEqual(failed, [name for name in names if name not in expected])
        self.assertEqual(self.listing("out"), sorted(expected))
        for name, data in expected.items():
            self.assertEqual(self.read(f"out/{name}"), data, name)

    def test_a_file_written_by_one_and_read_by_another_waits_for_the_first(self):
        converted = self.floats("a.ply", 2)
        os.mkdir(self.path("out"))
        self.write("out/a.ply", self.make("old.ply", "binary_little_endian").encode(
            "binary_little_endian"))
        os.symlink("out/a.ply", self.path("link.ply"))
        self.assert_ran(self.run_batch("-q", "-o", "out", "a.ply", "link.ply"))
        self.assertEqual(self.read("out/a.ply"), converted)
        self.assertEqual(self.read("out/link.ply"), self.read("a.ply"))


class Streams(BatchTest):
    def big_point_cloud(self, count):
        """A mesh far larger than what a stream holds back: the vertices and
        one triangle, big-endian, and what its conversion gives."""
        import numpy as np
        values = np.random.default_rng(5).integers(0, 2**32, size=count * 3 + 3, dtype=np.uint32)
        header = (f"ply\nformat binary_big_endian 1.0\nelement vertex {count}\n"
                  "property float x\nproperty float y\nproperty float z\nelement face 1\n"
                  "property list uchar int vertex_indices\nend_header\n").encode()
        little = header.replace(b"big", b"little")
        vertices, face = values[:-3], values[-3:]
        return (header + vertices.astype(">u4").tobytes() + b"\x03" + face.astype(">u4").tobytes(),
                little + vertices.astype("<u4").tobytes() + b"\x03" + face.astype("<u4").tobytes())

    def test_a_pipe_in_and_out(self):
        sample = random_sample(self.rng, "every_type")
        data, expected = sample.encode("binary_little_endian"), sample.encode("binary_big_endian")
        line = f"binary_little_endian -> binary_big_endian, {counts_text(sample)}\n"

        run = self.run_batch("-", "-", data=data)
        self.assert_ran(run)
        self.assertEqual(run.stdout, expected)
        self.assertEqual(run.stderr.decode(), "standard input -> standard output: " + line)

        run = self.run_batch("-", "out.ply", data=data)
        self.assert_ran(run)
        self.assertEqual(self.read("out.ply"), expected)
        self.assertEqual(run.stdout.decode(), "standard input -> out.ply: " + line)

        self.write("in.ply", data)
        run = self.run_batch("in.ply", "-")
        self.assert_ran(run)
        self.assertEqual(run.stdout, expected)

    def test_a_header_longer_than_what_a_stream_holds(self):
        sample = random_sample(self.rng, "triangles")
        sample.comments = [f"{i:07d} " + "c" * 90 for i in range(12_000)]
        data = sample.encode("binary_big_endian")
        self.assertGreater(data.index(b"end_header"), 1 << 20)
        run = self.run_batch("-", "-", data=data)
        self.assert_ran(run)
        self.assertEqual(run.stdout, sample.encode("binary_little_endian"))

    def test_a_pipe_much_longer_than_what_a_stream_holds_in_bounded_memory(self):
        data, expected = self.big_point_cloud(5_000_000)
        process = subprocess.Popen([BATCH, "-", "-"], cwd=self.folder, env=self.env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        received = []

        def feed():
            try:
                for start in range(0, len(data), 1 << 20):
                    process.stdin.write(data[start:start + (1 << 20)])
                process.stdin.close()
            except BrokenPipeError:
                pass  # the process ended early: its status tells why

        def drain():
            received.append(process.stdout.read())

        threads = [threading.Thread(target=feed), threading.Thread(target=drain)]
        for thread in threads:
            thread.start()
        peak_kib = 0
        while process.poll() is None:
            try:
                with open(f"/proc/{process.pid}/status") as status:
                    for line in status:
                        if line.startswith("VmHWM:"):
                            peak_kib = max(peak_kib, int(line.split()[1]))
            except (FileNotFoundError, ProcessLookupError):
                break
            time.sleep(0.01)
        for thread in threads:
            thread.join(timeout=60)
        process.wait(timeout=60)
        self.assertEqual(process.returncode, 0, process.stderr.read())
        self.assertEqual(received[0], expected)
        # The stream is 60 MB; what the process holds stays far below it.
        self.assertLess(peak_kib, 24 << 10, "peak resident memory in KiB")


class Faults(BatchTest):
    def test_a_missing_input_creates_nothing(self):
        for args in (["missing.ply", "out.ply"], ["-o", ".", "missing.ply"],
                     ["--in-place", "missing.ply"]):
            with self.subTest(args=args):
                run = self.run_batch(*args)
                self.assert_error(run, "missing.ply", "No such file or directory")
                self.assertEqual(self.listing(), [])

    def test_a_bad_file_is_an_error_and_the_old_target_stays(self):
        good = random_sample(self.rng, "triangles")
        data = good.encode("binary_big_endian")
        header_end = data.index(b"end_header\n") + len(b"end_header\n")
        cases = [
            ("not a PLY file", b"solid cube\nfacet normal 0 0 1\n", r"not a PLY file"),
            ("unknown type", data.replace(b"property float y", b"property quad y"),
             r"header line 6"),
            ("no end_header", data[:header_end - 11], r"end_header"),
            # 1000 bytes are 83 vertices of 12 bytes and part of the 84th.
            ("body cut short", data[:header_end + 1000],
             rf"body ends early: in element 'vertex', record 84, after byte {header_end + 1000}"),
            ("empty file", b"", r"not a PLY file|end_header"),
        ]
        for what, bad, fragment in cases:
            with self.subTest(what=what):
                self.write("bad.ply", bad)
                self.write("out.ply", b"old contents")
                run = self.run_batch("bad.ply", "out.ply")
                self.assert_error(run, "bad.ply", fragment)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(self.read("out.ply"), b"old contents")
                self.assertEqual(self.listing(), ["bad.ply", "out.ply"])

    def test_an_existing_output_is_replaced_only_on_success(self):
        sample = random_sample(self.rng, "triangles")
        self.write("good.ply", sample.encode("binary_big_endian"))
        self.write("bad.ply", sample.encode("binary_big_endian")[:-7])
        self.write("out.ply", b"old contents")
        os.chmod(self.path("out.ply"), 0o640)
        self.assert_ran(self.run_batch("bad.ply", "out.ply"), 1)
        self.assertEqual(self.read("out.ply"), b"old contents")
        self.assert_ran(self.run_batch("good.ply", "out.ply"))
        self.assertEqual(self.read("out.ply"), sample.encode("binary_little_endian"))
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out.ply")).st_mode), 0o640)

    def test_a_read_only_folder_keeps_its_old_target(self):
        sample = random_sample(self.rng, "triangles")
        self.write("in.ply", sample.encode("binary_big_endian"))
        self.write("locked/out.ply", b"old contents")
        os.chmod(self.folder, 0o755)
        os.chmod(self.path("locked"), 0o555)
        run = self.run_batch("in.ply", "locked/out.ply", preexec=drop_privileges)
        self.assert_error(run, "locked/out.ply", "Permission denied")
        self.assertEqual(self.read("locked/out.ply"), b"old contents")
        self.assertEqual(self.listing("locked"), ["out.ply"])

    def test_the_file_size_limit_keeps_the_old_target(self):
        sample = random_sample(self.rng, "every_type")
        data = sample.encode("binary_big_endian")
        limit = len(data) // 2

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        self.write("in.ply", data)
        self.write("out.ply", b"old contents")
        run = self.run_batch("in.ply", "out.ply", preexec=limit_file_size)
        self.assert_error(run, "out.ply", os.strerror(errno.EFBIG))
        self.assertEqual(self.read("out.ply"), b"old contents")
        self.assertEqual(self.listing(), ["in.ply", "out.ply"])

    def test_one_failed_file_does_not_stop_the_others(self):
        samples = [random_sample(self.rng, "triangles") for _ in range(2)]
        self.write("one.ply", samples[0].encode("binary_big_endian"))
        self.write("bad.ply", b"not a mesh\n")
        self.write("two.ply", samples[1].encode("binary_little_endian"))
        os.mkdir(self.path("out"))
        run = self.run_batch("-o", "out", "one.ply", "missing.ply", "bad.ply", "two.ply")
        self.assert_ran(run, 1)
        errors = run.stderr.decode().splitlines()
        self.assertEqual(len(errors), 2)
        self.assertTrue(errors[0].startswith("plyswap-batch: missing.ply: "))
        self.assertTrue(errors[1].startswith("plyswap-batch: bad.ply: "))
        self.assertEqual(self.listing("out"), ["one.ply", "two.ply"])
        self.assertEqual(self.read("out/two.ply"), samples[1].encode("binary_big_endian"))
        self.assertEqual(len(run.stdout.decode().splitlines()), 2)


class Stops(BatchTest):
    def output_open(self, process):
        """The process holds its output open: an unnamed file in the folder
        (its link in /proc reads "FOLDER/#INODE (deleted)") or a named
        temporary file."""
        if any(TEMPORARY.match(name) for name in os.listdir(self.folder)):
            return True
        fds = f"/proc/{process.pid}/fd"
        unnamed = os.path.realpath(self.folder) + "/#"
        try:
            links = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
        except OSError:  # the process or one of its descriptors has gone
            return False
        return any(link.startswith(unnamed) for link in links)

    def wait_for_temporary(self, process, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            if self.output_open(process):
                return True
            time.sleep(0.001)
        return False

    def test_a_stop_while_the_input_pipe_is_silent(self):
        sample = random_sample(self.rng, "every_type")
        data = sample.encode("binary_big_endian")
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                self.write("out.ply", b"old contents")
                process = subprocess.Popen([BATCH, "-", "out.ply"], cwd=self.folder,
                                           env=self.env, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                process.stdin.write(data[:len(data) // 2])
                process.stdin.flush()
                self.assertTrue(self.wait_for_temporary(process))
                time.sleep(0.2)  # the conversion now waits for the rest
                process.send_signal(number)
                _, err = process.communicate(timeout=20)
                self.assertEqual(process.returncode, -number, err)
                self.assertEqual(f"plyswap-batch: standard input: stopped by {number.name}; "
                                 "out.ply left as it was\n", err.decode())
                self.assertEqual(self.listing(), ["out.ply"])
                self.assertEqual(self.read("out.ply"), b"old contents")

    def test_ctrl_c_in_the_middle_of_a_large_file(self):
        header = (b"ply\nformat binary_little_endian 1.0\nelement vertex 25000000\n"
                  b"property float x\nproperty float y\nproperty float z\nend_header\n")
        block = random.Random(3).randbytes(12 << 20)
        with open(self.path("large.ply"), "wb") as f:
            f.write(header)
            for _ in range(25):
                f.write(block)
        self.write("out.ply", b"old contents")
        process = subprocess.Popen([BATCH, "large.ply", "out.ply"], cwd=self.folder,
                                   env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        started = self.wait_for_temporary(process)
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=60)
        if process.returncode == 0:
            self.skipTest("the conversion ended before the signal came")
        self.assertTrue(started)
        self.assertEqual(process.returncode, -signal.SIGINT, err)
        self.assertEqual(self.listing(), ["large.ply", "out.ply"])
        self.assertEqual(self.read("out.ply"), b"old contents")


    def test_a_stop_among_many_files_leaves_only_whole_files_that_were_told(self):
        names = [f"m{i:02}.ply" for i in range(40)]
        expected = {name: self.floats(name, 1) for name in names}
        os.mkdir(self.path("out"))
        process = subprocess.Popen([BATCH, "-o", "out", *names], cwd=self.folder, env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and process.poll() is None and \
                len(os.listdir(self.path("out"))) < 3:
            time.sleep(0.001)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        if process.returncode == 0:
            self.skipTest("the run ended before the signal came")
        self.assertEqual(process.returncode, -signal.SIGINT, err)
        told = [line.split(" -> ")[0] for line in out.decode().splitlines()]
        self.assertEqual(told, sorted(told))
        self.assertLess(len(told), len(names))
        self.assertEqual(self.listing("out"), told)
        for name in told:
            self.assertEqual(self.read(f"out/{name}"), expected[name], name)
        for line in err.decode().splitlines():
            self.assertRegex(line, r"^plyswap-batch: m\d\d\.ply: stopped by SIGINT; "
                                   r"out/m\d\d\.ply not created$")


class CommandLine(BatchTest):
    def test_usage_errors_exit_with_2_and_touch_nothing(self):
        self.write("a.ply", b"ply\n")
        cases = [[], ["a.ply"], ["a.ply", "b.ply", "c.ply"], ["--to", "middle", "a.ply", "b"],
                 ["--to"], ["--bogus", "a.ply", "b"], ["-x", "a.ply", "b"], ["--in-place"],
                 ["--in-place", "-o", "d", "a.ply"], ["-o", "."], ["-o", ".", "-"],
                 ["--in-place", "-"], ["-o", ".", "-o", ".", "a.ply"], ["--quiet=1", "a", "b"],
                 ["-o", "missing", "a.ply"], ["-o", "a.ply", "a.ply"], ["-", "."],
                 ["--to=asc", "a.ply", "b"], ["-o"]]
        for args in cases:
            with self.subTest(args=args):
                run = self.run_batch(*args)
                self.assert_ran(run, 2)
                self.assertTrue(run.stderr.startswith(b"plyswap-batch: "), run.stderr)
                self.assertIn(b"--help", run.stderr)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(self.listing(), ["a.ply"])

    def test_help_version_and_quiet(self):
        run = self.run_batch("--help")
        self.assert_ran(run)
        self.assertIn(b"Usage: plyswap-batch", run.stdout)
        self.assertEqual(self.run_batch("-h").stdout, run.stdout)
        run = self.run_batch("--version")
        self.assert_ran(run)
        self.assertRegex(run.stdout.decode(), r"^plyswap-batch \d+\.\d+\S*\n$")

        self.write("in.ply", random_sample(self.rng, "triangles").encode("binary_big_endian"))
        run = self.run_batch("-q", "in.ply", "out.ply")
        self.assert_ran(run)
        self.assertEqual((run.stdout, run.stderr), (b"", b""))

    def test_an_output_folder_receives_the_file_under_its_name(self):
        sample = random_sample(self.rng, "triangles")
        self.write("in.ply", sample.encode("binary_big_endian"))
        os.mkdir(self.path("out"))
        self.assert_ran(self.run_batch("in.ply", "out"))
        self.assertEqual(self.read("out/in.ply"), sample.encode("binary_little_endian"))


BIG_PLY = b"ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n"
LITTLE_PLY = BIG_PLY.replace(b"big", b"little")
ONE_BIG = BIG_PLY + b"\x01\x02\x03\x04"
ONE_LITTLE = LITTLE_PLY + b"\x04\x03\x02\x01"


class Misuse(BatchTest):
    """Each misuse of the command line as a row: what is there before, the
    arguments, the exit status, a line of standard error, and what is there
    after. Every file is a one-vertex big-endian file, converted or not."""

    def make(self, files):
        for name, made in files.items():
            if isinstance(made, tuple):  # ("link", target)
                os.symlink(made[1], self.path(name))
            elif made == "fifo":
                os.mkfifo(self.path(name))
            elif made == "folder":
                os.mkdir(self.path(name))
            else:
                self.write(name, made)

    def after(self):
        found = {}
        for root, dirs, files in os.walk(self.folder):
            for name in dirs + files:
                full = os.path.join(root, name)
                key = os.path.relpath(full, self.folder)
                if os.path.islink(full):
                    found[key] = ("link", os.readlink(full))
                elif os.path.isdir(full):
                    found[key] = "folder"
                elif stat.S_ISFIFO(os.stat(full).st_mode):
                    found[key] = "fifo"
                else:
                    found[key] = self.read(key)
        return found

    def test_each_misuse(self):
        one = {"same.ply": ONE_BIG}
        rows = [
            # An output that is the input, by any path, is refused.
            (one, ["same.ply", "same.ply"], 1,
             "same.ply: same.ply is the input itself (use --in-place to replace it)", one),
            (one, ["same.ply", "./same.ply"], 1,
             "same.ply: ./same.ply is the input itself (use --in-place to replace it)", one),
            (one, ["same.ply", "."], 1,
             "same.ply: ./same.ply is the input itself (use --in-place to replace it)", one),
            (one, ["-o", ".", "same.ply"], 1,
             "same.ply: ./same.ply is the input itself (use --in-place to replace it)", one),
            ({**one, "to.ply": ("link", "same.ply")}, ["same.ply", "to.ply"], 1,
             "same.ply: to.ply is the input itself (use --in-place to replace it)",
             {**one, "to.ply": ("link", "same.ply")}),
            # A file named twice is converted once, in place or not.
            (one, ["--in-place", "same.ply", "./same.ply"], 1,
             "./same.ply: named twice, converted once", {"same.ply": ONE_LITTLE}),
            ({**one, "out": "folder"}, ["-o", "out", "same.ply", "./same.ply"], 1,
             "./same.ply: named twice, converted once",
             {**one, "out": "folder", "out/same.ply": ONE_LITTLE}),
            # In place, only a regular file: a pipe would hang, then be lost.
            ({"pipe": "fifo"}, ["--in-place", "pipe"], 1,
             "pipe: not a regular file; --in-place replaces regular files only",
             {"pipe": "fifo"}),
            # A dangling link as the output keeps the link and creates its file.
            ({**one, "out.ply": ("link", "made.ply")}, ["same.ply", "out.ply"], 0, None,
             {**one, "out.ply": ("link", "made.ply"), "made.ply": ONE_LITTLE}),
            # Failures say what became of the output, truly.
            ({"bad.ply": b"ply\nformat binary_big_endian 1.0\n\nend_header\n"},
             ["bad.ply", "new.ply"], 1, "bad.ply: ",
             {"bad.ply": b"ply\nformat binary_big_endian 1.0\n\nend_header\n"}),
            ({**one, "folder": "folder"}, ["-q", "--sync", "same.ply", "folder"], 0, None,
             {**one, "folder": "folder", "folder/same.ply": ONE_LITTLE}),
            # Options as other GNU tools take them.
            (one, ["--vers"], 0, None, one),
            ({**one, "d": "folder"}, ["-qo", "d", "--to=lit", "same.ply"], 2, "--to takes",
             {**one, "d": "folder"}),
            ({**one, "d": "folder"}, ["-qod", "--in", "same.ply"], 2,
             "--in-place and -o cannot be used together", {**one, "d": "folder"}),
            ({"-x.ply": ONE_BIG}, ["--qui", "--", "-x.ply", "out.ply"], 0, None,
             {"-x.ply": ONE_BIG, "out.ply": ONE_LITTLE}),
            ({"-x.ply": ONE_BIG}, ["--to=binary", "--", "-x.ply", "out.ply"], 0, None,
             {"-x.ply": ONE_BIG, "out.ply": ONE_LITTLE}),
        ]
        for before, args, status, line, files in rows:
            with self.subTest(args=args):
                self.setUp()
                self.make(before)
                run = self.run_batch(*args, timeout=10)
                self.assert_ran(run, status)
                if line is not None:
                    self.assertIn("plyswap-batch: " + line, run.stderr.decode())
                else:
                    self.assertNotIn(b"plyswap-batch: ", run.stderr)
                self.assertEqual(self.after(), files)
                self.tearDown()

    def test_names_are_shown_escaped_and_opened_as_they_are(self):
        raw = "n\nx\x1b[31m\x7f\u0085.ply".encode() + b"\xff"
        shown = r"n\nx\033[31m\x7f\xc2\x85.ply\xff"
        with open(os.path.join(os.fsencode(self.folder), raw), "wb") as f:
            f.write(ONE_BIG)
        run = subprocess.run([BATCH, raw, b"out.ply"], cwd=self.folder, capture_output=True)
        self.assert_ran(run)
        self.assertEqual(run.stdout.decode(),
                         f"{shown} -> out.ply: binary_big_endian -> binary_little_endian, "
                         "vertex 1\n")
        run = subprocess.run([BATCH, b"missing\n" + raw, b"out.ply"], cwd=self.folder,
                             capture_output=True)
        self.assert_ran(run, 1)
        self.assertEqual(run.stderr.decode(),
                         f"plyswap-batch: missing\\n{shown}: cannot open: "
                         "No such file or directory\n")

    def test_help_fits_and_help_or_version_to_a_full_disk_fails(self):
        run = self.run_batch("--help")
        self.assert_ran(run)
        text = run.stdout.decode()
        self.assertEqual([line for line in text.splitlines() if len(line) > 79], [])
        for mentioned in ("'--'", "1 MiB", "progress line", "--sync", "ascii"):
            self.assertIn(mentioned, text)
        for option in ("--help", "--version"):
            with self.subTest(option=option), open("/dev/full", "wb") as full:
                run = subprocess.run([BATCH, option], stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr, b"plyswap-batch: standard output: "
                                             b"No space left on device\n")


class StandardOutput(BatchTest):
    def test_dev_stdout_is_standard_output(self):
        self.write("in.ply", ONE_BIG)
        run = self.run_batch("in.ply", "/dev/stdout")
        self.assert_ran(run)
        self.assertEqual(run.stdout, ONE_LITTLE)
        self.assertIn(b"in.ply -> standard output: ", run.stderr)

    def test_binary_output_is_not_written_to_a_terminal(self):
        import pty
        self.write("in.ply", ONE_BIG)
        controller, terminal = pty.openpty()
        try:
            run = subprocess.run([BATCH, "in.ply", "-"], cwd=self.folder, stdout=terminal,
                                 stderr=subprocess.PIPE, timeout=10)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stderr, b"plyswap-batch: in.ply: standard output is a "
                                         b"terminal; binary output is not written there\n")
            os.set_blocking(controller, False)
            with self.assertRaises(BlockingIOError):
                os.read(controller, 100)
        finally:
            os.close(controller)
            os.close(terminal)

    def test_a_reader_that_goes_away_ends_the_program_quietly(self):
        self.write("in.ply", big_cloud(3_000_000))
        process = subprocess.Popen([BATCH, "in.ply", "-"], cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(len(process.stdout.read(10)), 10)
        process.stdout.close()
        err = process.stderr.read()
        self.assertEqual(process.wait(timeout=20), -signal.SIGPIPE)
        self.assertEqual(err, b"")
        self.assert_no_temporaries()


def big_cloud(count):
    """A big-endian point cloud of count zero vertices, made at once."""
    header = (f"ply\nformat binary_big_endian 1.0\nelement vertex {count}\n"
              "property float x\nproperty float y\nproperty float z\nend_header\n").encode()
    return header + bytes(12 * count)


class Signals(BatchTest):
    """A stop while the input pipe waits, so that no conversion can finish
    first: caught signals clean up and end the program by the same signal,
    signals ignored at the start stay ignored."""

    def start(self, args, ignored=()):
        def ignore():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            for number in ignored:
                signal.signal(number, signal.SIG_IGN)
        process = subprocess.Popen([BATCH, *args], cwd=self.folder, preexec_fn=ignore,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        return process

    def test_caught_signals_end_the_program_by_that_signal(self):
        data = big_cloud(1000)
        for number in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGHUP, signal.SIGALRM):
            with self.subTest(signal=number.name):
                self.write("out.ply", b"old contents")
                process = self.start(["-", "out.ply"])
                process.stdin.write(data[:len(data) // 2])
                process.stdin.flush()
                time.sleep(0.3)  # the conversion now waits for the rest
                process.send_signal(number)
                _, err = process.communicate(timeout=20)
                self.assertEqual(process.returncode, -number, err)
                self.assertEqual(err.decode(), f"plyswap-batch: standard input: stopped by "
                                               f"{number.name}; out.ply left as it was\n")
                self.assertEqual(self.listing(), ["out.ply"])
                self.assertEqual(self.read("out.ply"), b"old contents")

    def test_signals_ignored_at_the_start_stay_ignored(self):
        data = big_cloud(1000)
        process = self.start(["-q", "-", "out.ply"], ignored=(signal.SIGHUP, signal.SIGINT))
        process.stdin.write(data[:len(data) // 2])
        process.stdin.flush()
        time.sleep(0.3)
        process.send_signal(signal.SIGHUP)
        process.send_signal(signal.SIGINT)
        time.sleep(0.1)
        out, err = process.communicate(data[len(data) // 2:], timeout=20)
        self.assertEqual((process.returncode, out, err), (0, b"", b""))
        self.assertEqual(self.read("out.ply"), big_cloud(1000).replace(b"big", b"little"))

    # A stop in the middle of a block counts the part the pipe already took.
    def test_a_stop_after_bytes_were_sent_says_how_many(self):
        data = big_cloud(1_000_000)
        process = self.start(["-", "-"])
        def feed():
            try:
                process.stdin.write(data[:len(data) // 2])
                process.stdin.flush()
            except BrokenPipeError:
                pass  # stopped before it read everything
        feeder = threading.Thread(target=feed)
        feeder.start()
        sent = b""
        while len(sent) < (2 << 20):  # past what is held back
            sent += process.stdout.read1(1 << 20)
        process.send_signal(signal.SIGTERM)
        out = process.stdout.read()
        err = process.stderr.read()
        feeder.join()
        self.assertEqual(process.wait(timeout=20), -signal.SIGTERM)
        self.assertEqual(err.decode(), "plyswap-batch: standard input: stopped by SIGTERM; "
                         f"standard output: {len(sent + out)} bytes already sent, "
                         "output incomplete\n")


class BoundedMemory(BatchTest):
    """A header line without its end, however long, costs bounded memory."""

    def peak_of(self, args, stdin=subprocess.DEVNULL):
        process = subprocess.Popen([BATCH, *args], cwd=self.folder, stdin=stdin,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        timer = threading.Timer(30, process.kill)
        timer.start()
        err = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        timer.cancel()
        process.returncode = os.waitstatus_to_exitcode(status)
        return process.returncode, err.decode(), usage.ru_maxrss  # KiB

    def test_endless_header_lines(self):
        with open(self.path("long.ply"), "wb") as f:
            f.write(b"ply\ncomment ")
            f.truncate(200 << 20)  # a 200 MB comment line, made at once
        for args in (["/dev/zero", "out.ply"], ["long.ply", "out.ply"]):
            with self.subTest(args=args):
                status, err, peak = self.peak_of(args)
                self.assertEqual(status, 1, err)
                self.assertLess(peak, 64 << 10, err)
                self.assertFalse(os.path.exists(self.path("out.ply")))
                self.assert_no_temporaries()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: batch_tests.py PLYSWAP_BATCH [unittest options]")
    BATCH = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
