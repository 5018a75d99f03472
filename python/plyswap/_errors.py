"""The module's own exceptions, made here so that they pickle by name (a Dask
worker's failure reaches the client whole) and keep their file name."""

from typing import Optional


class PlyError(ValueError):
    """The input is not a PLY file plyswap can convert (a header that is not
    well formed, a body shorter than its header says...). The message says
    what and where; ``filename`` is the input as the caller named it, None
    for bytes in memory or a file object."""

    def __init__(self, message: str, filename: Optional[object] = None) -> None:
        super().__init__(message)
        self.filename = filename

    def __str__(self) -> str:
        message = super().__str__()
        return message if self.filename is None else f"{self.filename}: {message}"

    def __reduce__(self):
        return (type(self), (self.args[0] if self.args else "", self.filename))


class Stopped(Exception):
    """The conversion was stopped by its ``stop`` object before it ended;
    nothing of it was kept (an existing output is left as it was)."""


# Shown and pickled as plyswap.PlyError and plyswap.Stopped, the names users
# know them by (the package imports them from here).
PlyError.__module__ = Stopped.__module__ = "plyswap"
