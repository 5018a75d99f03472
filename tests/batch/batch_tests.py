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
                         f"stdout: {(run.stdout or b'')[-2000:]!r}\nstderr: {run.stderr[-2000:]!r}")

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
                # The line keeps its own end, carriage return and all.
                self.assertEqual(self.read("out.ply"), sample.encode(
                    "binary_little_endian",
                    format_line="format binary_little_endian 1.0" + line[len(line.rstrip("\r")):]))

    def test_an_ascii_file_is_copied_unchanged(self):
        data = (b"ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nend_header\n"
                b"1.5\n-2\n")
        self.write("in.ply", data)
        run = self.run_batch("in.ply", "out.ply")
        self.assert_ran(run)
        self.assertEqual(run.stdout, b"in.ply -> out.ply: copied unchanged (ascii)\n")
        self.assertEqual(self.read("out.ply"), data)


# Text as other programs write it: one header, bodies laid out in many ways
# that all hold the same values.
TEXT_HEADER = (b"ply\nformat ascii 1.0\ncomment written by hand\nelement vertex 3\n"
               b"property float x\nproperty double y\nproperty uchar red\n"
               b"element face 2\nproperty list uchar int vertex_indices\nend_header\n")
TEXT_BODIES = {
    "one record a line": b"1.5 -2 255\n4 5e-324 0\n-0 inf 7\n3 0 1 2\n0\n",
    "tabs, runs of blanks, blank lines": (b"\t1.5   -2\t 255  \n\n  4\t5e-324 0\t\n\n"
                                          b"-0 inf 7 \n3 0 1 2\n\n0\n\n"),
    "CR LF line ends": b"1.5 -2 255\r\n4 5e-324 0\r\n-0 inf 7\r\n3 0 1 2\r\n0\r\n",
    "records split and joined": b"1.5\n-2\n255 4 5e-324\n0 -0 inf 7 3 0\n1 2 0\n",
    "other spellings": b"+1.5e0 -2.0 255\n4.0E0 4.9406564584124654E-324 0\n-0.0 +Infinity 7\n"
                       b"3 0 1 2\n0\n",
    "no line end at the end": b"1.5 -2 255\n4 5e-324 0\n-0 inf 7\n3 0 1 2\n0",
}
TEXT_REFUSED = [
    # An integer written as a float, a comma for a point, a float out of range,
    # a body cut short, values after the last element, a value a C library
    # of one system prints for infinity.
    (b"1.5 -2 255.0\n", r"line 11, element vertex record 1, property red: '255\.0' is not an"),
    (b"1,5 -2 255\n", r"line 11, element vertex record 1, property x: '1,5' is not a number"),
    (b"3.5e38 -2 255\n", r"line 11, element vertex record 1, property x: 3\.5e38 is out of range"),
    (b"1.5 -2 255\n4 5 0\n-0 inf 7\n3 0 1 2\n", r"the body ends in element face record 2"),
    (b"1.5 -2 255\n4 5 0\n-0 inf 7\n3 0 1 2\n0\n9\n", r"line 16: values after the last element"),
    (b"1.#INF -2 255\n", r"property x: '1\.#INF' is not a number"),
]


class OtherWriters(BatchTest):
    """Files as other software writes them, converted exactly or refused
    saying where and why."""

    def test_text_laid_out_in_any_way_reads_as_the_same_values(self):
        canonical = None
        for name, body in TEXT_BODIES.items():
            with self.subTest(body=name):
                self.write("in.ply", TEXT_HEADER + body)
                self.assert_ran(self.run_batch("-q", "--to", "big", "in.ply", "big.ply"))
                self.assert_ran(self.run_batch("-q", "--to", "little", "in.ply", "little.ply"))
                expected = read_ply(TEXT_HEADER + body).data
                for output, fmt in (("big.ply", "binary_big_endian"),
                                    ("little.ply", "binary_little_endian")):
                    ply = read_ply(self.read(output))
                    self.assertEqual(ply.header.format, fmt)
                    for element, columns in expected.items():
                        for prop, want in columns.items():
                            got = ply.data[element][prop]
                            if hasattr(want, "counts"):
                                self.assertEqual(got.counts.tolist(), want.counts.tolist())
                                want, got = want.items, got.items
                            self.assertEqual(bits(got).tolist(), bits(want).tolist(),
                                             f"{output} {element}.{prop}")
                # However the text was laid out, its binary form is one.
                canonical = canonical or self.read("little.ply")
                self.assertEqual(self.read("little.ply"), canonical)
                self.assert_ran(self.run_batch("-q", "--to", "ascii", "big.ply", "back.ply"))
                self.assertEqual(self.read("back.ply"), TEXT_HEADER + (
                    b"1.5 -2 255\n4 5e-324 0\n-0 inf 7\n3 0 1 2\n0\n"))

    def test_text_that_is_not_the_format_is_refused_where_it_goes_wrong(self):
        for body, message in TEXT_REFUSED:
            with self.subTest(body=body):
                self.write("in.ply", TEXT_HEADER + body)
                self.assert_error(self.run_batch("--to", "little", "in.ply", "out.ply"),
                                  "in.ply", message)
                self.assertEqual(self.listing(), ["in.ply"])

    def test_headers_laid_out_in_other_ways(self):
        """Blanks anywhere between words and at line ends, comments and
        obj_info lines anywhere after the format line, line ends of CR LF."""
        sample = random_sample(self.rng, "every_type")
        plain = sample.encode("binary_big_endian")
        end = plain.index(b"end_header\n") + len(b"end_header\n")
        header, body = plain[:end].decode(), plain[end:]

        def spaced(text):
            # Spaces only beside "ply" and "end_header": those two lines are
            # found as the window finds them, trimmed of spaces alone.
            lines = []
            for line in text.split("\n")[:-1]:
                words = line.split(" ")
                lines.append(" \t ".join(words) + (" \t" if len(words) > 1 else "  "))
                if line.startswith(("format", "property")):
                    lines += ["comment", "obj_info made by hand  "]
            return "\n".join(lines) + "\n"

        for name, laid_out in (("runs of blanks, comments between", spaced(header)),
                               ("CR LF", header.replace("\n", "\r\n"))):
            with self.subTest(header=name):
                self.write("in.ply", laid_out.encode() + body)
                self.assert_ran(self.run_batch("-q", "in.ply", "out.ply"))
                out = self.read("out.ply")
                check_with_reader(self, sample, out, "binary_little_endian")
                # Every header line but the format line is kept as it was.
                self.assertEqual(out.split(b"\n")[2:laid_out.count("\n")],
                                 laid_out.encode().split(b"\n")[2:laid_out.count("\n")])

    def test_a_comment_before_the_format_line_is_refused(self):
        sample = random_sample(self.rng, "triangles")
        data = sample.encode("binary_big_endian").replace(b"ply\n", b"ply\ncomment first\n", 1)
        self.write("in.ply", data)
        self.assert_error(self.run_batch("in.ply", "out.ply"), "in.ply",
                          r"header line 2: the second line is not 'format <type> <version>'")
        self.assertEqual(self.listing(), ["in.ply"])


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

    def test_a_target_that_another_name_reads_is_refused_before_anything_is_written(self):
        self.floats("a.ply", 2)
        old = self.make("old.ply", "binary_little_endian")
        os.mkdir(self.path("out"))
        self.write("out/a.ply", old.encode("binary_little_endian"))
        os.symlink("out/a.ply", self.path("link.ply"))
        run = self.run_batch("-q", "-o", "out", "a.ply", "link.ply")
        self.assert_error(run, "a.ply", "out/a.ply is another input of this run; "
                                        "it is not replaced")
        self.assertEqual(self.read("out/a.ply"), old.encode("binary_little_endian"))
        self.assertEqual(self.read("out/link.ply"), old.encode("binary_big_endian"))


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
            if os.path.dirname(name):
                os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            if isinstance(made, tuple) and made[0] == "hard":  # ("hard", existing name)
                os.link(self.path(made[1]), self.path(name))
            elif isinstance(made, tuple):  # ("link", target)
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
        rows += self.second_round_rows()
        for before, args, status, line, files, *streams in rows:
            with self.subTest(args=args, streams=streams):
                self.setUp()
                self.make(before)
                run = self.run_with_streams(args, *streams)
                self.assert_ran(run, status)
                if line is not None:
                    self.assertIn("plyswap-batch: " + line, run.stderr.decode())
                else:
                    self.assertNotIn(b"plyswap-batch: ", run.stderr)
                self.assertEqual(self.after(), files)
                self.tearDown()

    def run_with_streams(self, args, streams=None):
        """Runs with standard input and output as the row says: a file name
        (opened for reading), ("append", name), ("read-write", name), or
        "closed"; standard output is captured otherwise."""
        streams = streams or {}
        opened = []

        def stream(key, default):
            how = streams.get(key)
            if how is None:
                return default
            if how == "closed":
                return None
            mode, name = how if isinstance(how, tuple) else ("read", how)
            flags = {"read": os.O_RDONLY, "append": os.O_WRONLY | os.O_APPEND,
                     "read-write": os.O_RDWR}[mode]
            opened.append(os.open(self.path(name), flags))
            return opened[-1]

        stdin = stream("stdin", subprocess.DEVNULL)
        stdout = stream("stdout", subprocess.PIPE)
        closed = [number for number, key in ((0, "stdin"), (1, "stdout"))
                  if streams.get(key) == "closed"]

        def close_streams():
            for number in closed:
                os.close(number)

        try:
            return subprocess.run([BATCH, *args], cwd=self.folder, env=self.env, stdin=stdin,
                                  stdout=stdout, stderr=subprocess.PIPE, timeout=10,
                                  preexec_fn=close_streams if closed else None)
        finally:
            for descriptor in opened:
                os.close(descriptor)

    def second_round_rows(self):
        """No byte of any input changes, whatever name or descriptor reaches
        it; and what the program says about it is true."""
        a_b = {"x/a.ply": ONE_BIG, "b.ply": ONE_LITTLE, "out/a.ply": ("link", "../b.ply")}
        a_b_after = {"x": "folder", "out": "folder", **a_b, "out/b.ply": ONE_BIG}
        two = {"x/a.ply": ONE_BIG, "out/a.ply": ONE_LITTLE}
        two_after = {"x": "folder", "out": "folder", **two}
        links = {"h1": ONE_BIG, "h2": ("hard", "h1")}
        same = {"same.ply": ONE_BIG}
        crlf = ONE_BIG.replace(b"\n", b"\r\n", 5)
        crlf_little = ONE_LITTLE.replace(b"\n", b"\r\n", 5)
        huge = b"ply\nformat binary_big_endian 1.0\nelement vertex 99999999999999999999999\n" \
               b"property float x\nend_header\n"
        return [
            # A link in the -o folder to another input: refused, in either order.
            (a_b, ["-o", "out", "b.ply", "x/a.ply"], 1,
             "x/a.ply: out/a.ply is another input of this run; it is not replaced", a_b_after),
            (a_b, ["-o", "out", "x/a.ply", "b.ply"], 1,
             "x/a.ply: out/a.ply is another input of this run; it is not replaced", a_b_after),
            # A target that another name reads is refused before anything is written.
            (two, ["-o", "out", "x/a.ply", "out/a.ply"], 1,
             "x/a.ply: out/a.ply is another input of this run; it is not replaced", two_after),
            ({"other/x.ply": ONE_BIG, "x.ply": ONE_LITTLE}, ["-o", ".", "other/x.ply", "x.ply"],
             1, "other/x.ply: ./x.ply is another input of this run; it is not replaced",
             {"other": "folder", "other/x.ply": ONE_BIG, "x.ply": ONE_LITTLE}),
            # Two targets that are one file: the second is refused, the first kept.
            ({"x/a.ply": ONE_BIG, "y/b.ply": ONE_BIG, "out/a.ply": b"old",
              "out/b.ply": ("link", "a.ply")}, ["-o", "out", "x/a.ply", "y/b.ply"], 1,
             "y/b.ply: out/b.ply is the output of an earlier file; it is kept for that one",
             {"x": "folder", "y": "folder", "out": "folder", "x/a.ply": ONE_BIG,
              "y/b.ply": ONE_BIG, "out/a.ply": ONE_LITTLE, "out/b.ply": ("link", "a.ply")}),
            # Standard output checked against every input, as cat does.
            (same, ["same.ply", "-"], 1,
             "same.ply: standard output is the input itself (use --in-place to replace it)",
             same, {"stdout": ("append", "same.ply")}),
            (same, ["--to", "ascii", "same.ply", "-"], 1,
             "same.ply: standard output is the input itself", same,
             {"stdout": ("read-write", "same.ply")}),
            (same, ["-", "-"], 1, "standard input: standard output is the input itself", same,
             {"stdin": "same.ply", "stdout": ("append", "same.ply")}),
            (same, ["same.ply", "/dev/stdout"], 1,
             "same.ply: /dev/stdout is the input itself", same,
             {"stdout": ("append", "same.ply")}),
            ({**same, "log": b""}, ["same.ply", "-"], 0, None,
             {**same, "log": ONE_LITTLE}, {"stdout": ("append", "log")}),
            # The lines of a run do not go into one of its inputs either.
            ({**same, "out": "folder"}, ["-o", "out", "same.ply"], 1,
             "same.ply: is standard output as well", {**same, "out": "folder"},
             {"stdout": ("append", "same.ply")}),
            # Standard input into the file it reads.
            (same, ["-", "same.ply"], 1,
             "standard input: same.ply is the input itself (use --in-place to replace it)",
             same, {"stdin": "same.ply"}),
            (same, ["-", "out.ply"], 1, "standard input: closed, nothing to read", same,
             {"stdin": "closed"}),
            # A CRLF header keeps its line ends, line 2 included.
            ({"crlf.ply": crlf}, ["crlf.ply", "out.ply"], 0, None,
             {"crlf.ply": crlf, "out.ply": crlf_little}),
            # In place, a file of several hard links is refused by either name.
            (links, ["--in-place", "h1", "h2"], 1,
             "h2: has 2 hard links; --in-place would replace this name only",
             {"h1": ONE_BIG, "h2": ONE_BIG}),
            # Messages that say what is so.
            ({"empty.ply": b""}, ["empty.ply", "out.ply"], 1,
             "empty.ply: the file is empty: not a PLY file", {"empty.ply": b""}),
            ({"huge.ply": huge}, ["huge.ply", "out.ply"], 1,
             "huge.ply: header line 3: the count of element 'vertex' is too large",
             {"huge.ply": huge}),
            ({"t.ply": ONE_BIG + b"\x00"}, ["--to", "ascii", "t.ply", "t.txt"], 0,
             "t.ply: 1 byte after the last element left out",
             {"t.ply": ONE_BIG + b"\x00",
              "t.txt": ONE_BIG.replace(b"binary_big_endian", b"ascii")[:-4] + b"2.3879393e-38\n"}),
            (same, ["same.ply", ""], 2, "an empty name ('') names no file", same),
            (same, ["-o", "d/" * 2100, "same.ply"], 2,
             "-o " + "d/" * 2100 + ": File name too long", same),
            # A backslash is escaped too: a backslash and an n are not a line feed.
            ({}, ["a\\nb.ply", "out.ply"], 1,
             "a\\\\nb.ply: cannot open: No such file or directory", {}),
        ]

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
            # Text is no command: an ASCII file goes to the terminal.
            text = b"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n"
            self.write("text.ply", text)
            for args in (["text.ply", "-"], ["--to", "ascii", "in.ply", "-"]):
                run = subprocess.run([BATCH, *args], cwd=self.folder, stdout=terminal,
                                     stderr=subprocess.PIPE, timeout=10)
                self.assertEqual(run.returncode, 0, run.stderr)
                shown = b""
                while not shown.endswith(b"\r\n", ) or shown.count(b"\n") < 6:
                    try:
                        shown += os.read(controller, 1000)
                    except BlockingIOError:
                        break
                self.assertTrue(shown.startswith(b"ply\r\nformat ascii 1.0\r\n"), shown)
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
        # SIGPIPE sent by another process, while the reader of standard
        # output is still there, is told as any other stop.
        for number in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGHUP, signal.SIGALRM,
                       signal.SIGPIPE):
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

    def test_a_stop_ends_every_wait_for_a_named_pipe(self):
        """Opening a pipe with no other end, and writing a pipe nobody
        reads, wait until a stop."""
        self.write("in.ply", big_cloud(1_000_000))
        os.mkfifo(self.path("pipe"))
        cases = [(["pipe", "out.ply"], "pipe: stopped by {}; out.ply not created$", None),
                 (["pipe", "-"], "pipe: stopped by {}; nothing sent to standard output$", None),
                 (["in.ply", "pipe"], "in.ply: stopped by {}; pipe left as it was$", None),
                 (["in.ply", "pipe"],
                  r"in.ply: stopped by {}; pipe: \d+ bytes already sent, output incomplete$",
                  "a reader that never reads")]
        for args, told, reader in cases:
            for number in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(args=args, signal=number.name, reader=reader):
                    held = None
                    if reader:
                        held = os.open(self.path("pipe"), os.O_RDONLY | os.O_NONBLOCK)
                    process = self.start(args)
                    time.sleep(0.3)  # the program now waits for the other end
                    process.send_signal(number)
                    _, err = process.communicate(timeout=20)
                    if held is not None:
                        os.close(held)
                    self.assertEqual(process.returncode, -number, err)
                    self.assertRegex(err.decode(), "^plyswap-batch: " + told.format(number.name))
                    self.assertEqual(self.listing(), ["in.ply", "pipe"])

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


class PartlySent(BatchTest):
    def test_what_was_sent_before_a_failed_write_is_counted_exactly(self):
        """The file-size limit cuts standard output in the middle of a write:
        the note counts what the file received, short write included. Less
        than the first MiB of output is never sent before the conversion
        succeeds; past it, output streams."""
        self.write("in.ply", big_cloud(300_000))  # 1.8 MB of text
        for limit in (200 << 10, 700 << 10, 1100 << 10):
            with self.subTest(limit=limit):
                def limit_file_size():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                with open(self.path("o"), "wb") as out:
                    run = subprocess.run([BATCH, "--to", "ascii", "in.ply", "-"], cwd=self.folder,
                                         stdout=out, stderr=subprocess.PIPE, timeout=60,
                                         preexec_fn=limit_file_size)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(os.path.getsize(self.path("o")), limit)
                self.assertEqual(run.stderr.decode(), (
                    f"plyswap-batch: standard output: cannot write: {os.strerror(errno.EFBIG)}\n"
                    f"plyswap-batch: standard output: {limit} bytes already sent, "
                    "output incomplete\n"))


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
