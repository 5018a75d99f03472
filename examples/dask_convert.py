#!/usr/bin/python3
"""Converts every PLY file under a folder on a Dask cluster.

    dask_convert.py SOURCE TARGET [--to flip|little|big|ascii|binary]
                    [--workers N | --scheduler ADDRESS] [--batch N] [--quiet]

SOURCE is a folder, or any URL the workers' fsspec can read (s3://bucket/scans,
gcs://..., file://...); every file under it whose name ends in .ply is
converted into TARGET (a folder or URL) under the same relative name. Without
--scheduler a LocalCluster of --workers processes runs on this machine; with
it, the cluster at that address does (every worker needs the plyswap module;
this script itself is sent to them).

Outputs are written atomically: plyswap.convert() for local folders, and a
temporary name beside the target renamed over it for URLs, so a reader never
sees half a file and a failed file leaves nothing. A file that fails is
reported with its reason and the others go on; the exit status is 1 when any
failed. Dask's own progress bar shows the batches as they finish.

Its functions serve a program of your own as well:

    from dask.distributed import Client
    from dask_convert import convert_dataset
    outcomes = convert_dataset(Client("tcp://scheduler:8786"), "/data/scans", "/data/le", to="little")
"""

import argparse
import math
import os
import posixpath
import sys
import uuid
from array import array
from dataclasses import dataclass
from typing import List, Optional, Tuple

import plyswap

# Files per task: enough that Dask's cost per task (a few milliseconds
# between client, scheduler and worker) is small beside the conversions, few
# enough that the work spreads over every worker thread and, in a larger
# dataset, that the progress bar moves and a worker done early takes the
# tasks left. A smaller dataset goes out as one task per thread: for 1,000
# small files on 2 workers, 4 tasks took some 7% longer than 2, and 8 some
# 15%.
MAX_BATCH = 500


@dataclass
class Outcome:
    """What became of one file. error is None on success; otherwise
    error_type is the exception's name ("PlyError", "PermissionError"...)."""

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


def list_sources(source: str) -> List[str]:
    """Every .ply file under source, sorted: paths for a folder, URLs for a URL."""
    return [path for path, _ in _listed(source, source)]


def _listed(source: str, target: str) -> List[Tuple[str, str]]:
    """(source file, target file) for every .ply file under source, sorted by
    source name. The relative name of a local file comes from its folder's,
    worked out once per folder: os.path.relpath for each of a thousand files
    took the client longer than handing the tasks to the scheduler."""
    if is_url(source):
        import fsspec

        fs, root = fsspec.core.url_to_fs(source)
        found = sorted(fs.unstrip_protocol(p) for p in fs.find(root)
                       if p.lower().endswith(".ply"))
        return [(path, target_of(path, source, target)) for path in found]
    join = posixpath.join if is_url(target) else os.path.join
    pairs = []
    for folder, _, names in os.walk(source):
        into = target if folder == source else target_of(folder, source, target)
        # The folders' names end with a separator, and each file's is added.
        folder, into = os.path.join(folder, ""), join(into, "")
        pairs += [(folder + n, into + n) for n in names if n.lower().endswith(".ply")]
    pairs.sort()
    return pairs


def target_of(path: str, source: str, target: str) -> str:
    """Where a source file's conversion goes: the same relative name under target."""
    if is_url(source):
        import fsspec

        root = fsspec.core.url_to_fs(source)[1]
        relative = posixpath.relpath(fsspec.core.url_to_fs(path)[1], root)
    else:
        relative = os.path.relpath(path, source)
    if is_url(target):
        return target.rstrip("/") + "/" + relative.replace(os.sep, "/")
    return os.path.join(target, relative)


def _convert_url(source: str, target: str, to: str) -> Tuple[int, int]:
    """Through convert_bytes: read whole, convert, write to a temporary name
    beside the target, then rename it over the target."""
    import fsspec

    in_fs, in_path = fsspec.core.url_to_fs(source)
    out_fs, out_path = fsspec.core.url_to_fs(target)
    data = in_fs.cat_file(in_path)
    converted = plyswap.convert_bytes(data, to=to)
    folder, name = posixpath.split(out_path)
    out_fs.makedirs(folder, exist_ok=True)
    temporary = posixpath.join(folder, f".{name}.plyswap-{uuid.uuid4().hex[:12]}")
    try:
        with out_fs.open(temporary, "wb") as f:
            f.write(converted)
        out_fs.mv(temporary, out_path)
    except BaseException:
        try:
            out_fs.rm(temporary)
        except OSError:
            pass
        raise
    return len(data), len(converted)


def convert_batch(pairs: List[Tuple[str, str]], to: str) -> List[Outcome]:
    """Converts (source, target) pairs one after the other; a failure is
    recorded and the next file goes on."""
    results = _results(*_convert_names(_joined(pairs), to))
    return [Outcome(source, target, *result) for (source, target), result in zip(pairs, results)]


# What a task sends back: the bytes read and written of each of its files
# as one array of numbers, and the failures alone as (index, error type,
# error). Dask looks through a result made of containers item by item before
# it pickles it, and for a tuple per file that took as long as a third of the
# conversions; an Outcome per file would even carry its class along, as this
# module travels by value.
TaskResult = Tuple[bytes, List[Tuple[int, str, str]]]
# One file's (error type, error, bytes read, bytes written), as the client
# reads it back.
Result = Tuple[Optional[str], Optional[str], int, int]


# A task's files travel as one string, each source and target name ended by
# a NUL (which no path holds), for the same reason.
def _joined(pairs: List[Tuple[str, str]]) -> str:
    return "".join(f"{source}\0{target}\0" for source, target in pairs)


def _convert_names(joined: str, to: str) -> TaskResult:
    names = joined.split("\0")
    pairs = list(zip(names[0:-1:2], names[1::2]))
    sizes = array("q", bytes(16 * len(pairs)))  # read and written, by file
    failures = []
    # Local files go to the module in one call, which converts them all with
    # the GIL released once; their folders are made first, once each.
    local, remote = [], []
    for i, (source, target) in enumerate(pairs):
        (remote if is_url(source) or is_url(target) else local).append(i)
    for folder in {os.path.dirname(pairs[i][1]) for i in local}:
        try:
            os.makedirs(folder or ".", exist_ok=True)
        except OSError:
            pass  # each file in it then fails with its own reason
    for i, outcome in zip(local, plyswap.convert_many([pairs[i] for i in local], to=to)):
        if isinstance(outcome, Exception):
            failures.append((i, type(outcome).__name__, str(outcome)))
        else:
            sizes[2 * i], sizes[2 * i + 1] = outcome.bytes_read, outcome.bytes_written
    for i in remote:
        source, target = pairs[i]
        try:
            sizes[2 * i], sizes[2 * i + 1] = _convert_url(
                source if is_url(source) else "file://" + os.path.abspath(source),
                target if is_url(target) else "file://" + os.path.abspath(target), to)
        except Exception as error:  # noqa: BLE001 - every failure is the file's, reported
            failures.append((i, type(error).__name__, str(error)))
    return sizes.tobytes(), failures


def _results(sizes: bytes, failures: List[Tuple[int, str, str]]) -> List[Result]:
    """A task's result, one Result per file."""
    numbers = array("q", sizes)
    results: List[Result] = [(None, None, numbers[i], numbers[i + 1])
                             for i in range(0, len(numbers), 2)]
    for i, error_type, error in failures:
        results[i] = (error_type, error, 0, 0)
    return results


def convert_dataset(client, source: str, target: str, to: str = "flip",
                    batch: Optional[int] = None, progress: bool = False) -> List[Outcome]:
    """Converts every .ply file under source into target on the client's
    cluster; returns one Outcome per file, in the order of the file names."""
    import cloudpickle
    from dask.distributed import progress as progress_bar

    # Workers need not have this file: its functions travel by value.
    if __name__ != "__main__":
        cloudpickle.register_pickle_by_value(sys.modules[__name__])
    pairs = _listed(source, target)
    if not pairs:
        return []
    if batch is None:
        threads = max(1, sum(client.nthreads().values()))
        batch = min(MAX_BATCH, math.ceil(len(pairs) / threads))
    batches = [_joined(pairs[i:i + batch]) for i in range(0, len(pairs), batch)]
    futures = client.map(_convert_names, batches, to=to, pure=False)
    if progress:
        progress_bar(futures)
    results = [result for task in client.gather(futures) for result in _results(*task)]
    return [Outcome(source, target, *result) for (source, target), result in zip(pairs, results)]


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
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

    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                     processes=True, dashboard_address=None))
    with client:
        outcomes = convert_dataset(client, args.source, args.target, args.to, args.batch,
                                   progress=not args.quiet)
    failed = [o for o in outcomes if not o.ok]
    for o in failed:
        print(f"dask_convert: {o.source}: {o.error_type}: {o.error}", file=sys.stderr)
    if not args.quiet:
        written = sum(o.bytes_written for o in outcomes)
        print(f"\n{len(outcomes) - len(failed)} converted, {len(failed)} failed, "
              f"{written / 1e6:.1f} MB written")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
