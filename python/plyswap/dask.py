"""Converts every PLY file under a folder on a Dask cluster, in batches.

    python3 -m plyswap.dask SOURCE TARGET [--to flip|little|big|ascii|binary]
                            [--workers N | --scheduler ADDRESS] [--batch N] [--quiet]

    >>> from dask.distributed import Client
    >>> from plyswap.dask import convert_dataset
    >>> outcomes = convert_dataset(Client("tcp://scheduler:8786"), "/data/scans", "/data/le",
    ...                            to="little")

Each task converts a batch of files with one convert_many() call, so Dask's
cost per task (a few milliseconds between client, scheduler and worker) is
paid once per batch rather than once per file: one task per file
(``client.map(plyswap.convert, ...)``) is several times slower than
plyswap-batch on small files, batches are about as fast.

SOURCE is a folder, or any URL the workers' fsspec can read (s3://bucket/scans,
file://...); every file under it whose name ends in .ply is converted into
TARGET under the same relative name. A TARGET inside SOURCE is never read as
input, nor is any unfinished output. Local outputs are written atomically by
plyswap.convert(); outputs to URLs go to a temporary name renamed over the
target. A file that fails is reported with its reason and the others go on.

Cancelling the computation (``client.cancel(futures)``, closing the client,
Ctrl+C in convert_dataset) stops the conversions running on the workers
through their stop object; what they were writing is not kept.
"""

import argparse
import logging
import math
import os
import posixpath
import signal
import sys
import uuid
from array import array
from dataclasses import dataclass
from typing import Any, List, Optional, Sequence, Tuple

import plyswap

__all__ = ["Outcome", "convert_dataset", "convert_pairs", "list_pairs", "main", "MAX_BATCH"]

# Files per task: enough that Dask's cost per task is small beside the
# conversions, few enough that the work spreads over every worker thread and,
# in a larger dataset, that the progress bar moves and a worker done early
# takes the tasks left. A smaller dataset goes out as one task per thread.
MAX_BATCH = 500


@dataclass
class Outcome:
    """What became of one file. error is None on success; otherwise it is
    the failure as plyswap-batch words it, the file it is about first
    ("scans/a.ply: header line 4: unknown type 'quad'", "out/a.ply: No such
    file or directory"), and error_type is the exception's name
    ("PlyError", "FileNotFoundError"...)."""

    source: str
    target: str
    error_type: Optional[str] = None
    error: Optional[str] = None
    bytes_read: int = 0
    bytes_written: int = 0

    @property
    def ok(self) -> bool:
        return self.error is None


def is_url(location: str) -> bool:
    return "://" in location


def _unfinished(name: str) -> bool:
    """An output being written by plyswap (a hidden temporary file)."""
    return name.startswith(".") and ".plyswap-" in name


def list_pairs(source: str, target: str) -> List[Tuple[str, str]]:
    """(source file, target file) for every .ply file under source, sorted by
    source name. Files under target, when target lies inside source, are
    left out: they are earlier outputs, not inputs."""
    if is_url(source):
        return _listed_url(source, target)
    join = posixpath.join if is_url(target) else os.path.join
    skip = None if is_url(target) else os.path.realpath(target)
    pairs = []
    for folder, folders, names in os.walk(source):
        if skip is not None:
            folders[:] = [f for f in folders
                          if os.path.realpath(os.path.join(folder, f)) != skip]
        into = target if folder == source else _target_of(folder, source, target)
        # The folders' names end with a separator, and each file's is added;
        # os.path.relpath for each of a thousand files took the client longer
        # than handing the tasks to the scheduler.
        folder, into = os.path.join(folder, ""), join(into, "")
        pairs += [(folder + n, into + n) for n in names
                  if n.lower().endswith(".ply") and not _unfinished(n)]
    pairs.sort()
    return pairs


def _listed_url(source: str, target: str) -> List[Tuple[str, str]]:
    import fsspec  # type: ignore[import]  # no type information in Debian 12

    fs, root = fsspec.core.url_to_fs(source)
    skip = None
    if is_url(target) and type(fsspec.core.url_to_fs(target)[0]) is type(fs):
        skip = fsspec.core.url_to_fs(target)[1].rstrip("/") + "/"
    elif not is_url(target) and fs.protocol in ("file", ("file", "local")):
        skip = os.path.realpath(target).rstrip("/") + "/"
    found = sorted(fs.unstrip_protocol(p) for p in fs.find(root)
                   if p.lower().endswith(".ply") and not _unfinished(posixpath.basename(p))
                   and not (skip is not None and (p + "/").startswith(skip)))
    return [(path, _target_of(path, source, target)) for path in found]


def _target_of(path: str, source: str, target: str) -> str:
    """Where a source file's conversion goes: the same relative name under target."""
    if is_url(source):
        import fsspec  # type: ignore[import]  # no type information in Debian 12

        root = fsspec.core.url_to_fs(source)[1]
        relative = posixpath.relpath(fsspec.core.url_to_fs(path)[1], root)
    else:
        relative = os.path.relpath(path, source)
    if is_url(target):
        return target.rstrip("/") + "/" + relative.replace(os.sep, "/")
    return os.path.join(target, relative)


class _TaskStop:
    """The stop object of a task on a Dask worker: set once the task has
    been cancelled (or released, or its worker is closing). Outside a worker
    it is never set."""

    def __init__(self) -> None:
        try:
            from distributed import get_worker
            from distributed.worker import thread_state

            self._worker: Any = get_worker()
            self._key: Any = thread_state.key
        except (ImportError, ValueError, AttributeError):
            self._worker = None

    @property
    def on_worker(self) -> bool:
        """Whether this thread runs a task of a Dask worker."""
        return self._worker is not None

    def is_set(self) -> bool:
        if self._worker is None:
            return False
        task = self._worker.state.tasks.get(self._key)
        if task is None or task.state in ("cancelled", "released", "forgotten"):
            return True
        return getattr(self._worker.status, "name", "running") not in ("running", "paused")


def _convert_url(source: str, target: str, to: str, stop: Any) -> Tuple[int, int]:
    """Through convert_bytes: read whole, convert, write to a temporary name
    beside the target, then rename it over the target."""
    import fsspec  # type: ignore[import]  # no type information in Debian 12

    in_fs, in_path = fsspec.core.url_to_fs(source)
    out_fs, out_path = fsspec.core.url_to_fs(target)
    data = in_fs.cat_file(in_path)
    converted = plyswap.convert_bytes(data, to=to, stop=stop)
    folder, name = posixpath.split(out_path)
    out_fs.makedirs(folder, exist_ok=True)
    temporary = posixpath.join(folder, f".{name}.plyswap-{uuid.uuid4().hex[:12]}")
    try:
        with out_fs.open(temporary, "wb") as f:
            f.write(converted)
        if stop.is_set():
            raise plyswap.Stopped("stopped")
        out_fs.mv(temporary, out_path)
    except BaseException:
        try:
            out_fs.rm(temporary)
        except OSError:
            pass
        raise
    return len(data), len(converted)


def _said(error: BaseException, source: str) -> str:
    """A failure as plyswap-batch words it: the file it is about, then what
    went wrong, each once (a PlyError's or OSError's own text names the file
    again, or in Python's way)."""
    if isinstance(error, plyswap.PlyError):
        return f"{source}: {error.args[0] if error.args else error}"
    if isinstance(error, OSError) and error.strerror:
        about = source if error.filename is None else os.fsdecode(error.filename)
        # The module's note says what could not be done ("cannot create a
        # temporary file for ..."): its verb, as plyswap-batch keeps it.
        notes = getattr(error, "__notes__", None) or [""]
        verb = notes[0].split(" ")[1].rstrip(":") if notes[0].startswith("cannot ") else ""
        return f"{about}: cannot {verb}: {error.strerror}" if verb else f"{about}: {error.strerror}"
    return f"{source}: {error}"


# What a task sends back: the bytes read and written of each of its files as
# one array of numbers, and the failures alone as (index, error type, error).
# Dask looks through a result made of containers item by item before it
# pickles it, and for a tuple per file that took as long as a third of the
# conversions.
TaskResult = Tuple[bytes, List[Tuple[int, str, str]]]
# One file's (error type, error, bytes read, bytes written), as the client
# reads it back.
Result = Tuple[Optional[str], Optional[str], int, int]


# A task's files travel as one string, each source and target name ended by a
# NUL (which no path holds), for the same reason.
def _joined(pairs: Sequence[Tuple[str, str]]) -> str:
    return "".join(f"{source}\0{target}\0" for source, target in pairs)


def _convert_joined(joined: str, to: str) -> TaskResult:
    names = joined.split("\0")
    pairs = list(zip(names[0:-1:2], names[1::2]))
    stop = _TaskStop()
    sizes = array("q", bytes(16 * len(pairs)))  # read and written, by file
    failures = []
    # Local files go to the module in one call, which converts them all with
    # the GIL released once; their folders are made first, once each.
    local: List[int] = []
    remote: List[int] = []
    for i, (source, target) in enumerate(pairs):
        (remote if is_url(source) or is_url(target) else local).append(i)
    for folder in {os.path.dirname(pairs[i][1]) for i in local}:
        try:
            os.makedirs(folder or ".", exist_ok=True)
        except OSError:
            pass  # each file in it then fails with its own reason
    try:
        outcomes = plyswap.convert_many([pairs[i] for i in local], to=to, stop=stop)
    except plyswap.Stopped:
        # The task was cancelled: no one waits for its result, and a failure
        # would only have its worker log it.
        return sizes.tobytes(), [(i, "Stopped", f"{pairs[i][0]}: stopped")
                                 for i in range(len(pairs))]
    for i, outcome in zip(local, outcomes):
        if isinstance(outcome, plyswap.Report):
            sizes[2 * i], sizes[2 * i + 1] = outcome.bytes_read, outcome.bytes_written
        else:
            failures.append((i, type(outcome).__name__, _said(outcome, pairs[i][0])))
    for i in remote:
        source, target = pairs[i]
        try:
            sizes[2 * i], sizes[2 * i + 1] = _convert_url(
                source if is_url(source) else "file://" + os.path.abspath(source),
                target if is_url(target) else "file://" + os.path.abspath(target), to, stop)
        except plyswap.Stopped:
            return sizes.tobytes(), [(i, "Stopped", f"{pairs[i][0]}: stopped")
                                     for i in range(len(pairs))]
        except Exception as error:  # noqa: BLE001 - every failure is the file's, reported
            failures.append((i, type(error).__name__, _said(error, source)))
    return sizes.tobytes(), failures


def _results(sizes: bytes, failures: List[Tuple[int, str, str]]) -> List[Result]:
    numbers = array("q", sizes)
    results: List[Result] = [(None, None, numbers[i], numbers[i + 1])
                             for i in range(0, len(numbers), 2)]
    for i, error_type, error in failures:
        results[i] = (error_type, error, 0, 0)
    return results


def convert_pairs(pairs: Sequence[Tuple[str, str]], to: str = "flip") -> List[Outcome]:
    """Converts (source, target) pairs one after the other, as one task
    does; a failure is recorded and the next file goes on. Run on a worker,
    a cancelled task stops here."""
    results = _results(*_convert_joined(_joined(pairs), to))
    return [Outcome(source, target, *result) for (source, target), result in zip(pairs, results)]


def convert_dataset(client: Any, source: str, target: str, to: str = "flip",
                    batch: Optional[int] = None, progress: bool = False) -> List[Outcome]:
    """Converts every .ply file under source into target on the client's
    cluster, in batches of files (by default as many batches as the cluster
    has threads, of MAX_BATCH files at most); returns one Outcome per file,
    in the order of the file names. KeyboardInterrupt (or any exception
    while waiting) cancels the batches, which stops their conversions."""
    if to not in plyswap.TARGETS:
        raise ValueError(f"to must be one of {', '.join(map(repr, plyswap.TARGETS))}, "
                         f"not {to!r}")
    pairs = list_pairs(source, target)
    if not pairs:
        return []
    if batch is None:
        threads = max(1, sum(client.nthreads().values()))
        batch = min(MAX_BATCH, math.ceil(len(pairs) / threads))
    batches = [_joined(pairs[i:i + batch]) for i in range(0, len(pairs), batch)]
    futures = client.map(_convert_joined, batches, to=to, pure=False)
    try:
        if progress:
            from dask.distributed import progress as progress_bar

            progress_bar(futures)
        tasks = client.gather(futures)
    except BaseException:
        client.cancel(futures)
        raise
    results = [result for task in tasks for result in _results(*task)]
    return [Outcome(source, target, *result) for (source, target), result in zip(pairs, results)]


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m plyswap.dask",
        description="Convert every PLY file under a folder or URL on a Dask cluster.")
    parser.add_argument("source", help="folder or fsspec URL holding .ply files")
    parser.add_argument("target", help="folder or URL for the outputs, same relative names")
    parser.add_argument("--to", default="flip", choices=plyswap.TARGETS,
                        help="encoding of the outputs (default: flip each byte order)")
    parser.add_argument("--scheduler", help="address of a running scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--batch", type=int, help="files per task (default: chosen by count)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar, errors only")
    args = parser.parse_args(argv)
    if not is_url(args.source) and not os.path.isdir(args.source):
        parser.error(f"{args.source}: not a folder")
    stderr = sys.stderr
    try:
        outcomes = _run(args)
    except KeyboardInterrupt:
        print(f"{parser.prog}: interrupted; the conversions in progress were stopped and "
              "left nothing", file=stderr)
        return 130
    failed = [o for o in outcomes if not o.ok]
    for o in failed:
        print(f"{parser.prog}: {o.error}", file=sys.stderr)
    if not args.quiet:
        written = sum(o.bytes_written for o in outcomes)
        print(f"\n{len(outcomes) - len(failed)} converted, {len(failed)} failed, "
              f"{written / 1e6:.1f} MB written")
    return 1 if failed else 0


def _run(args: argparse.Namespace) -> List[Outcome]:
    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler) as client:
            return _interruptible(client, args)
    # The local workers start with Ctrl+C ignored, so that the terminal's
    # SIGINT reaches this process alone: it cancels the tasks, which stops the
    # workers' conversions, instead of every worker printing its traceback.
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=":0", silence_logs=logging.ERROR)
    finally:
        signal.signal(signal.SIGINT, previous)
    with cluster, Client(cluster) as client:
        return _interruptible(client, args)


def _interruptible(client: Any, args: argparse.Namespace) -> List[Outcome]:
    loop = client.loop.asyncio_loop

    def quiet_about_interrupted_waits(loop: Any, context: Any) -> None:
        # The client's wait for the results, abandoned by Ctrl+C, is reported
        # when it is collected, even before main() can say anything.
        if type(context.get("exception")).__name__ != "AllExit":
            loop.default_exception_handler(context)

    loop.set_exception_handler(quiet_about_interrupted_waits)
    try:
        return convert_dataset(client, args.source, args.target, args.to, args.batch,
                               progress=not args.quiet)
    except KeyboardInterrupt:
        # The cluster's own farewells (workers closed mid-task) are no news:
        # the one line main() prints says it all.
        for name in ("distributed", "asyncio"):
            logging.getLogger(name).setLevel(logging.CRITICAL)
        loop.set_exception_handler(lambda loop, context: None)
        sys.stderr = open(os.devnull, "w")
        raise


if __name__ == "__main__":
    sys.exit(main())
