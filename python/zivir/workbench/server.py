"""The workbench's web server (the standard library's http.server).

It serves its own page and static files from a fixed table, the one picture
it was started with or one dropped onto the page, and a JSON API. It never
opens a path a client names. Bodies are bounded; every refusal is a 4xx
with a JSON message, and the server keeps running.
"""

from __future__ import annotations

import argparse
import base64
import io
import ipaddress
import json
import os
import re
import shlex
import socket
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from importlib import resources
from typing import Optional
from urllib.parse import urlsplit

from .._files import read_regular
from . import teach, work
from .budget import DeadlineReader, HeadTooLarge, Limits, RequestBudget
from .picture import Picture, PictureError, decode, read

MAX_JSON_BODY = 1 << 20
MAX_PICTURE_BODY = 64 << 20
# Larger refused bodies are not even read: the connection just ends.
MAX_DRAINED_BODY = 256 << 20
# Connections, bodies held and the time they take are budget.Limits'.

# Decoding, classifying and measuring run in a pool of this many threads;
# at most MAX_WAITING more wait for it, later ones are answered 503. Heavy
# work (work.py) takes one of them at most: the other answers the rest.
WORKERS = 2
MAX_WAITING = 64
# Heavy requests waiting for their one worker, beyond the one running.
MAX_HEAVY_WAITING = 8
# Connections the kernel holds before they are accepted: a burst of page
# requests is queued, not reset.
LISTEN_BACKLOG = 128

STATIC = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/workbench.js": ("workbench.js", "text/javascript; charset=utf-8"),
    "/workbench.css": ("workbench.css", "text/css; charset=utf-8"),
}

SECURITY_HEADERS = {
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "Content-Security-Policy": "default-src 'self'; img-src 'self' blob: data:; "
                               "connect-src 'self'; frame-ancestors 'none'",
}


class Workbench:
    """What the server holds: the picture (replaced by a dropped one, each
    with a new generation number) and the classifier given with --load."""

    def __init__(self, picture: Picture, classifier: Optional[bytes] = None,
                 classifier_file: Optional[str] = None):
        self._lock = threading.Lock()
        self._picture = picture
        self._generation = 1
        self._display: Optional[bytes] = None
        # The picture in the last colour space asked for: (generation, space, pixels).
        self._converted = None
        self.classifier = classifier
        self.classifier_file = classifier_file
        # The last classifier built for distances: (key, Built).
        self._built = None
        self._pool = ThreadPoolExecutor(WORKERS, thread_name_prefix="zivir-workbench")
        self._slots = threading.BoundedSemaphore(WORKERS + MAX_WAITING)
        self._heavy_slots = threading.BoundedSemaphore(1 + MAX_HEAVY_WAITING)
        self._heavy = threading.Lock()  # held by the one heavy request running
        self.heavy_running = self.heavy_waiting = 0
        # One picture decoded at a time: each may take a few hundred MB.
        self._decoding = threading.Lock()
        self.static = {path: (resources.files(__package__).joinpath("static", name).read_bytes(),
                              kind) for path, (name, kind) in STATIC.items()}

    def snapshot(self):
        with self._lock:
            return self._picture, self._generation

    def work(self, function, *args, heavy: bool = False):
        """function(*args) run in the pool, waited for; refused with 503
        when too many requests wait already. Heavy work waits for the one
        heavy turn before it takes a worker, so that it never holds more
        than one."""
        if not heavy:
            return self._in_pool(function, *args)
        if not self._heavy_slots.acquire(blocking=False):
            raise Refusal(503, "too many heavy requests (tuning against reject areas, models) "
                               "wait already; try again")
        try:
            self._count_heavy(waiting=1)
            with self._heavy:
                self._count_heavy(waiting=-1, running=1)
                try:
                    return self._in_pool(function, *args)
                finally:
                    self._count_heavy(running=-1)
        finally:
            self._heavy_slots.release()

    def _count_heavy(self, waiting: int = 0, running: int = 0):
        with self._lock:
            self.heavy_waiting += waiting
            self.heavy_running += running

    def _in_pool(self, function, *args):
        if not self._slots.acquire(blocking=False):
            raise Refusal(503, "too many requests at once; try again")
        try:
            return self._pool.submit(function, *args).result()
        finally:
            self._slots.release()

    def decode(self, data: bytes, name: str) -> Picture:
        with self._decoding:
            return self.work(decode, data, name)

    def close(self):
        self._pool.shutdown(wait=False, cancel_futures=True)

    def built(self, key, make):
        """The classifier built for key (a request and its picture), the
        last one kept: pointing at pixel after pixel asks the same."""
        with self._lock:
            cached = self._built
        if cached is not None and cached[0] == key:
            return cached[1]
        built = make()
        with self._lock:
            self._built = (key, built)
        return built

    def replace(self, picture: Picture) -> int:
        with self._lock:
            self._picture = picture
            self._generation += 1
            self._display = None
            self._converted = None
            self._built = None
            return self._generation

    def converted(self, image, space: str, hue_shift: int = 0):
        """The picture in a colour space (HSV turned by hue_shift), converted
        once per picture, space and shift (the last one kept); image is the
        current picture's pixels or an earlier one's."""
        if space == "rgb":
            return image
        with self._lock:
            cached = self._converted
        if cached is not None and cached[0] is image and cached[1] == (space, hue_shift):
            return cached[2]
        pixels = teach.to_space(image, space, hue_shift)
        with self._lock:
            self._converted = (image, (space, hue_shift), pixels)
        return pixels

    def display_png(self):
        with self._lock:
            picture, generation, display = self._picture, self._generation, self._display
        if display is None:
            display = picture.display_png()
            with self._lock:
                if generation == self._generation:
                    self._display = display
        return display, generation

    def state(self) -> dict:
        picture, generation = self.snapshot()
        return {
            "picture": generation,
            "name": picture.name,
            "format": picture.format,
            "width": picture.width,
            "height": picture.height,
            "has_alpha": picture.has_alpha,
            "classifier": None if self.classifier is None else
            base64.b64encode(self.classifier).decode("ascii"),
            "classifier_file": self.classifier_file,
            "spaces": list(teach.SPACES),
            "class_name": teach.NAME_PATTERN,
            "limits": {"json_body": MAX_JSON_BODY, "picture_body": MAX_PICTURE_BODY,
                       "rectangles": teach.MAX_RECTANGLES, "area": teach.MAX_AREA,
                       "distance_pixels": teach.MAX_DISTANCE_PIXELS,
                       "classes": teach.MAX_CLASSES, "tuning_work": work.MAX_TUNING_WORK},
        }


class Refusal(Exception):
    def __init__(self, status: int, message: str, headers: Optional[dict] = None):
        super().__init__(message)
        self.status = status
        self.headers = headers


DIGITS = re.compile(r"[0-9]{1,18}")


def _dropped_name(header: Optional[str]) -> str:
    """The name a dropped file goes by in command lines (only ever shown)."""
    name = os.path.basename((header or "").replace("\\", "/")).strip()
    if not name or not name.isprintable() or len(name) > 255:
        return "picture.png"
    return name


class Handler(BaseHTTPRequestHandler):
    server_version = "zivir-workbench"
    sys_version = ""
    protocol_version = "HTTP/1.1"
    # Refusals of unreadable request lines keep their status line too.
    default_request_version = "HTTP/1.0"
    timeout = 60  # the longest a read or a write waits for the other end
    workbench: Workbench
    budget: RequestBudget
    names: "HostNames"
    quiet = True

    # --- plumbing -------------------------------------------------------

    def setup(self):
        super().setup()
        # Reads bounded in time and bytes per request, not per read.
        self._reader = DeadlineReader(self.connection, self.timeout)
        self.rfile = io.BufferedReader(self._reader, 1 << 16)
        self._held = 0
        self._unread = 0

    def handle_one_request(self):
        limits = self.budget.limits
        self._reader.expect_head(limits.head_seconds, limits.head_bytes)
        # What an answer before the request line was read needs.
        self.command, self.requestline = None, ""
        self.request_version = self.default_request_version
        try:
            super().handle_one_request()
            self._drain()
        except HeadTooLarge:
            self._error(431, f"the request line and headers take more than "
                             f"{limits.head_bytes} bytes")
        except TimeoutError:
            self.close_connection = True

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        if not self.quiet:
            super().log_message(format, *args)

    def _send(self, status: int, body: bytes, kind: str, headers: Optional[dict] = None):
        self.connection.settimeout(self.timeout)  # reads left it at their deadline
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for key, value in {**SECURITY_HEADERS, **(headers or {})}.items():
            self.send_header(key, value)
        if status >= 400:
            # The rest of a refused body is not read: the connection ends.
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _json(self, status: int, value, headers: Optional[dict] = None) -> None:
        self._send(status, json.dumps(value, separators=(",", ":")).encode(),
                   "application/json; charset=utf-8", headers)

    def _error(self, status: int, message: str, headers: Optional[dict] = None) -> None:
        self._json(status, {"error": message, "status": status}, headers)

    def send_error(self, code, message=None, explain=None):
        # http.server's own refusals (bad request line, bad headers, ...) in JSON too.
        try:
            self._error(code, (message or HTTPStatus(code).phrase)[:300])
        except OSError:
            pass

    def _check_headers(self) -> None:
        """One Host, no conflicting lengths, a length in plain digits: a
        request two parsers could read differently is refused."""
        hosts = self.headers.get_all("Host") or []
        if len(hosts) != 1:
            raise Refusal(400, "one Host header is needed" if not hosts else
                          "more than one Host header")
        lengths = {v.strip() for v in self.headers.get_all("Content-Length") or []}
        if len(lengths) > 1:
            raise Refusal(400, "conflicting Content-Length headers")
        if lengths and not DIGITS.fullmatch(next(iter(lengths))):
            raise Refusal(400, "bad Content-Length: digits only")
        if self.headers.get("Transfer-Encoding") is not None:
            raise Refusal(411, "send a Content-Length, not a chunked or encoded body")

    def _check_origin(self, post: bool) -> None:
        host = self.headers.get("Host", "")
        if not self.names.allows(host, self.connection.getsockname()[0]):
            # Only names this server answers to: a page elsewhere whose name
            # was turned to this machine's address (DNS rebinding) gets nothing.
            raise Refusal(403, f"unexpected Host '{host[:100]}'")
        origin = self.headers.get("Origin")
        if post and origin is not None and origin.lower() != f"http://{host}".lower():
            raise Refusal(403, f"requests from '{origin[:100]}' are not accepted")

    def _body(self, limit: int) -> bytearray:
        length = self.headers.get("Content-Length")
        if length is None:
            raise Refusal(411, "a Content-Length is needed")
        size = int(length)
        seconds = self.budget.body_seconds(size)
        self._reader.expect_body(seconds, size)
        try:
            if size > limit:
                self._unread = size
                raise Refusal(413, f"the body has {length} bytes; at most {limit} are taken here")
            if not self.budget.take_body(size):
                self._unread = size
                raise Refusal(503, "the server holds as many request bodies as it takes at once; "
                                   "try again", {"Retry-After": "5"})
            self._held += size
            data = bytearray(size)  # filled in place: the body is held once
            done = 0
            while done < size:
                got = self.rfile.readinto(memoryview(data)[done:])
                if not got:
                    raise Refusal(400, "the body ends early")
                done += got
        except TimeoutError:
            raise Refusal(408, f"the body of {length} bytes did not arrive within "
                               f"{seconds:.0f} s") from None
        return data

    def _drain(self) -> None:
        """A refused body, once answered, read and dropped (64 KiB at a
        time, within the body's deadline), so that the client gets to read
        the answer instead of a reset connection; one too large for that is
        left, and the connection just ends."""
        size, self._unread = self._unread, 0
        if size > MAX_DRAINED_BODY:
            return
        while size > 0:
            chunk = self.rfile.read(min(size, 1 << 16))
            if not chunk:
                break
            size -= len(chunk)

    def _json_body(self):
        kind = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if kind != "application/json":
            raise Refusal(415, "send the request as application/json")
        data = self._body(MAX_JSON_BODY)

        def constant(name):
            raise ValueError(f"{name} is not JSON")

        try:
            return json.loads(data.decode("utf-8"), parse_constant=constant)
        except (UnicodeDecodeError, ValueError, RecursionError) as error:
            raise Refusal(400, f"bad JSON: {error}") from None

    def _dispatch(self, routes) -> None:
        try:
            self._check_headers()
            path = urlsplit(self.path).path
            route = routes.get(path)
            if route is None:
                if path in self._GET or path in self._POST:
                    allow = "GET, HEAD" if path in self._GET else "POST"
                    raise Refusal(405, f"{self.command} is not used on {path}; {allow} is",
                                  {"Allow": allow})
                raise Refusal(404, f"no such page: {path[:200]}")
            post = routes is self._POST
            if not post and int(self.headers.get("Content-Length") or 0):
                raise Refusal(400, f"a {self.command} request has no body")
            self._check_origin(post)
            try:
                route(self, path)
            finally:
                self.budget.give_back_body(self._held)
                self._held = 0
        except Refusal as refusal:
            self._error(refusal.status, str(refusal), refusal.headers)
        except teach.RequestError as error:
            self._error(error.status, str(error))
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            self.close_connection = True
        except MemoryError:
            self._error(503, "out of memory for this request")
        except Exception as error:  # a bug: tell the page, keep serving
            self._error(500, f"internal error: {type(error).__name__}: {error}")

    # --- routes ---------------------------------------------------------

    def _static(self, path):
        body, kind = self.workbench.static[path]
        self._send(200, body, kind)

    def _picture(self, path):
        body, generation = self.workbench.work(self.workbench.display_png)
        self._send(200, body, "image/png", {"X-Picture": str(generation)})

    def _state(self, path):
        self._json(200, self.workbench.state())

    def _request(self, path):
        body = self._json_body()
        picture, generation = self.workbench.snapshot()
        request = teach.parse_request(body, picture.width, picture.height)
        # Only distances are answered for a part of the picture: a map, its
        # counts and a saved classifier are the whole picture's.
        if request.tile is not None and path != "/api/distance":
            raise teach.RequestError(f"tile picks the pixels /api/distance answers for; "
                                     f"{path} answers for the whole picture: drop it")
        if request.picture is not None and request.picture != generation:
            raise Refusal(409, "the picture has changed since; reload the page")
        self._heavy_request = work.estimate(request).heavy
        return body, picture, generation, request

    def _classify(self, path):
        _, picture, generation, request = self._request(path)
        if request.classifier_file is None and request.classifier == self.workbench.classifier:
            request.classifier_file = self.workbench.classifier_file
        result = self.workbench.work(teach.answer, picture.pixels, request,
                                     shlex.quote(picture.name), self.workbench.converted,
                                     heavy=self._heavy_request)
        result["picture"] = generation
        self._json(200, result)

    def _distance(self, path):
        body, picture, generation, request = self._request(path)
        # Pointing at pixel after pixel asks for the same classifier.
        key = (generation, json.dumps({k: v for k, v in body.items() if k not in ("tile", "map")},
                                      sort_keys=True))
        workbench = self.workbench

        def make():
            return workbench.built(key, lambda: teach.build(picture.pixels, request,
                                                            workbench.converted))

        space, units, tile, data = workbench.work(teach.distances, picture.pixels, request,
                                                  workbench.converted, make,
                                                  heavy=self._heavy_request)
        self._send(200, data, "application/octet-stream",
                   {"X-Picture": str(generation), "X-Space": space,
                    "X-Tile": f"{tile.x},{tile.y},{tile.w},{tile.h}"})

    def _save(self, path):
        _, picture, _, request = self._request(path)
        self._send(200, self.workbench.work(teach.saved, picture.pixels, request,
                                            self.workbench.converted, heavy=self._heavy_request),
                   "application/octet-stream",
                   {"Content-Disposition": 'attachment; filename="classifier.bin"'})

    def _upload(self, path):
        data = self._body(MAX_PICTURE_BODY)
        name = _dropped_name(self.headers.get("X-File-Name"))
        try:
            picture = self.workbench.decode(data, name)
        except PictureError as error:
            raise Refusal(400, str(error)) from None
        self.workbench.replace(picture)
        self._state(path)

    _GET = {**dict.fromkeys(STATIC, _static), "/picture.png": _picture, "/api/state": _state}
    _POST = {"/api/classify": _classify, "/api/save": _save, "/api/distance": _distance,
             "/api/picture": _upload}

    def do_GET(self):
        self._dispatch(self._GET)

    def do_HEAD(self):
        self._dispatch(self._GET)

    def do_POST(self):
        self._dispatch(self._POST)

    def _not_allowed(self):
        self._dispatch({})

    do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _not_allowed


def _address(text: str):
    """An IP address, IPv4 for an IPv4-mapped IPv6 one; None for a name."""
    try:
        address = ipaddress.ip_address(text.split("%", 1)[0])
    except ValueError:
        return None
    return getattr(address, "ipv4_mapped", None) or address


HOST_HEADER = re.compile(r"(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9._-]+)(?::([0-9]{1,5}))?")


class HostNames:
    """The names a Host header may give: the address the connection came to,
    localhost on 127.0.0.1 and ::1, this machine's name when the server
    listens beyond loopback, and names given with --allow-host; always with
    the server's port. A page elsewhere whose name was turned to this
    machine's address (DNS rebinding) keeps its own name in Host."""

    def __init__(self, bound: str, port: int, extra=()):
        self.port = port
        self.names = {n.lower().rstrip(".") for n in extra}
        if not _address(bound).is_loopback:
            self.names |= {socket.gethostname().lower(), socket.getfqdn().lower()}

    def allows(self, header: str, local: str) -> bool:
        match = HOST_HEADER.fullmatch(header.strip())
        if not match:
            return False
        name, port = match.group(1).lower().strip("[]").rstrip("."), match.group(2)
        if (int(port) if port else 80) != self.port:
            return False
        address, here = _address(name), _address(local)
        if address is not None:
            return address == here
        if name == "localhost":
            return here in (ipaddress.ip_address("127.0.0.1"), ipaddress.ip_address("::1"))
        return name in self.names


def is_loopback(host: str) -> bool:
    address = _address(host)
    return address is not None and address.is_loopback


# The answer to a connection beyond the budget, sent without a thread.
BUSY = json.dumps({"error": "too many connections at once; try again", "status": 503},
                  separators=(",", ":")).encode()
BUSY_RESPONSE = (b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; "
                 b"charset=utf-8\r\nContent-Length: " + str(len(BUSY)).encode() +
                 b"\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + BUSY)


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = LISTEN_BACKLOG
    budget: RequestBudget

    def process_request(self, request, client_address):
        if not self.budget.open_connection():
            _turn_away(request)
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.budget.close_connection()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.budget.close_connection()


def _turn_away(connection: socket.socket) -> None:
    """503 to a connection beyond the budget, never waiting on it: what it
    sent already is read first, so that closing it does not reset it."""
    try:
        connection.setblocking(False)
        try:
            connection.recv(1 << 16)
        except BlockingIOError:
            pass
        connection.send(BUSY_RESPONSE)
    except OSError:
        pass


class _Server6(_Server):
    address_family = socket.AF_INET6


def make_server(workbench: Workbench, host: str = "127.0.0.1", port: int = 0,
                quiet: bool = True, allow_hosts=(), limits: Limits = Limits()
                ) -> ThreadingHTTPServer:
    """A server for the workbench, bound but not yet serving; its budget
    (server.budget) holds its requests within limits."""
    budget = RequestBudget(limits)
    handler = type("BoundHandler", (Handler,), {"workbench": workbench, "quiet": quiet,
                                                "budget": budget})
    server = (_Server6 if ":" in host else _Server)((host, port), handler)
    server.budget = budget
    bound, port = server.server_address[:2]
    handler.names = HostNames(bound, port, allow_hosts)
    return server


def url_of(server: ThreadingHTTPServer) -> str:
    host, port = server.server_address[:2]
    host = f"[{host}]" if ":" in host else host
    return f"http://{host}:{port}/"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m zivir.workbench",
        description="A web page to teach colour classes by pointing at a picture.")
    parser.add_argument("picture", help="PNG, JPEG or TIFF picture")
    parser.add_argument("--load", metavar="FILE",
                        help="start from a classifier or model file saved by colorclass --save "
                             "or the page")
    parser.add_argument("--port", type=int, default=8765,
                        help="TCP port; 0 picks a free one (default 8765)")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1: this machine only)")
    parser.add_argument("--allow-host", metavar="NAME", action="append", default=[],
                        help="another name the page may be reached by (a DNS name of this "
                             "machine, a proxy's); its address and this machine's name are "
                             "always taken")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port must be 0..65535")
    try:
        picture = read(args.picture)
        classifier = None
        if args.load:
            classifier = read_regular(args.load, MAX_JSON_BODY)
            if len(classifier) > MAX_JSON_BODY:
                raise teach.RequestError(f"not a saved classifier: {args.load} is larger "
                                         f"than {MAX_JSON_BODY} bytes")
            teach.check_saved(classifier, picture.pixels)
    except (OSError, PictureError, teach.RequestError) as error:
        print(f"zivir.workbench: error: {error}", file=sys.stderr)
        return 1
    workbench = Workbench(picture, classifier, args.load and os.path.abspath(args.load))
    try:
        server = make_server(workbench, args.host, args.port, quiet=not args.verbose,
                             allow_hosts=args.allow_host)
    except OSError as error:
        print(f"zivir.workbench: error: cannot listen on {args.host}:{args.port}: {error}",
              file=sys.stderr)
        return 1
    if not is_loopback(server.server_address[0]):
        print(f"zivir.workbench: listening on {args.host}: other machines can reach it",
              file=sys.stderr)
    print(f"Zivir workbench on {url_of(server)} ({args.picture}, {picture.width}x{picture.height});"
          " Ctrl+C stops it", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        workbench.close()
    return 0
