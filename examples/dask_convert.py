#!/usr/bin/python3
"""Converts every PLY file under a folder on a Dask cluster.

    dask_convert.py SOURCE TARGET [--to flip|little|big|ascii|binary]
                    [--workers N | --scheduler ADDRESS] [--batch N] [--quiet]

The work is done by plyswap.dask, which the module installs (python3 -m
plyswap.dask takes the same arguments): each task converts a batch of files
with one convert_many() call. This script shows the pattern in a program of
your own, beside the one-task-per-file form a first try often takes, which
pays Dask's cost per task (a few milliseconds) for every file and is several
times slower on small files:

    # Slow: one task per file.
    futures = client.map(plyswap.convert, sources, targets, to="little")

    # Fast: one task per batch of files.
    outcomes = plyswap.dask.convert_dataset(client, "/data/scans", "/data/le", to="little")
"""

import sys
from typing import List

from dask.distributed import Client, LocalCluster

import plyswap
import plyswap.dask


def convert_folder(source: str, target: str, to: str = "flip", workers: int = 2) -> int:
    """Converts source into target on a local cluster; the number of files
    that failed, each printed with its reason."""
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        outcomes: List[plyswap.dask.Outcome] = plyswap.dask.convert_dataset(
            client, source, target, to=to)
    failed = [o for o in outcomes if not o.ok]
    for o in failed:
        print(o.error, file=sys.stderr)  # "NAME: what went wrong"
    written = sum(o.bytes_written for o in outcomes)
    print(f"{len(outcomes) - len(failed)} converted, {len(failed)} failed, "
          f"{written / 1e6:.1f} MB written")
    return len(failed)


if __name__ == "__main__":
    sys.exit(plyswap.dask.main())
