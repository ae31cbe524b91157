"""What the workbench's requests may hold together, and for how long.

Every connection has a thread and buffers, every body in flight its bytes:
the server counts both against one budget (at most ``connections`` open at
once, at most ``body_bytes`` of bodies held at once, from the first byte read
until the answer is sent), so that many slow uploads cannot take the
machine's memory. Beyond it a connection or a body is refused with 503 and
the server goes on serving the others. With the defaults: 72 connections of
at most 128 KiB of request line and headers and a 64 KiB buffer each, and
160 MiB of bodies.

Time is bounded in all, not per read: a request's line and headers must
arrive within ``head_seconds`` (an idle kept-alive connection waits no
longer for its next request) and take at most ``head_bytes``; a body of n
bytes must arrive within ``body_seconds + n / body_rate``. A client sending
a byte now and then is cut off as surely as one sending nothing.
"""

from __future__ import annotations

import io
import math
import socket
import threading
import time
from dataclasses import dataclass


@dataclass(frozen=True)
class Limits:
    # As many as the pool takes (its workers and waiting places) and a few
    # more; a connection beyond them waits connection_wait for one to end.
    connections: int = 72
    connection_wait: float = 1.0
    body_bytes: int = 160 << 20  # two largest pictures and a few JSON bodies
    head_seconds: float = 60.0
    head_bytes: int = 128 << 10  # a request line of 64 KiB (414 beyond) and headers
    body_seconds: float = 30.0
    body_rate: float = 1 << 20  # bytes per second, the slowest upload taken


class HeadTooLarge(Exception):
    """The request's line and headers went past Limits.head_bytes."""


class RequestBudget:
    """The count of open connections and of body bytes held, against Limits;
    peaks kept for whoever checks the bound (the tests, a log)."""

    def __init__(self, limits: Limits = Limits()):
        self.limits = limits
        self._lock = threading.Condition()
        self.connections = 0
        self.body_bytes = 0
        self.peak_connections = 0
        self.peak_body_bytes = 0

    def open_connection(self) -> bool:
        """Counts a connection in; False when none has ended within
        connection_wait (the kernel's listen queue holds the others)."""
        with self._lock:
            if not self._lock.wait_for(lambda: self.connections < self.limits.connections,
                                       self.limits.connection_wait):
                return False
            self.connections += 1
            self.peak_connections = max(self.peak_connections, self.connections)
            return True

    def close_connection(self) -> None:
        with self._lock:
            self.connections -= 1
            self._lock.notify()

    def take_body(self, size: int) -> bool:
        """Reserves size bytes for a body; False when the budget has not
        that much left."""
        with self._lock:
            if self.body_bytes + size > self.limits.body_bytes:
                return False
            self.body_bytes += size
            self.peak_body_bytes = max(self.peak_body_bytes, self.body_bytes)
            return True

    def give_back_body(self, size: int) -> None:
        with self._lock:
            self.body_bytes -= size

    def body_seconds(self, size: int) -> float:
        return self.limits.body_seconds + size / self.limits.body_rate


class DeadlineReader(io.RawIOBase):
    """A connection's bytes, each read waiting only until the deadline of
    what is being read (TimeoutError past it) and never beyond an allowance
    of bytes (HeadTooLarge past it)."""

    def __init__(self, connection: socket.socket, idle_seconds: float):
        super().__init__()
        self._connection = connection
        self._idle_seconds = idle_seconds
        self._deadline = math.inf
        self._allowance = math.inf

    def readable(self) -> bool:
        return True

    def expect_head(self, seconds: float, size: int) -> None:
        self._deadline = time.monotonic() + seconds
        self._allowance = size

    def expect_body(self, seconds: float, size: int) -> None:
        self._deadline = time.monotonic() + seconds
        self._allowance += size

    def readinto(self, buffer) -> int:
        left = self._deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("the request took longer than allowed")
        if self._allowance <= 0:
            raise HeadTooLarge()
        self._connection.settimeout(min(left, self._idle_seconds))
        view = memoryview(buffer).cast("B")
        got = self._connection.recv_into(view[:int(min(len(view), self._allowance))])
        self._allowance -= got
        return got
