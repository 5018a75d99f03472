"""plyswap: converts PLY files (meshes and point clouds) between their
encodings, exactly: binary of either byte order, and ASCII.

    >>> import plyswap
    >>> report = plyswap.convert("scan.ply", "scan-le.ply", to="little")
    >>> report.input_format, report.output_format
    ('binary_big_endian', 'binary_little_endian')
    >>> data = plyswap.convert_bytes(open("scan.ply", "rb").read())
    >>> plyswap.layout("scan.ply").elements[0]
    Element(name='vertex', count=8, properties=(Property(name='x', type='float32'), ...))

Every call converts with the GIL released, so threads (and Dask workers)
convert files side by side; convert_many() converts a list of files with the
GIL released once, and plyswap.dask spreads a dataset over a Dask cluster. A
file that is not a convertible PLY raises PlyError, a ValueError that names
the file; a failed system call raises the OSError subclass of its errno
(FileNotFoundError, PermissionError...), with the file's name; a mistake in
the call itself (an unknown ``to``, an output that is the input) raises
ValueError or TypeError before anything is converted.

Every conversion takes ``stop=`` (a threading.Event, or anything with an
is_set() method) and ``progress=`` (a callable given a Progress now and
then, on the calling thread): a stop set from any thread, an exception
raised by progress, or Ctrl+C on the main thread ends the conversion within
about 0.1 s, also while it waits to open or read a pipe; it then raises
Stopped (or that exception, or KeyboardInterrupt), and nothing of it is kept.

Targets (``to``, a str): "flip" turns each binary byte order into the other
(an ASCII file is copied unchanged); "little" and "big" give binary of that
byte order; "binary" is "little"; "ascii" gives the text encoding. A file
already in the encoding asked for is copied unchanged.
"""

import errno
import functools
import io
import os
import select
import stat
import sys
import threading
import uuid
from dataclasses import dataclass
from typing import Any, Callable, Iterable, List, Optional, Tuple, Union

from . import _plyswap, _streams
from ._errors import PlyError, Stopped

__all__ = ["convert", "convert_many", "convert_bytes", "convert_into", "layout", "PlyError",
           "Stopped", "Report", "Layout", "Element", "Property", "Progress", "TARGETS",
           "__version__"]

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


@dataclass(frozen=True)
class Progress:
    """How far a conversion has come, as ``progress=`` is given it: the
    ``file``-th of ``files`` (0 of 1 for a single conversion), the bytes
    read and written of that file so far, and its size (None when not known
    beforehand: a pipe, a file object)."""

    file: int
    files: int
    bytes_read: int
    bytes_written: int
    total_bytes: Optional[int]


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


# ---- what a call is given ----------------------------------------------------------------

def _is_path(value) -> bool:
    return isinstance(value, (str, bytes, os.PathLike))


def _check_target(to) -> None:
    if not isinstance(to, str):
        raise TypeError(f"to must be a str ('flip', 'little', 'big', 'ascii' or 'binary'), "
                        f"not {type(to).__name__}")
    if to not in TARGETS:
        raise ValueError(f"to must be one of 'flip', 'little', 'big', 'ascii', 'binary', not {to!r}")


def _check_flag(name: str, value) -> None:
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {value!r}")


def _task_stop() -> Any:
    """On a Dask worker, the stop object of the task running on this thread:
    a conversion that was given none stops when its task is cancelled, so
    that the first thing a user writes (client.map(plyswap.convert, ...))
    stops on client.cancel as the batched helper's tasks do. Anywhere else
    (Dask not imported, not a worker's task thread) None."""
    if "distributed" not in sys.modules:
        return None
    from .dask import _TaskStop

    task = _TaskStop()
    return task if task.on_worker else None


def _watch(stop, progress) -> Tuple[Any, Any]:
    """The stop object and progress callable as the extension takes them."""
    if stop is None:
        stop = _task_stop()
    if stop is not None and not callable(getattr(stop, "is_set", None)):
        raise TypeError(f"stop must have an is_set() method (a threading.Event), "
                        f"not {type(stop).__name__}")
    if progress is None:
        return stop, None
    if not callable(progress):
        raise TypeError(f"progress must be callable, not {type(progress).__name__}")

    def told(file, files, bytes_read, bytes_written, total_bytes):
        progress(Progress(file, files, bytes_read, bytes_written, total_bytes))

    return stop, told


def _name(path) -> Any:
    """A path as an OSError or message names it: os.fspath of what was given."""
    return os.fspath(path)


def _same_file(src, dst) -> bool:
    try:
        a, b = os.stat(src), os.stat(dst)
    except (OSError, ValueError):
        return False
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def _is_text_stream(file) -> bool:
    # A gzip or tar file's mode is a number: only a str mode tells text.
    mode = getattr(file, "mode", None)
    return isinstance(file, io.TextIOBase) or (isinstance(mode, str) and "b" not in mode)


# ---- conversions -------------------------------------------------------------------------

def convert(src: Any, dst: Any = None, *, to: str = "flip", sync: bool = False,
            in_place: bool = False, overwrite: bool = True, stop: Any = None,
            progress: Optional[Callable[[Progress], object]] = None) -> Report:
    """Converts the PLY file src into dst and says what it did.

    src and dst are file names (str, bytes or os.PathLike) or file objects
    opened in binary mode: anything with read() (or readinto()) as src,
    anything with write() as dst (io.BytesIO, an open file, gzip.open(...),
    a tar member, an fsspec file...). A file object is read from where it
    stands and written where it stands, in pieces, and is not closed.

    A named output is written to a new unnamed or temporary file beside dst
    and put in place only once it is whole: on any error or stop an existing
    dst is left as it was; a missing src creates nothing. An output that is
    not a regular file (a pipe such as /dev/stdout, a FIFO, a device) is
    written directly, as plyswap-batch does. With sync=True the output is on
    the disk (the file and its folder synced) before the call returns.

    in_place=True converts src into itself (give no dst): the file is
    replaced once its conversion is whole and synced. overwrite=False
    refuses an existing dst (FileExistsError) and never replaces one that
    appears meanwhile.

    Raises PlyError when src is not a convertible PLY file, an OSError
    subclass (FileNotFoundError, PermissionError...) with errno and filename
    when a system call fails, ValueError or TypeError for a mistake in the
    call (an unknown ``to``, dst the same file as src without in_place),
    Stopped when stop was set.
    """
    _check_target(to)
    for flag, value in (("sync", sync), ("in_place", in_place), ("overwrite", overwrite)):
        _check_flag(flag, value)
    stop, progress = _watch(stop, progress)
    if in_place:
        if not _is_path(src):
            raise TypeError("in_place=True converts a named file: src must be a file name, "
                            f"not {type(src).__name__}")
        if dst is not None and not (_is_path(dst) and (_name(dst) == _name(src)
                                                       or _same_file(src, dst))):
            raise ValueError(f"in_place=True converts {_name(src)!r} into itself: give no dst "
                             f"(not {dst!r})")
        return _report(_plyswap.convert_file(src, src, to=to, sync=sync, in_place=True,
                                             stop=stop, progress=progress))
    if dst is None:
        raise TypeError("convert() needs a dst, or in_place=True to convert src into itself")
    if not _is_path(src) or not _is_path(dst):
        return _convert_objects(src, dst, to, sync, overwrite, stop, progress)
    if _name(src) == _name(dst) or _same_file(src, dst):
        raise ValueError(f"the output {_name(dst)!r} is the input file {_name(src)!r}: "
                         "pass in_place=True to convert a file into itself")
    if not overwrite:
        return _report(_convert_new(src, dst, to, sync, stop, progress))
    if _is_stream(dst):
        return _convert_to_stream(src, dst, to, stop, progress)
    return _report(_plyswap.convert_file(src, dst, to=to, sync=sync, in_place=False, stop=stop,
                                         progress=progress))


def _is_stream(path) -> bool:
    """An existing output that is no regular file or folder: a pipe (also as
    /dev/stdout or /dev/fd/N), a FIFO, a device. It is written directly:
    it cannot be replaced by a rename, and a reader may be waiting on it."""
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError):
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def _wait_a_moment(stop) -> None:
    """Between two tries of an open that would wait: 50 ms, Ctrl+C and stop
    honoured."""
    if stop is not None and stop.is_set():
        raise Stopped("stopped")
    threading.Event().wait(0.05)


def _open_stoppable(path, flags: int, stop) -> int:
    """os.open of a FIFO side that waits for its other end, in steps a stop
    (or Ctrl+C) ends: a writer's open fails with ENXIO until a reader comes;
    a reader's open returns at once, and it waits for a writer's bytes or
    end by poll()."""
    while True:
        try:
            descriptor = os.open(path, flags | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
            break
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
        _wait_a_moment(stop)
    try:
        if flags & os.O_ACCMODE == os.O_RDONLY and stat.S_ISFIFO(os.fstat(descriptor).st_mode):
            waiting = select.poll()
            waiting.register(descriptor, select.POLLIN)
            while not waiting.poll(50):
                _wait_a_moment(stop)
        os.set_blocking(descriptor, True)
        return descriptor
    except BaseException:
        os.close(descriptor)
        raise


def _convert_to_stream(src, dst, to, stop, progress) -> Report:
    given = _open_stoppable(src, os.O_RDONLY, stop)
    try:
        taken = _open_stoppable(dst, os.O_WRONLY, stop)
        try:
            return _report(_plyswap.convert_descriptors(given, taken, to=to, stop=stop,
                                                        progress=progress,
                                                        names=(_name(src), _name(dst))))
        finally:
            os.close(taken)
    finally:
        os.close(given)


def _convert_new(src, dst, to, sync, stop, progress):
    """convert() with overwrite=False: converted into an unnamed file in
    dst's folder, then linked as dst, which fails if dst exists by then (it
    is never replaced); a killed process leaves nothing. Where the file
    system has no unnamed files, a hidden name of its own stands in."""
    if os.path.lexists(dst):
        raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), _name(dst))
    folder = os.path.dirname(os.fsdecode(_name(dst))) or "."
    try:
        unnamed = os.open(folder, os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666)
    except OSError as error:
        if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            raise type(error)(error.errno, error.strerror, _name(dst)) from None
        return _convert_new_named(src, dst, to, sync, stop, progress)
    try:
        given = _open_stoppable(src, os.O_RDONLY, stop)
        try:
            row = _plyswap.convert_descriptors(given, unnamed, to=to, stop=stop,
                                               progress=progress, names=(_name(src), _name(dst)))
        finally:
            os.close(given)
        if sync:
            os.fsync(unnamed)
        # linkat() of /proc/self/fd/N with AT_SYMLINK_FOLLOW names the
        # unnamed file; os.link asks for that only when given a folder.
        descriptors = os.open("/proc/self/fd", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            os.link(str(unnamed), dst, src_dir_fd=descriptors, follow_symlinks=True)
        except OSError as error:
            raise type(error)(error.errno, error.strerror, _name(dst)) from None
        finally:
            os.close(descriptors)
        if sync:
            _sync_folder(folder)
        return row
    finally:
        os.close(unnamed)


def _sync_folder(folder) -> None:
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _convert_new_named(src, dst, to, sync, stop, progress):
    folder, name = os.path.split(os.fsdecode(_name(dst)))
    scratch = os.path.join(folder, f".{name}.plyswap-new-{uuid.uuid4().hex[:12]}")
    try:
        report = _plyswap.convert_file(src, scratch, to=to, sync=sync, in_place=False,
                                       stop=stop, progress=progress)
        os.link(scratch, dst)
        if sync:
            _sync_folder(folder or ".")
        return report
    except OSError as error:
        if error.filename == scratch:
            # The scratch name is ours; the caller knows the file as dst.
            raise type(error)(error.errno, error.strerror, _name(dst)) from None
        raise
    finally:
        try:
            os.unlink(scratch)
        except FileNotFoundError:
            pass


def _convert_objects(src, dst, to, sync, overwrite, stop, progress) -> Report:
    """convert() where either side is a file object: each named side is
    opened here, then the two are streamed through the library."""
    try:
        return _streamed_objects(src, dst, to, sync, overwrite, stop, progress)
    except (PlyError, OSError):
        # A stop ends the feeding of the library's input, which then looks
        # cut short: the stop is what happened.
        if stop is not None and stop.is_set():
            raise Stopped("stopped: the stop object was set") from None
        raise


def _streamed_objects(src, dst, to, sync, overwrite, stop, progress) -> Report:
    for side, value, wanted in (("src", src, ("readinto", "read")), ("dst", dst, ("write",))):
        if not _is_path(value) and not any(callable(getattr(value, m, None)) for m in wanted):
            raise TypeError(f"{side} must be a file name or a file object with "
                            f"{' or '.join(m + '()' for m in wanted)}, not {type(value).__name__}")
        if not _is_path(value) and _is_text_stream(value):
            raise TypeError(f"{side} must be opened in binary mode ('rb' or 'wb'), not text mode")
    if _is_path(src):
        with open(_open_stoppable(src, os.O_RDONLY, stop), "rb", buffering=0) as opened:
            try:
                return _report(_plyswap.convert_objects(opened, dst, to=to, stop=stop,
                                                        progress=progress))
            except PlyError as error:
                error.filename = _name(src)
                raise
            except OSError as error:
                if error.filename is None and not _is_path(dst):
                    error.filename = _name(src)
                raise
    def into_file(given, _):
        # The pipe by its name in /proc: the library opens it as any input
        # and keeps its own rules for the named output.
        name = f"/proc/self/fd/{given}"
        try:
            if overwrite:
                return _plyswap.convert_file(name, dst, to=to, sync=sync, in_place=False,
                                             stop=stop, progress=progress)
            return _convert_new(name, dst, to, sync, stop, progress)
        except PlyError as error:
            error.filename = None
            raise

    if _is_path(dst):
        return _report(_streams.stream(src, None, into_file, stop))
    return _report(_plyswap.convert_objects(src, dst, to=to, stop=stop, progress=progress))


def convert_many(pairs: Iterable[Tuple[PathLike, PathLike]], *, to: str = "flip",
                 sync: bool = False, stop: Any = None,
                 progress: Optional[Callable[[Progress], object]] = None,
                 ) -> List[Union[Report, Exception]]:
    """Converts each (src, dst) pair of file names as convert() does, one
    after the other, and says what became of each: a list in the order of
    the pairs holding the file's Report, or the exception convert() would
    have raised for it (PlyError, FileNotFoundError...). A file that fails
    does not stop the others.

    The pairs are checked before anything is converted: a pair that is not
    a (src, dst) pair (a string is not one), a dst that is its own src, or
    two pairs with one dst raise ValueError or TypeError.

    The GIL is released once for all the files, which makes this the fast
    way to convert many small files from one thread. A stop (or Ctrl+C on
    the main thread) ends it: the file in progress leaves nothing behind, the
    files converted before it stay, and Stopped (KeyboardInterrupt) is
    raised. progress is told the index of the file in progress.
    """
    _check_target(to)
    _check_flag("sync", sync)
    stop, progress = _watch(stop, progress)
    pairs = _checked_pairs(pairs)
    return [row if isinstance(row, BaseException) else _report(row)
            for row in _plyswap.convert_files(pairs, to=to, sync=sync, stop=stop,
                                              progress=progress)]


def _checked_pairs(pairs) -> List[Tuple[Any, Any]]:
    if isinstance(pairs, (str, bytes)):
        raise TypeError(f"pairs must be a list of (src, dst) pairs, not the string {pairs!r}")
    checked = []
    destinations = {}
    for pair in pairs:
        if isinstance(pair, (str, bytes)) or not isinstance(pair, (tuple, list)):
            raise TypeError(f"each item of pairs must be a (src, dst) pair, not {pair!r}")
        if len(pair) != 2:
            raise ValueError(f"each item of pairs must be a (src, dst) pair, not {pair!r}")
        src, dst = pair
        for value in pair:
            if not _is_path(value):
                raise TypeError("file names must be str, bytes or os.PathLike, "
                                f"not {type(value).__name__} (in {pair!r})")
        key = os.path.abspath(os.fsdecode(_name(dst)))
        if key in destinations:
            raise ValueError(f"two pairs have the same destination {_name(dst)!r}: "
                             f"{_name(destinations[key])!r} and {_name(src)!r}")
        destinations[key] = src
        if key == os.path.abspath(os.fsdecode(_name(src))) or _same_file(src, dst):
            raise ValueError(f"the output {_name(dst)!r} is the input file {_name(src)!r}")
        checked.append((src, dst))
    return checked


def convert_bytes(data: Any, *, to: str = "flip", report: bool = False, stop: Any = None,
                  progress: Optional[Callable[[Progress], object]] = None) -> Any:
    """A whole PLY file in memory to its conversion: byte for byte what
    convert() writes for the same file. With report=True, a pair (bytes,
    Report).

    data is any bytes-like object (bytes, bytearray, memoryview, a numpy
    array...); it is read in place, without a copy, and must not be resized
    meanwhile. Raises PlyError when it is not a convertible PLY file.
    """
    _check_target(to)
    _check_flag("report", report)
    stop, progress = _watch(stop, progress)
    converted, row = _plyswap.convert_bytes(data, to=to, stop=stop, progress=progress)
    return (converted, _report(row)) if report else converted


def convert_into(data: Any, out: Any, *, to: str = "flip", stop: Any = None,
                 progress: Optional[Callable[[Progress], object]] = None) -> Report:
    """Converts a whole PLY file in memory into the caller's writable buffer
    out (a bytearray, a memoryview, a numpy array, mmap...), from its start,
    and says what it did: the conversion is out's first
    ``report.bytes_written`` bytes. A buffer too small raises ValueError
    (what it holds then is not the conversion); a binary output of a binary
    input needs at most len(data) + 16 bytes.
    """
    _check_target(to)
    stop, progress = _watch(stop, progress)
    return _report(_plyswap.convert_into(data, out, to=to, stop=stop, progress=progress))


def layout(path_or_bytes: Any) -> Layout:
    """The layout a PLY header describes, read from the header alone: a file
    name (str or os.PathLike) or the file's contents (any bytes-like
    object, read in place). bytes are contents, never a name: pass
    os.fsdecode(name) for a name held in bytes.
    """
    fmt, elements = _plyswap.layout(path_or_bytes)
    return Layout(fmt, _elements(elements))
