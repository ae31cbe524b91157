"""The workbench's budget for requests, on real sockets: connections and
bodies in flight are bounded together, a body and a request head have a
deadline in all (a trickle does not outlive it), and beyond the bounds the
server answers 503, 408 or 431 and goes on serving."""

import socket
import threading
import time

import numpy as np
import pytest

from workbench_support import call, serving
from zivir.workbench.budget import Limits
from zivir.workbench.picture import decode, write_png

MiB = 1 << 20


@pytest.fixture(scope="module")
def picture():
    pixels = np.zeros((8, 8, 3), np.uint8)
    pixels[:, 4:] = (200, 30, 30)
    return decode(write_png(pixels), "small.png")


def _connect(url):
    host, port = url.split("//")[1].rstrip("/").split(":")
    return socket.create_connection((host, int(port)), timeout=30), f"{host}:{port}"


def _upload_head(host, size):
    return (f"POST /api/picture HTTP/1.1\r\nHost: {host}\r\nContent-Length: {size}\r\n"
            f"X-File-Name: big.png\r\n\r\n").encode()


def _reply(connection) -> bytes:
    reply = b""
    while chunk := connection.recv(65536):
        reply += chunk
    return reply


def _status(reply: bytes) -> int:
    assert reply.startswith(b"HTTP/1."), reply[:200]
    return int(reply.split()[1])


def _until(condition, what):
    deadline = time.monotonic() + 30
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.01)


def test_connections_and_bodies_in_flight_are_bounded(picture):
    """Three uploads held without their last byte fill a 3 MiB budget: a
    fourth body is refused with 503, as is a connection past the cap of 4;
    once they end, the server answers as before."""
    limits = Limits(connections=4, connection_wait=0.2, body_bytes=3 * MiB)
    with serving(picture, limits=limits, with_server=True) as (url, server):
        budget = server.budget
        held = []
        try:
            for _ in range(3):
                connection, host = _connect(url)
                connection.sendall(_upload_head(host, MiB) + bytes(MiB - 1))
                held.append(connection)
            _until(lambda: budget.body_bytes == 3 * MiB, "the three bodies are held")

            connection, host = _connect(url)
            held.append(connection)
            connection.sendall(_upload_head(host, MiB) + bytes(MiB))
            reply = _reply(connection)
            assert _status(reply) == 503 and b"as many request bodies" in reply, reply[-200:]
            _until(lambda: budget.connections == 3, "the refused connection ends")

            idle, _ = _connect(url)  # the fourth connection, sending nothing
            held.append(idle)
            _until(lambda: budget.connections == 4, "the idle connection is counted")
            connection, host = _connect(url)
            held.append(connection)
            connection.sendall(f"GET /api/state HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
            reply = _reply(connection)
            assert _status(reply) == 503 and b"too many connections" in reply, reply
            assert budget.peak_connections == 4 and budget.peak_body_bytes == 3 * MiB
        finally:
            for connection in held:
                connection.close()
        _until(lambda: budget.connections == 0, "every connection ends")
        assert budget.body_bytes == 0
        assert call(url, "GET", "/api/state")[0] == 200


def _trickle(connection, data, pause, stop):
    """data a byte at a time, pause apart, until stop or the server hangs up."""
    for byte in data:
        if stop.wait(pause):
            return
        try:
            connection.send(bytes([byte]))
        except OSError:
            return


@pytest.mark.parametrize("what, limits, head, trickled, status", [
    ("body", Limits(body_seconds=1.0, body_rate=float(1 << 40)),
     "POST /api/classify HTTP/1.1\r\nHost: HOST\r\nContent-Type: application/json\r\n"
     "Content-Length: 1000\r\n\r\n", b"{" * 1000, 408),
    ("head", Limits(head_seconds=1.0), "GET /api/state HTTP/1.1\r\nHost: HOST\r\n",
     b"X-Slow: 1\r\n" * 100, None),
    ("large head", Limits(head_bytes=4096), "GET /api/state HTTP/1.1\r\nHost: HOST\r\n"
     + "X-Large: " + "x" * 3000 + "\r\n" + "X-More: " + "y" * 3000 + "\r\n\r\n", b"", 431),
])
def test_slow_or_large_requests_are_cut_off(picture, what, limits, head, trickled, status):
    """A byte every 0.2 s keeps every single read short, yet the request
    is cut off at its deadline in all: 408 for a body, the connection
    closed for a head; a head past its bytes is refused with 431."""
    with serving(picture, limits=limits, with_server=True) as (url, server):
        connection, host = _connect(url)
        stop = threading.Event()
        with connection:
            connection.sendall(head.replace("HOST", host).encode())
            sender = threading.Thread(target=_trickle, args=(connection, trickled, 0.2, stop))
            sender.start()
            try:
                reply = _reply(connection)
            finally:
                stop.set()
                sender.join()
        if status is None:
            assert reply == b""
        else:
            assert _status(reply) == status, reply
        _until(lambda: server.budget.connections == 0, "the connection ends")
        assert call(url, "GET", "/api/state")[0] == 200
