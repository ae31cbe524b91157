"""From a picture on disk to a map on disk: a tiled or striped TIFF, or a Zarr
array, classified block by block on a Dask cluster into a chunked,
compressed Zarr map, with the pixel count and share of every class.

Each worker opens the source itself and reads only its own blocks, so no
block travels through the client and a worker holds a few blocks at a time,
whatever the picture's size. The map is written under a temporary name and
renamed once every block is in: a failed run leaves nothing that looks
complete.
"""

from __future__ import annotations

import functools
import hashlib
import math
import os
import pickle
import re
import reprlib
import secrets
import shutil
import signal
import socket
import stat
import sys
import threading
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Union

import numpy as np

from ._core import Classifier, ColorModel, ColorTable, Error, TiffBlockReader

# The block side when none is given: a multiple of the source's tiles near
# this, and the map's chunk.
DEFAULT_BLOCK = 4096
# A task walks blocks in sequence until it has about this many pixels (eight
# 4096 x 4096 blocks, some 200 ms of work): Dask's cost per task, a few
# milliseconds of the worker's and the scheduler's CPU, stays small beside it.
TASK_PIXELS = 1 << 27
# A block holds at most this many pixels (256 MiB of RGBA): a worker's memory
# stays bounded by a few blocks.
MAX_BLOCK_PIXELS = 1 << 26
# At most this many blocks (a Zarr chunk file each, and the tasks' list in
# the client): 4096 x 4096 blocks of 70 Tpixel. A source's header can
# declare any size, and a tiny --chunk would make a file per pixel.
MAX_BLOCKS = 1 << 22
# The most bytes one chunk of the source (a Zarr chunk, a TIFF strip or
# tile) may decode to: a block's worth of RGBA pixels.
MAX_CHUNK_BYTES = 4 * MAX_BLOCK_PIXELS
# The source's chunks: at most this many in a block (a 4096 x 4096 block of
# 16 x 16 tiles, TIFF's smallest), and at most a million in all or one per
# MIN_CHUNK_PIXELS pixels of the picture, whichever is more.
MAX_CHUNKS_PER_BLOCK = 1 << 16
MAX_SOURCE_CHUNKS = 1 << 20
MIN_CHUNK_PIXELS = 16 * 16
# A failed or stopped run waits this long at most for its tasks still
# running to end (each ends at its next block, a fraction of a second).
PARTIAL_TASKS_END_SECONDS = 10.0
# A worker that does not answer the first call of a run within this is
# reported (a stopped process would otherwise hold the run for ever).
WORKER_ANSWER_SECONDS = 30.0


class PipelineError(Error):
    """A source that cannot be read, a block that fails, or an output that
    cannot be written; the message names the file and the block."""


@dataclass
class Result:
    """What a run gives back: the per-class pixel counts, the picture's size
    and the time it took."""

    counts: np.ndarray  # 256 uint64, by class ID
    names: Dict[int, str]  # class ID -> name, 0 is "unclassified"
    shape: tuple
    seconds: float
    blocks: int
    out: str
    chunks: tuple = field(default=())
    tasks: int = 0
    # Sending the table to the workers and loading it there, before the
    # clock of ``seconds`` starts.
    setup_seconds: float = 0.0
    # The tasks' own CPU time (reading, classifying, writing), all workers.
    task_cpu_seconds: float = 0.0

    @property
    def pixels(self) -> int:
        return int(self.shape[0]) * int(self.shape[1])

    @property
    def gpixel_per_second(self) -> float:
        return self.pixels / self.seconds / 1e9 if self.seconds > 0 else float("inf")

    def shares(self) -> Dict[int, float]:
        """Share of the picture per class ID present (0..1)."""
        return {int(i): float(self.counts[i]) / self.pixels for i in np.flatnonzero(self.counts)}

    def table(self) -> str:
        """The counts and shares as a text table, by class ID."""
        lines = [f"{'ID':>3}  {'class':20s} {'pixels':>15s} {'share':>8s}"]
        for id, share in self.shares().items():
            name = self.names.get(id, f"class-{id}")
            lines.append(f"{id:3d}  {name:20s} {int(self.counts[id]):15d} {100.0 * share:7.2f} %")
        return "\n".join(lines)


# --- Sources -----------------------------------------------------------------


def _is_tiff(path: str) -> bool:
    try:
        with open(path, "rb") as f:
            head = f.read(4)
    except IsADirectoryError:
        return False
    return head in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")


@functools.lru_cache(maxsize=4)
def _open_source(path: str, stamp: tuple):
    """The source as an array-like that reads what it is sliced for: the
    TIFF block reader, or a Zarr array (tifffile's Zarr store for a TIFF
    layout the block reader does not take). Opened once per process and file
    version (``stamp``)."""
    import zarr

    del stamp  # part of the cache key only
    if _is_tiff(path):
        try:
            # RGB(A) tiles or strips straight into the block's buffer.
            return TiffBlockReader(path)
        except Error:
            pass  # another layout: tifffile says what it makes of it
        import tifffile

        # Its Zarr store decodes whole strips or tiles, which its chunks do
        # not always show (separate planes): measured on the page itself.
        with tifffile.TiffFile(path) as tiff:
            page = tiff.series[0].levels[0].keyframe
            _require_bounded_chunks(path, page.chunks, page.dtype.itemsize)
        # aszarr reads tiles or strips lazily; level 0 of a pyramid.
        store = tifffile.imread(path, aszarr=True, level=0)
        array = zarr.open(store, mode="r")
    elif os.path.isfile(path) and not path.endswith(".zip"):  # a Zarr array is a folder
        raise PipelineError(f"cannot read '{path}': neither a TIFF file nor a Zarr array")
    else:
        array = zarr.open(path, mode="r")
    if isinstance(array, zarr.hierarchy.Group):
        raise PipelineError(f"'{path}' is a Zarr group, not an array")
    return array


def _require_file_or_folder(path: str) -> None:
    """A FIFO or a device would block the first read or never end: refused
    before anything opens it."""
    mode = os.stat(path).st_mode
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        raise PipelineError(f"cannot read '{path}': not a regular file or folder")


def _stamp(path: str) -> tuple:
    """What tells one version of a file from another: a file put in its place
    is another inode, one written over gets a new change time (which, unlike
    the modification time, no copy keeps)."""
    st = os.stat(path)
    return (st.st_dev, st.st_ino, st.st_ctime_ns, st.st_mtime_ns, st.st_size)


def _source_layout(path: str):
    """Shape, dtype and the source's own chunk (tile or strip) shape."""
    if not os.path.exists(path):
        raise PipelineError(f"cannot read '{path}': no such file or folder")
    _require_file_or_folder(path)
    try:
        array = _open_source(path, _stamp(path))
    except PipelineError:
        raise
    except Exception as error:  # tifffile and zarr raise many kinds
        raise PipelineError(f"cannot read '{path}': {error}") from None
    shape, dtype = tuple(int(n) for n in array.shape), array.dtype
    if dtype != np.uint8 or len(shape) != 3 or shape[2] not in (3, 4) or min(shape) < 1:
        raise PipelineError(f"'{path}' holds a {dtype} array of shape {shape}; "
                            "the pipeline reads (H, W, 3|4) uint8 pictures (RGB or RGBA, "
                            "interleaved)")
    chunks = tuple(int(n) for n in array.chunks)
    if len(chunks) != 3 or min(chunks) < 1:
        raise PipelineError(f"'{path}' declares chunks of shape {chunks}; a chunk has at least "
                            "one pixel")
    if not isinstance(array, TiffBlockReader) or array.compressed:
        # (The block reader reads the rows it needs of a raw strip.)
        _require_bounded_chunks(path, chunks, 1)
    return shape, chunks


def _require_bounded_chunks(path: str, chunk: Sequence[int], itemsize: int) -> None:
    """Reading any pixel of a chunk (a Zarr chunk, a TIFF strip or tile)
    decodes all of it: one larger than a block would hold a worker's memory
    to a size the file's header chose."""
    decoded = math.prod(int(n) for n in chunk) * itemsize
    if decoded > MAX_CHUNK_BYTES:
        raise PipelineError(f"'{path}' is stored in chunks (strips or tiles) of shape "
                            f"{tuple(int(n) for n in chunk)}, {decoded} bytes decoded; the "
                            f"pipeline decodes at most {MAX_CHUNK_BYTES} bytes at once")


def _require_few_chunks(path: str, shape: tuple, chunks: tuple, block: tuple) -> None:
    """Each chunk costs its own look-up, read and decode (some 10 us in Zarr):
    a header of a few bytes declaring 1-pixel chunks would cost hours. A
    block may touch at most MAX_CHUNKS_PER_BLOCK chunks and the source hold
    at most a million chunks or one per MIN_CHUNK_PIXELS pixels, whichever
    is more."""
    def touched(side, size, chunk):  # a block not aligned to chunks touches one more
        return min(-(-size // chunk), -(-side // chunk) + (side % chunk != 0))

    per_block = (touched(block[0], shape[0], chunks[0]) * touched(block[1], shape[1], chunks[1])
                 * -(-shape[2] // chunks[2]))
    total = math.prod(-(-size // chunk) for size, chunk in zip(shape, chunks))
    most = max(MAX_SOURCE_CHUNKS, shape[0] * shape[1] // MIN_CHUNK_PIXELS)
    stored = f"'{path}' is stored in chunks of shape {chunks}"
    if total > most:
        raise PipelineError(f"{stored}, {total} of them; the pipeline reads at most {most} "
                            f"for a picture of {shape[1]} x {shape[0]} pixels")
    if per_block > MAX_CHUNKS_PER_BLOCK:
        raise PipelineError(f"{stored}: a block of {block[1]} x {block[0]} pixels would read "
                            f"{per_block} of them; at most {MAX_CHUNKS_PER_BLOCK}: a smaller "
                            "chunk")


def _block_side(requested: Optional[int], source_chunks: Sequence[int]) -> tuple:
    """Block shape (rows, columns): a multiple of the source's tiles near
    DEFAULT_BLOCK unless a side is requested."""
    if requested is not None:
        if not 1 <= requested <= 65536 or requested * requested > MAX_BLOCK_PIXELS:
            raise ValueError(f"chunk must be 1..{math.isqrt(MAX_BLOCK_PIXELS)}, not {requested}")
        return requested, requested
    sides = []
    for tile in source_chunks[:2]:
        tile = max(1, int(tile))
        sides.append(tile * max(1, DEFAULT_BLOCK // tile) if tile <= DEFAULT_BLOCK else tile)
    if sides[0] * sides[1] > MAX_BLOCK_PIXELS:  # strips as wide as the picture
        sides[0] = max(1, MAX_BLOCK_PIXELS // sides[1])
    return sides[0], sides[1]


# --- The work of one block ---------------------------------------------------


# Keyed by the map's path, which is new for every run (_temporary_name): a
# worker never writes a run's blocks through another run's open map, whose
# chunks may differ.
@functools.lru_cache(maxsize=4)
def _open_map(path: str):
    import zarr

    return zarr.open(path, mode="r+")


@functools.lru_cache(maxsize=2)
def _table_of(digest: str, payload: bytes):
    del digest  # the cache key; payload is the same for the same digest
    return pickle.loads(payload)


_buffers = threading.local()


def _buffer(name: str, shape: tuple) -> np.ndarray:
    """A uint8 array of this shape kept from block to block by the thread:
    the pages of a new 48 MiB array cost as much to fault in as reading the
    block's tiles."""
    kept = getattr(_buffers, name, None)
    if kept is None or kept.shape != shape:
        setattr(_buffers, name, None)  # the old one goes before the new one comes
        kept = np.empty(shape, np.uint8)
        setattr(_buffers, name, kept)
    return kept


def _classify_block(source: str, stamp: tuple, map_path: str, table, block: tuple,
                    shape: tuple, by: int, bx: int) -> np.ndarray:
    """Reads, classifies and writes the block (by, bx); its 256 counts, or
    None when the run has failed and removed its map."""
    y0, x0 = by * block[0], bx * block[1]
    y1, x1 = min(y0 + block[0], shape[0]), min(x0 + block[1], shape[1])
    where = f"block ({by}, {bx}) at rows {y0}..{y1 - 1}, columns {x0}..{x1 - 1}"
    pixels = None
    try:
        array = _open_source(source, stamp)
        if isinstance(array, TiffBlockReader) and isinstance(table, ColorTable):
            # Each tile classified while it is in the cache, straight after
            # it is read: the block's pixels never go through memory whole.
            ids = _buffer("map", (y1 - y0, x1 - x0))
            counts = array.classify_into(table, ids, y0, x0)
        elif isinstance(array, TiffBlockReader):
            pixels = _buffer("pixels", (y1 - y0, x1 - x0, array.shape[2]))
            array.read_into(pixels, y0, x0)
        else:
            pixels = np.ascontiguousarray(array[y0:y1, x0:x1])
    except Exception as error:
        raise PipelineError(f"cannot read {where} of '{source}': {error}") from None
    if pixels is not None and isinstance(table, ColorTable):
        ids, counts = table.classify(pixels, threads=1, counts=True,
                                     out=_buffer("map", (y1 - y0, x1 - x0)))
    elif pixels is not None:
        ids = table.classify(pixels)
        counts = np.bincount(ids.ravel(), minlength=256)
    if not os.path.exists(os.path.join(map_path, ".zarray")):
        return None
    try:
        _open_map(map_path)[y0:y1, x0:x1] = ids
    except Exception as error:
        raise PipelineError(f"cannot write {where} to '{map_path}': {error}") from None
    return counts


def _task_runs(blocks: int, block_pixels: int, workers: int) -> List[int]:
    """Where each task's run of blocks starts (row by row through the grid),
    and the end: runs of near TASK_PIXELS, as many tasks as a multiple of the
    workers when there are enough blocks, their lengths one block apart at
    most, so that the workers finish together."""
    tasks = math.ceil(blocks / max(1, TASK_PIXELS // max(1, block_pixels)))
    tasks = max(1, min(blocks, math.ceil(tasks / workers) * workers))
    return [blocks * task // tasks for task in range(tasks + 1)]


def _classify_run(source: str, stamp: tuple, map_path: str, table_key: tuple, block: tuple,
                  shape: tuple, grid: tuple, runs: tuple, block_id=None) -> np.ndarray:
    """One task: the blocks of run block_id[0] in sequence, each through the
    same kept buffers, so a worker holds one block at a time however long
    the run; only the counts go back, and the thread's CPU time in
    nanoseconds after them (what Dask costs beside it shows in a worker's
    process time)."""
    started = time.thread_time_ns()
    table = _table_of(*table_key)
    total = np.zeros(257, np.uint64)
    for index in range(runs[block_id[0]], runs[block_id[0] + 1]):
        by, bx = divmod(index, grid[1])
        counts = _classify_block(source, stamp, map_path, table, block, shape, by, bx)
        if counts is None:  # the run failed and removed its map
            break
        total[:256] += np.asarray(counts, np.uint64)
    total[256] = time.thread_time_ns() - started
    return total.reshape(1, 257)


def _prepare_worker(source: str, stamp: tuple, table_key: tuple) -> bool:
    """Loads the table, opens the source and imports what writes the map in
    a worker process before the clock starts, as an in-process table is
    compiled before it classifies."""
    import numcodecs  # noqa: F401
    import zarr  # noqa: F401

    _table_of(*table_key)
    _open_source(source, stamp)
    return True


def _sum_of_tasks(futures: list, progress: bool) -> np.ndarray:
    """The tasks' counts summed as they come in, with a bar on stderr (stdout
    is for the results) when ``progress``; a task's error is raised."""
    import distributed

    total = np.zeros(257, np.uint64)
    started = time.perf_counter()
    for done, future in enumerate(distributed.as_completed(futures), start=1):
        total += np.asarray(future.result(), np.uint64).reshape(257)
        if progress:
            filled = 40 * done // len(futures)
            sys.stderr.write(f"\r[{'#' * filled}{' ' * (40 - filled)}] {done} of "
                             f"{len(futures)} tasks, {time.perf_counter() - started:.1f} s")
            sys.stderr.flush()
    if progress:
        sys.stderr.write("\n")
    return total


def _remove_partial(partial: str, client, futures: list) -> None:
    """Removes a failed run's map. Blocks already running when another failed
    may still finish: they see the map gone and write nothing, and a second
    sweep catches one that was between its check and its write."""
    if client is not None and futures:
        client.cancel(futures)
    shutil.rmtree(partial, ignore_errors=True)
    time.sleep(0.2)
    shutil.rmtree(partial, ignore_errors=True)
    if client is not None:
        _wait_for_idle_workers(client, PARTIAL_TASKS_END_SECONDS)


def _wait_for_idle_workers(client, seconds: float) -> None:
    """Waits until the run's tasks still running have ended (each ends at its
    next block, which finds the map gone), at most ``seconds``: a cluster
    closed under a busy worker restarts it and logs tracebacks. The workers
    are asked, as the scheduler forgets a cancelled task at once."""
    ends = time.monotonic() + seconds
    try:
        while time.monotonic() < ends:
            answers = _ask_workers(client, _tasks_running, max(0.1, ends - time.monotonic()))
            if not any(isinstance(n, int) and n > 0 for n in answers.values()):
                return
            time.sleep(0.05)
    except Exception:
        pass  # a cluster that does not answer: nothing to wait for


def _tasks_running(dask_worker) -> int:
    return len(dask_worker.state.executing)


class _NoAnswer(Exception):
    pass


def _ask_workers(client, function, seconds: float) -> dict:
    """``function``'s answer on every worker, or the exception it raised
    there, or _NoAnswer from a worker silent for ``seconds`` (stopped,
    swapping): each asked on its own, so one silent worker neither holds up
    the others' answers nor the caller for longer."""
    from concurrent.futures import ThreadPoolExecutor

    def ask(address):
        try:
            return client.run(function, workers=[address], on_error="return",
                              callback_timeout=seconds).get(address, _NoAnswer())
        except Exception as error:
            return error if isinstance(error, ImportError) else _NoAnswer()

    addresses = list(client.scheduler_info().get("workers", {}))
    if not addresses:
        return {}
    with ThreadPoolExecutor(min(32, len(addresses))) as pool:
        return dict(zip(addresses, pool.map(ask, addresses)))


def _check_workers(client) -> None:
    """Every worker must answer and import this package (a worker started
    without it on its path would fail every task, and Dask would retry them
    on others; a stopped one would hold the run for ever)."""
    try:
        workers = _ask_workers(client, _importable, WORKER_ANSWER_SECONDS)
    except Exception as error:
        raise PipelineError(f"cannot reach the cluster's workers: {error}") from None
    if not workers:
        raise PipelineError("the cluster has no workers")
    for address, answer in workers.items():
        if isinstance(answer, _NoAnswer):
            raise PipelineError(f"worker {address} gave no answer within "
                                f"{WORKER_ANSWER_SECONDS:g} s (stopped or overloaded?)")
        if isinstance(answer, ImportError):
            raise PipelineError(f"worker {address} cannot import zivir: {answer}; start it "
                                "with the package on its PYTHONPATH")
        if isinstance(answer, BaseException):
            raise PipelineError(f"worker {address} failed its first call: {answer}")


def _importable() -> bool:
    return True


def map_compressor():
    """The map's codec: Blosc's LZ4, no shuffle, blocks of 256 KiB. A map of
    class IDs changes every few dozen pixels at patch edges and speckles, so
    every codec's time goes by the runs, not the bytes; LZ4 is the fastest
    here (about 2.7 GB/s, 14:1 on the example's mosaic; Blosc's Zstd and
    BloscLZ, numcodecs' Zstd at any level, bit shuffle, all 1.5 to 3 times
    slower), and blocks of 256 KiB take 7 % less time than Blosc's 64 KiB."""
    from numcodecs import Blosc

    return Blosc(cname="lz4", clevel=1, shuffle=Blosc.NOSHUFFLE, blocksize=1 << 18)


def max_local_workers() -> int:
    """The most worker processes a local cluster starts: four per core. Each
    is a Python process of some 100 MiB, so hundreds of them would exhaust
    the machine's memory before any work started."""
    return 4 * (os.cpu_count() or 1)


def local_cluster(workers: int):
    """A ``distributed.LocalCluster`` of ``workers`` processes of one thread
    each, as the pipeline runs best on one machine: no dashboard (the
    scheduler's HTTP server on a free port of 127.0.0.1), no sampling
    profiler in the workers (a stack sample of every thread each
    10 ms) and the monitors that feed a dashboard polled seldom. Idle, a
    worker then takes 0.5 % of a core instead of 2 %, the scheduler 1 %
    instead of 3.4 %.

    Nor does a worker start with Dask's MALLOC_TRIM_THRESHOLD_: set at all,
    it fixes glibc's mmap threshold at 128 KiB, so every block's codec
    buffers are new pages from the system (570 page faults a 4096 x 4096
    block, 1 ms of its CPU); glibc's own threshold keeps them, and a
    worker's memory is a few blocks anyway. More workers than
    max_local_workers() are refused with ValueError."""
    most = max_local_workers()
    if isinstance(workers, bool) or not isinstance(workers, int) or not 1 <= workers <= most:
        raise ValueError(f"workers must be 1..{most} (4 per core on this machine), "
                         f"not {reprlib.repr(workers)}")
    import dask
    import distributed

    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environ.pop("MALLOC_TRIM_THRESHOLD_", None)
    quiet = {"distributed.worker.profile.enabled": False,
             "distributed.worker.memory.monitor-interval": "1s",
             "distributed.admin.system-monitor.interval": "2s",
             "distributed.admin.tick.interval": "500ms",
             "distributed.nanny.pre-spawn-environ": environ}
    with dask.config.set(quiet):
        # The scheduler serves HTTP (health, metrics) even without a
        # dashboard, on port 8787 of every interface unless told otherwise,
        # with a warning on stderr whenever another cluster has it.
        return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                        dashboard_address=None,
                                        scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})


# --- The run -----------------------------------------------------------------


def _names_of(classifier) -> Dict[int, str]:
    names = {0: "unclassified"}
    if isinstance(classifier, ColorModel):
        for id in range(1, classifier.highest_class + 1):
            names.update({id: classifier.name(id)} if classifier.name(id) else {})
        return names
    given = getattr(classifier, "names", None)
    for id in getattr(classifier, "classes", []) or []:
        name = given.get(id) if isinstance(given, dict) else None
        names[id] = name or f"class-{id}"
    return names


def _host_tag() -> str:
    """This machine's name as it may stand in a file name."""
    return re.sub(r"[^A-Za-z0-9.]", "_", socket.gethostname()) or "host"


def _temporary_name(out: str) -> str:
    """A name of this run's own beside ``out``: the process alone would not
    do, as a second run of the process would meet the first one's map open
    in its workers. The host and the process are in it, so that a later run
    knows a map left by a run that no longer exists."""
    head, tail = os.path.split(os.path.abspath(out))
    return os.path.join(head, f".{tail}.partial-{_host_tag()}-{os.getpid()}-"
                              f"{secrets.token_hex(6)}")


def _process_exists(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True  # another user's process
    return True


def _remove_stale_partials(out: str) -> None:
    """Removes the partial maps of ``out`` that runs on this host left when
    they were killed (their process is gone). Another host's partial maps on
    a shared file system are left alone: its processes cannot be seen from
    here."""
    head, tail = os.path.split(os.path.abspath(out))
    pattern = re.compile(rf"\.{re.escape(tail)}\.partial-{re.escape(_host_tag())}-"
                         r"(\d{1,10})-[0-9a-f]{12}")
    try:
        names = os.listdir(head)
    except OSError:
        return  # the output's folder is checked where the map is made
    for name in names:
        found = pattern.fullmatch(name)
        if found and not _process_exists(int(found.group(1))):
            _remove_path(os.path.join(head, name))


def _remove_path(path: str) -> None:
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def _put_in_place(partial: str, out: str, overwrite: bool) -> None:
    """Renames the complete map to ``out``. An old ``out`` is renamed aside
    first and removed after, so that no signal leaves the caller without
    either map (removing a large map takes seconds; the two renames, with
    SIGINT and SIGTERM held back, take microseconds)."""
    held = {signal.SIGINT, signal.SIGTERM}
    aside = None
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, held)
    try:
        if overwrite and os.path.lexists(out):
            moved = _temporary_name(out)  # swept by a later run if this one dies here
            os.replace(out, moved)
            aside = moved
        os.replace(partial, out)
    except OSError as error:
        if aside is not None:
            os.replace(aside, out)
        _remove_path(partial)
        raise PipelineError(f"cannot put the map in place as '{out}': {error.strerror}") from None
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
    if aside is not None:
        _remove_path(aside)


def _require_output_apart(source: str, out: str) -> None:
    """The map may not replace the source, nor a folder holding it (both
    would be removed by overwrite), nor go inside it (a Zarr source's
    folder)."""
    src, dst = os.path.realpath(source), os.path.realpath(out)
    if src == dst or (os.path.exists(dst) and os.path.samefile(src, dst)):
        raise PipelineError(f"the map '{out}' would replace the source '{source}'")
    common = os.path.commonpath([src, dst])
    if common == dst:
        raise PipelineError(f"the map '{out}' would replace a folder holding the source "
                            f"'{source}'")
    if common == src:
        raise PipelineError(f"the map '{out}' would lie inside the source '{source}'")


def _make_map(partial: str, out: str, shape: tuple, block: tuple, attrs: dict) -> None:
    """Creates the empty map under its partial name: a folder that cannot be
    made (a missing or read-only folder, /proc) is one line, before any
    worker is asked for anything."""
    import zarr

    try:
        os.mkdir(partial)
        target = zarr.open(partial, mode="w", shape=shape, chunks=block, dtype=np.uint8,
                           compressor=map_compressor(), fill_value=0)
        target.attrs.update(attrs)
        if not os.path.isfile(os.path.join(partial, ".zarray")):
            raise OSError(0, "the folder keeps no files")
    except Exception as error:
        _remove_path(partial)
        reason = error.strerror if isinstance(error, OSError) and error.strerror else error
        raise PipelineError(f"cannot write the map '{out}': {reason}") from None


def _table_for_workers(classifier):
    """What the workers classify with: the table of a classifier or a model
    (compiled here once), or the classifier itself when too large for one."""
    if isinstance(classifier, ColorModel):
        return classifier.compile()
    if isinstance(classifier, Classifier):
        try:
            return classifier.compile()
        except Error:
            return classifier  # too large for a table: the classifier itself
    return classifier


def classify_file(source: str, classifier: Union[Classifier, ColorTable], out: str, *,
                  chunk: Optional[int] = None, client=None, progress: bool = False,
                  overwrite: bool = False, names: Optional[Dict[int, str]] = None) -> Result:
    """Classifies the picture ``source`` (a TIFF, tiled or striped, or a Zarr
    array of shape (H, W, 3|4) uint8) into the Zarr array ``out`` (H, W)
    uint8 of class IDs, block by block, and returns the per-class counts.

    ``classifier`` is a :class:`Classifier` or a :class:`ColorModel`
    (compiled into a table once and sent to each worker process once) or a
    :class:`ColorTable`. Blocks are
    ``chunk`` x ``chunk`` pixels, or whole tiles of the source near 4096
    pixels a side; the map's chunks are the blocks, so every task writes
    chunks of its own. ``client`` is a ``distributed.Client`` to run on;
    without one the work runs on Dask's threaded scheduler in this process.
    An existing ``out`` is refused unless ``overwrite``; an ``out`` that is
    the source, holds it or lies inside it is refused always. Partial maps
    that killed runs of this host left beside ``out`` are removed.
    """
    import dask.array as da

    if not isinstance(classifier, (Classifier, ColorTable, ColorModel)):
        raise TypeError("classifier must be a zivir.Classifier, zivir.ColorModel or "
                        "zivir.ColorTable")
    source = os.fspath(source)
    out = os.fspath(out)
    shape, source_chunks = _source_layout(source)
    if getattr(classifier, "color_space", 1) != 1:
        raise PipelineError("the pipeline classifies RGB(A) pictures; this classifier was "
                            f"taught in colour space {classifier.color_space}")
    _require_output_apart(source, out)
    if os.path.lexists(out) and not overwrite:
        raise PipelineError(f"'{out}' exists; remove it or pass overwrite=True")
    block = _block_side(chunk, source_chunks)
    grid = (math.ceil(shape[0] / block[0]), math.ceil(shape[1] / block[1]))
    if grid[0] * grid[1] > MAX_BLOCKS:
        raise PipelineError(f"'{source}' of {shape[1]} x {shape[0]} pixels makes "
                            f"{grid[0] * grid[1]} blocks of {block[1]} x {block[0]}; at most "
                            f"{MAX_BLOCKS}" + (": a larger chunk" if chunk is not None else ""))
    _require_few_chunks(source, shape, source_chunks, block)
    class_names = names or _names_of(classifier)
    stamp = _stamp(source)

    _remove_stale_partials(out)
    partial = _temporary_name(out)
    _make_map(partial, out, shape[:2], block, {"classes": {str(k): v for k, v in
                                                           class_names.items()},
                                               "source": os.path.basename(source)})
    try:
        table = _table_for_workers(classifier)
        # The table travels as its pickle, a few KiB, and is unpickled
        # (compiled) once per worker process, not once per task.
        payload = pickle.dumps(table)
        table_key = (hashlib.sha256(payload).hexdigest(), payload)
        setup = time.perf_counter()
        if client is not None:
            _check_workers(client)
            workers = max(1, sum(client.nthreads().values()))
            try:
                client.run(_prepare_worker, source, stamp, table_key)
            except Exception as error:
                raise PipelineError(f"a worker cannot open '{source}' or load the table: "
                                    f"{error}") from None
        else:
            workers = os.cpu_count() or 1
    except BaseException:
        _remove_path(partial)
        raise
    runs = tuple(_task_runs(grid[0] * grid[1], block[0] * block[1], workers))

    per_task = da.map_blocks(
        _classify_run, source, stamp, partial, table_key, block, shape[:2], grid, runs,
        dtype=np.uint64, chunks=((1,) * (len(runs) - 1), (257,)),
        meta=np.empty((0, 0), np.uint64),
        name=f"zivir-classify-{os.path.basename(out)}-{time.monotonic_ns()}")
    total = per_task.sum(axis=0, dtype=np.uint64)

    start = time.perf_counter()
    futures = []
    try:
        if client is not None:
            futures = client.compute(list(per_task.to_delayed().ravel()))
            summed = _sum_of_tasks(futures, progress)
        elif progress:
            from dask.diagnostics import ProgressBar

            with ProgressBar(out=sys.stderr):
                summed = total.compute(scheduler="threads")
        else:
            summed = total.compute(scheduler="threads")
    except BaseException:
        _remove_partial(partial, client, futures)
        raise
    seconds = time.perf_counter() - start
    _put_in_place(partial, out, overwrite)
    return Result(counts=np.asarray(summed[:256], np.uint64), names=class_names,
                  shape=shape[:2], seconds=seconds, blocks=grid[0] * grid[1], out=out,
                  chunks=block, tasks=len(runs) - 1, setup_seconds=start - setup,
                  task_cpu_seconds=int(summed[256]) / 1e9)
