"""plyswap: converts PLY files (meshes and point clouds) between their
encodings, exactly: binary of either byte order, and ASCII.

    >>> import plyswap
    >>> report = plyswap.convert("scan.ply", "scan-le.ply", to="little")
    >>> report.input_format, report.output_format
    ('binary_big_endian', 'binary_little_endian')
    >>> data = plyswap.convert_bytes(open("scan.ply", "rb").read())
    >>> plyswap.layout("scan.ply").elements[0]
    Element(name='vertex', count=8, properties=(Property(name='x', type='float32'), ...))

Every call converts on the calling thread with the GIL released, so threads
(and Dask workers) convert files side by side; convert_many() converts a list
of files with the GIL released once. A file that is not a
convertible PLY raises PlyError, a ValueError; a failed system call raises the
OSError subclass of its errno (FileNotFoundError, PermissionError...), with
the file's name. Ctrl+C stops a conversion running on the main thread; a
stopped convert() leaves nothing behind.

Targets (``to``): "flip" turns each binary byte order into the other (an
ASCII file is copied unchanged); "little" and "big" give binary of that byte
order; "binary" is "little"; "ascii" gives the text encoding. A file already
in the encoding asked for is copied unchanged.
"""

import functools
import os
from dataclasses import dataclass
from typing import Iterable, List, Optional, Tuple, Union

from . import _plyswap
from ._plyswap import PlyError

__all__ = ["convert", "convert_many", "convert_bytes", "layout", "PlyError", "Report", "Layout",
           "Element", "Property", "TARGETS", "__version__"]

__version__: str = _plyswap.__version__

#: The values ``to`` takes.
TARGETS = ("flip", "little", "big", "ascii", "binary")


@dataclass(frozen=True)
class Property:
    """One property of an element, as its header line declares it.

    ``type`` is the sized name of the value, or of each item of a list
    ("int8", "uint8", "int16", "uint16", "int32", "uint32", "float32",
    "float64"), whatever spelling the header used; ``count_type`` is the type
    of a list's item count, None for a scalar.
    """

    name: str
    type: str
    is_list: bool = False
    count_type: Optional[str] = None

    def __repr__(self) -> str:
        if self.is_list:
            return (f"Property(name={self.name!r}, type={self.type!r}, is_list=True, "
                    f"count_type={self.count_type!r})")
        return f"Property(name={self.name!r}, type={self.type!r})"


@dataclass(frozen=True)
class Element:
    """One element of a header: its name, its record count and its properties
    in header order."""

    name: str
    count: int
    properties: Tuple[Property, ...] = ()


@dataclass(frozen=True)
class Layout:
    """What a header says: the body's format ("ascii", "binary_little_endian"
    or "binary_big_endian", the header's own words) and the elements in
    header order."""

    format: str
    elements: Tuple[Element, ...]


@dataclass(frozen=True)
class Report:
    """What a conversion did.

    ``input_format`` and ``output_format`` are the header's words
    ("binary_big_endian"...); ``copied`` is true when the output is the input
    byte for byte (it was already as asked); ``trailing_bytes_dropped``
    counts bytes after the last element of a binary input that an ASCII
    output has no place for.
    """

    input_format: str
    output_format: str
    elements: Tuple[Element, ...]
    bytes_read: int
    bytes_written: int
    copied: bool
    trailing_bytes_dropped: int


PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


@functools.lru_cache(maxsize=256)
def _properties(rows) -> Tuple[Property, ...]:
    # Files of one dataset share their properties: made once, each report
    # costs a lookup instead of a frozen dataclass per property.
    return tuple(Property(*p) for p in rows)


def _elements(rows) -> Tuple[Element, ...]:
    return tuple(Element(name, count, _properties(properties)) for name, count, properties in rows)


def _report(row) -> Report:
    (input_format, output_format, elements, bytes_read, bytes_written, copied, dropped) = row
    return Report(input_format, output_format, _elements(elements), bytes_read, bytes_written,
                  copied, dropped)


def convert(src: PathLike, dst: PathLike, *, to: str = "flip", sync: bool = False) -> Report:
    """Converts the PLY file src into dst and says what it did.

    The output is written to a new temporary file beside dst and renamed over
    it only once it is whole: on any error (or Ctrl+C) the temporary file is
    removed and an existing dst is left as it was; a missing src creates
    nothing. With sync=True the output is on the disk (the file and its
    folder synced) before the call returns. src and dst must be different
    files.

    Raises PlyError when src is not a convertible PLY file, an OSError
    subclass (FileNotFoundError, PermissionError...) with errno and filename
    when a system call fails, ValueError for an unknown ``to``.
    """
    return _report(_plyswap.convert_file(src, dst, to=to, sync=sync))


def convert_many(pairs: Iterable[Tuple[PathLike, PathLike]], *, to: str = "flip",
                 sync: bool = False) -> List[Union[Report, Exception]]:
    """Converts each (src, dst) pair as convert() does, one after the other,
    and says what became of each: a list in the order of the pairs holding
    the file's Report, or the exception convert() would have raised for it
    (PlyError, FileNotFoundError...). A file that fails does not stop the
    others.

    The GIL is released once for all the files, which makes this the fast
    way to convert many small files from one thread. Ctrl+C on the main
    thread stops it: the file in progress leaves nothing behind, the files
    converted before it stay, and KeyboardInterrupt is raised.
    """
    return [row if isinstance(row, BaseException) else _report(row)
            for row in _plyswap.convert_files(pairs, to=to, sync=sync)]


def convert_bytes(data, *, to: str = "flip") -> bytes:
    """A whole PLY file in memory to its conversion: byte for byte what
    convert() writes for the same file.

    data is any bytes-like object (bytes, bytearray, memoryview, a numpy
    array...); it is read in place, without a copy, and must not be resized
    meanwhile. Raises PlyError when it is not a convertible PLY file.
    """
    return _plyswap.convert_bytes(data, to=to)


def layout(path_or_bytes) -> Layout:
    """The layout a PLY header describes, read from the header alone: a file
    name (str or os.PathLike) or the file's contents (any bytes-like
    object, read in place). bytes are contents, never a name: pass
    os.fsdecode(name) for a name held in bytes.
    """
    fmt, elements = _plyswap.layout(path_or_bytes)
    return Layout(fmt, _elements(elements))
