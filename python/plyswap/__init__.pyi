import os
from dataclasses import dataclass
from typing import Iterable, List, Literal, Optional, Tuple, Union

from typing_extensions import Buffer as _Buffer

__version__: str
TARGETS: Tuple[str, ...]

_Target = Literal["flip", "little", "big", "ascii", "binary"]
_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

class PlyError(ValueError):
    """The input is not a PLY file plyswap can convert."""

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

def convert(src: _Path, dst: _Path, *, to: _Target = ..., sync: bool = ...) -> Report:
    """Converts the PLY file src into dst, atomically, and says what it did."""

def convert_many(pairs: Iterable[Tuple[_Path, _Path]], *, to: _Target = ...,
                 sync: bool = ...) -> List[Union[Report, Exception]]:
    """Converts each (src, dst) pair as convert() does; each file's Report or exception, in order."""

def convert_bytes(data: _Buffer, *, to: _Target = ...) -> bytes:
    """A whole PLY file in memory to its conversion, byte for byte what convert() writes."""

def layout(path_or_bytes: Union[str, os.PathLike[str], os.PathLike[bytes], _Buffer]) -> Layout:
    """The layout a PLY header describes, from a file name or the file's bytes."""
