"""A file object into a named output: a thread feeds the object's bytes into
a pipe that the library opens by its name as any input, so that the named
output keeps its own rules (written unnamed, put in place whole). Memory
stays bounded whatever the file's size. (Between two file objects the
module's streaming converter needs no thread.)"""

import os
import threading
from typing import Any, Callable, List, Optional

PIECE = 1 << 20


def _write_all(write: Callable[[Any], Optional[int]], piece: memoryview) -> None:
    """Writes all of piece, as a raw file's write() may take part of it."""
    while piece:
        done = write(piece)
        if done is None:
            # A non-blocking raw file that cannot take anything now.
            raise BlockingIOError("the output file object takes no bytes now (non-blocking)")
        piece = piece[done:]


class _Feeder(threading.Thread):
    """Copies a file object into a pipe's write end, then closes it."""

    def __init__(self, source: Any, descriptor: int, stop: Any) -> None:
        super().__init__(name="plyswap-feed", daemon=True)
        self.source, self.descriptor, self.stop = source, descriptor, stop
        self.failure: Optional[BaseException] = None

    def run(self) -> None:
        readinto = getattr(self.source, "readinto", None)
        buffer = memoryview(bytearray(PIECE)) if callable(readinto) else None
        try:
            while self.stop is None or not self.stop.is_set():
                if buffer is not None:
                    count = readinto(buffer)
                    if count is None:
                        raise BlockingIOError("the input file object has no bytes now "
                                              "(non-blocking)")
                    piece = buffer[:count]
                else:
                    piece = memoryview(self.source.read(PIECE))
                if not piece:
                    break
                _write_all(lambda b: os.write(self.descriptor, b), piece)
        except BrokenPipeError:
            pass  # the library has stopped reading; its own failure says why
        except BaseException as error:  # noqa: BLE001 - raised by the caller's thread
            self.failure = error
        finally:
            os.close(self.descriptor)


class _Drainer(threading.Thread):
    """Copies a pipe's read end into a file object until the pipe ends."""

    def __init__(self, descriptor: int, target: Any) -> None:
        super().__init__(name="plyswap-drain", daemon=True)
        self.descriptor, self.target = descriptor, target
        self.failure: Optional[BaseException] = None

    def run(self) -> None:
        try:
            while True:
                piece = os.read(self.descriptor, PIECE)
                if not piece:
                    break
                _write_all(self.target.write, memoryview(piece))
        except BaseException as error:  # noqa: BLE001 - raised by the caller's thread
            self.failure = error
        finally:
            # A library still writing then fails with EPIPE and stops.
            os.close(self.descriptor)


def _raise_first(threads: List[Any]) -> None:
    for thread in threads:
        if thread.failure is not None:
            raise thread.failure


def stream(source: Any, target: Any, convert: Callable[[Any, Any], Any], stop: Any) -> Any:
    """Runs convert(input, output) where input is source's descriptor (an
    int) or, for a file object, the read end of a pipe it is fed into, and
    output likewise for target (None: convert names its output itself).
    Gives what convert gives; a failure of the
    caller's file object wins over the library's, which it caused."""
    threads: List[Any] = []
    descriptors: List[int] = []
    try:
        if isinstance(source, int):
            given = source
        else:
            given, feed = os.pipe()
            descriptors.append(given)
            threads.append(_Feeder(source, feed, stop))
        if target is None or isinstance(target, int):
            taken = target
        else:
            drain, taken = os.pipe()
            descriptors.append(taken)
            threads.append(_Drainer(drain, target))
        for thread in threads:
            thread.start()
        try:
            result = convert(given, taken)
        except BaseException:
            _close(descriptors)
            _join(threads)
            _raise_first(threads)
            raise
        _close(descriptors)
        _join(threads)
        _raise_first(threads)
        return result
    finally:
        _close(descriptors)


def _close(descriptors: List[int]) -> None:
    while descriptors:
        os.close(descriptors.pop())


def _join(threads: List[Any]) -> None:
    for thread in threads:
        thread.join()
