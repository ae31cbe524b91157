"""The workbench's web server (the standard library's http.server).

It serves its own page and static files from a fixed table, the one picture
it was started with or one dropped onto the page, and a JSON API. It never
opens a path a client names. Bodies are bounded; every refusal is a 4xx
with a JSON message, and the server keeps running.
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import shlex
import socket
import sys
import threading
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from importlib import resources
from typing import Optional
from urllib.parse import urlsplit

from . import teach
from .picture import Picture, PictureError, decode, jpeg_supported

MAX_JSON_BODY = 1 << 20
MAX_PICTURE_BODY = 64 << 20
# Larger refused bodies are not even read: the connection just ends.
MAX_DRAINED_BODY = 256 << 20
# Pictures dropped onto the page: at most this many pixels.
MAX_DROPPED_PIXELS = 50_000_000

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
        self.static = {path: (resources.files(__package__).joinpath("static", name).read_bytes(),
                              kind) for path, (name, kind) in STATIC.items()}

    def snapshot(self):
        with self._lock:
            return self._picture, self._generation

    def replace(self, picture: Picture) -> int:
        with self._lock:
            self._picture = picture
            self._generation += 1
            self._display = None
            self._converted = None
            return self._generation

    def converted(self, image, space: int):
        """The picture in a colour space, converted once per picture and
        space (the last one kept); image is the current picture's pixels
        or an earlier one's."""
        if space == teach.SPACES["rgb"]:
            return image
        with self._lock:
            cached = self._converted
        if cached is not None and cached[0] is image and cached[1] == space:
            return cached[2]
        pixels = teach.to_space(image, space)
        with self._lock:
            self._converted = (image, space, pixels)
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
            "has_alpha": bool((picture.pixels[:, :, 3] != 255).any()),
            "jpeg": jpeg_supported(),
            "classifier": None if self.classifier is None else
            base64.b64encode(self.classifier).decode("ascii"),
            "classifier_file": self.classifier_file,
            "spaces": list(teach.SPACES),
            "limits": {"json_body": MAX_JSON_BODY, "picture_body": MAX_PICTURE_BODY,
                       "dropped_pixels": MAX_DROPPED_PIXELS,
                       "rectangles": teach.MAX_RECTANGLES, "classes": teach.MAX_CLASSES},
        }


class Refusal(Exception):
    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status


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
    timeout = 60  # an idle or stalled connection is dropped
    workbench: Workbench
    allowed_hosts: Optional[set] = None
    quiet = True

    # --- plumbing -------------------------------------------------------

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        if not self.quiet:
            super().log_message(format, *args)

    def _send(self, status: int, body: bytes, kind: str, headers: Optional[dict] = None):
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

    def _json(self, status: int, value) -> None:
        self._send(status, json.dumps(value, separators=(",", ":")).encode(),
                   "application/json; charset=utf-8")

    def _error(self, status: int, message: str) -> None:
        self._json(status, {"error": message, "status": status})

    def send_error(self, code, message=None, explain=None):
        # http.server's own refusals (bad request line, bad headers, ...) in JSON too.
        try:
            self._error(code, (message or HTTPStatus(code).phrase)[:300])
        except OSError:
            pass

    def _check_origin(self, post: bool) -> None:
        host = self.headers.get("Host", "")
        if self.allowed_hosts is not None and host.lower() not in self.allowed_hosts:
            # On loopback only our own names: a page elsewhere that renames
            # itself to 127.0.0.1 gets nothing.
            raise Refusal(403, f"unexpected Host '{host}'")
        origin = self.headers.get("Origin")
        if post and origin is not None and origin.lower() != f"http://{host}".lower():
            raise Refusal(403, f"requests from '{origin}' are not accepted")

    def _body(self, limit: int) -> bytes:
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            raise Refusal(411, "send a Content-Length, not a chunked body")
        length = self.headers.get("Content-Length")
        if length is None:
            raise Refusal(411, "a Content-Length is needed")
        try:
            size = int(length)
        except ValueError:
            raise Refusal(400, "bad Content-Length") from None
        if size < 0:
            raise Refusal(400, "bad Content-Length")
        if size > limit:
            if size <= MAX_DRAINED_BODY:
                # Read and dropped, so that the client gets to read the answer
                # instead of a reset connection.
                while size > 0:
                    chunk = self.rfile.read(min(size, 1 << 20))
                    if not chunk:
                        break
                    size -= len(chunk)
            raise Refusal(413, f"the body has {length} bytes; at most {limit} are taken here")
        data = self.rfile.read(size)
        if len(data) < size:
            raise Refusal(400, "the body ends early")
        return data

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
            path = urlsplit(self.path).path
            route = routes.get(path)
            if route is None:
                raise Refusal(404, f"no such page: {path[:200]}")
            self._check_origin(post=routes is self._POST)
            route(self, path)
        except Refusal as refusal:
            self._error(refusal.status, str(refusal))
        except teach.RequestError as error:
            self._error(error.status, str(error))
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            self.close_connection = True
        except Exception as error:  # a bug: tell the page, keep serving
            self._error(500, f"internal error: {type(error).__name__}: {error}")

    # --- routes ---------------------------------------------------------

    def _static(self, path):
        body, kind = self.workbench.static[path]
        self._send(200, body, kind)

    def _picture(self, path):
        body, generation = self.workbench.display_png()
        self._send(200, body, "image/png", {"X-Picture": str(generation)})

    def _state(self, path):
        self._json(200, self.workbench.state())

    def _request(self):
        body = self._json_body()
        picture, generation = self.workbench.snapshot()
        request = teach.parse_request(body, picture.width, picture.height)
        if request.picture is not None and request.picture != generation:
            raise Refusal(409, "the picture has changed since; reload the page")
        return picture, generation, request

    def _classify(self, path):
        picture, generation, request = self._request()
        if request.classifier_file is None and request.classifier == self.workbench.classifier:
            request.classifier_file = self.workbench.classifier_file
        result = teach.answer(picture.pixels, request, shlex.quote(picture.name),
                              self.workbench.converted)
        result["picture"] = generation
        self._json(200, result)

    def _distance(self, path):
        picture, generation, request = self._request()
        space, _, body = teach.distances(picture.pixels, request, self.workbench.converted)
        self._send(200, body, "application/octet-stream",
                   {"X-Picture": str(generation), "X-Space": space})

    def _save(self, path):
        picture, _, request = self._request()
        self._send(200, teach.saved(picture.pixels, request, self.workbench.converted),
                   "application/octet-stream",
                   {"Content-Disposition": 'attachment; filename="classifier.bin"'})

    def _upload(self, path):
        data = self._body(MAX_PICTURE_BODY)
        name = _dropped_name(self.headers.get("X-File-Name"))
        try:
            picture = decode(data, name, max_pixels=MAX_DROPPED_PIXELS)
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
        self._error(405, f"{self.command} is not used here")

    do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _not_allowed


LOOPBACK = {"127.0.0.1", "localhost", "::1"}


class _Server(ThreadingHTTPServer):
    daemon_threads = True


class _Server6(_Server):
    address_family = socket.AF_INET6


def make_server(workbench: Workbench, host: str = "127.0.0.1", port: int = 0,
                quiet: bool = True) -> ThreadingHTTPServer:
    """A server for the workbench, bound but not yet serving."""
    allowed = set() if host in LOOPBACK else None
    handler = type("BoundHandler", (Handler,), {"workbench": workbench, "quiet": quiet,
                                                 "allowed_hosts": allowed})
    server = (_Server6 if ":" in host else _Server)((host, port), handler)
    if allowed is not None:
        bound = server.server_address[1]
        allowed.update({f"127.0.0.1:{bound}", f"localhost:{bound}", f"[::1]:{bound}"})
    return server


def url_of(server: ThreadingHTTPServer) -> str:
    host, port = server.server_address[:2]
    host = f"[{host}]" if ":" in host else host
    return f"http://{host}:{port}/"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m zivir.workbench",
        description="A web page to teach colour classes by pointing at a picture.")
    parser.add_argument("picture", help="PNG picture (JPEG too with python3-pil)")
    parser.add_argument("--load", metavar="FILE",
                        help="start from a classifier saved by colorclass --save or the page")
    parser.add_argument("--port", type=int, default=8765,
                        help="TCP port; 0 picks a free one (default 8765)")
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1: this machine only)")
    parser.add_argument("--verbose", action="store_true", help="log every request")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port must be 0..65535")
    try:
        with open(args.picture, "rb") as f:
            data = f.read()
        # Absolute, so that copied command lines work from any folder.
        picture = decode(data, os.path.abspath(args.picture))
        classifier = None
        if args.load:
            with open(args.load, "rb") as f:
                classifier = f.read()
            teach.build_classifier(picture.pixels, teach.Request(classifier=classifier))
    except OSError as error:
        print(f"zivir.workbench: error: {error}", file=sys.stderr)
        return 1
    except (PictureError, teach.RequestError) as error:
        print(f"zivir.workbench: error: {error}", file=sys.stderr)
        return 1
    workbench = Workbench(picture, classifier, args.load and os.path.abspath(args.load))
    try:
        server = make_server(workbench, args.host, args.port, quiet=not args.verbose)
    except OSError as error:
        print(f"zivir.workbench: error: cannot listen on {args.host}:{args.port}: {error}",
              file=sys.stderr)
        return 1
    if args.host not in LOOPBACK:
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
    return 0
