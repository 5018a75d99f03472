import mmap
import os
from dataclasses import dataclass
from typing import (Callable, Iterable, List, Literal, Optional, Protocol, Tuple, Union,
                    overload)

__version__: str
#: The values ``to`` takes: "flip" (each binary byte order to the other),
#: "little", "big", "binary" (little) and "ascii".
TARGETS: Tuple[str, ...]

# Bytes-like objects, as Python 3.11's type system can tell them from a str:
# bytes, bytearray and memoryview have hex(); numpy and array.array arrays
# have tobytes(); mmap is named.
class _HasHex(Protocol):
    def hex(self) -> str: ...

class _HasToBytes(Protocol):
    def tobytes(self) -> bytes: ...

_Buffer = Union[_HasHex, _HasToBytes, mmap.mmap]
# Writable ones: bytes is not.
_WritableBuffer = Union[bytearray, memoryview, _HasToBytes, mmap.mmap]

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

# File objects in binary mode.
class _Reader(Protocol):
    def read(self, __size: int) -> bytes: ...

class _ReaderInto(Protocol):
    def readinto(self, __buffer: memoryview) -> Optional[int]: ...

class _Writer(Protocol):
    def write(self, __data: bytes) -> Optional[int]: ...

_Source = Union[_Path, _Reader, _ReaderInto]
_Target = Union[_Path, _Writer]

# threading.Event, or anything else that says when to stop.
class _Stop(Protocol):
    def is_set(self) -> bool: ...

class PlyError(ValueError):
    """The input is not a PLY file plyswap can convert."""
    filename: Optional[object]
    def __init__(self, message: str, filename: Optional[object] = ...) -> None: ...

class Stopped(Exception):
    """The conversion was stopped by its stop object; nothing of it was kept."""

@dataclass(frozen=True)
class Property:
    name: str
    type: str
    is_list: bool = ...
    count_type: Optional[str] = ...

@dataclass(frozen=True)
class Element:
    name: str
    count: int
    properties: Tuple[Property, ...] = ...

@dataclass(frozen=True)
class Layout:
    format: str
    elements: Tuple[Element, ...]

@dataclass(frozen=True)
class Report:
    input_format: str
    output_format: str
    elements: Tuple[Element, ...]
    bytes_read: int
    bytes_written: int
    copied: bool
    trailing_bytes_dropped: int

@dataclass(frozen=True)
class Progress:
    file: int
    files: int
    bytes_read: int
    bytes_written: int
    total_bytes: Optional[int]

_ProgressCallback = Callable[[Progress], object]

def convert(src: _Source, dst: Optional[_Target] = ..., *, to: str = ..., sync: bool = ...,
            in_place: bool = ..., overwrite: bool = ..., stop: Optional[_Stop] = ...,
            progress: Optional[_ProgressCallback] = ...) -> Report:
    """Converts src into dst (file names or binary file objects), atomically, and says
    what it did. to is one of TARGETS."""

def convert_many(pairs: Iterable[Tuple[_Path, _Path]], *, to: str = ..., sync: bool = ...,
                 stop: Optional[_Stop] = ..., progress: Optional[_ProgressCallback] = ...,
                 ) -> List[Union[Report, Exception]]:
    """Converts each (src, dst) pair as convert() does; each file's Report or exception, in order."""

@overload
def convert_bytes(data: _Buffer, *, to: str = ..., report: Literal[False] = ...,
                  stop: Optional[_Stop] = ..., progress: Optional[_ProgressCallback] = ...,
                  ) -> bytes: ...
@overload
def convert_bytes(data: _Buffer, *, to: str = ..., report: Literal[True],
                  stop: Optional[_Stop] = ..., progress: Optional[_ProgressCallback] = ...,
                  ) -> Tuple[bytes, Report]: ...
@overload
def convert_bytes(data: _Buffer, *, to: str = ..., report: bool,
                  stop: Optional[_Stop] = ..., progress: Optional[_ProgressCallback] = ...,
                  ) -> Union[bytes, Tuple[bytes, Report]]: ...

def convert_into(data: _Buffer, out: _WritableBuffer, *, to: str = ...,
                 stop: Optional[_Stop] = ..., progress: Optional[_ProgressCallback] = ...,
                 ) -> Report:
    """Converts data into the writable buffer out, from its start; the Report says how much."""

def layout(path_or_bytes: Union[str, os.PathLike[str], os.PathLike[bytes], _Buffer]) -> Layout:
    """The layout a PLY header describes, from a file name or the file's bytes."""
