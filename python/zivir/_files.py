"""The files the package reads whole and writes over: classifier and model
files, the workbench's ``--load``.

A file is opened without blocking and typed before it is read, so a FIFO or a
device given as a file is refused at once instead of blocking the reader. A
file is written beside its place (a hidden temporary in the same folder),
flushed to the disk and renamed over the old one: a full disk, a file-size
limit or a kill keeps the old file whole and leaves no temporary behind."""

import os
import stat
import tempfile

# Larger than any classifier or model file: the loaders refuse what is larger
# than theirs with their own message, this only bounds what is read.
MAX_READ_BYTES = 16 << 20

_KINDS = ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
          (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"))


def _kind(mode: int) -> str:
    return next((name for test, name in _KINDS if test(mode)), "not a regular file")


def _failure(verb: str, name: str, error: OSError) -> OSError:
    """A one-line OSError naming the file, with the cause's errno."""
    failure = OSError(f"cannot {verb} {name!r}: {error.strerror or error}")
    failure.errno = error.errno
    return failure


def read_regular(path, limit: int = MAX_READ_BYTES) -> bytes:
    """At most limit + 1 bytes of a regular file (one more tells the caller
    it is too large). Raises OSError with a one-line message for a file that
    cannot be read or is not a regular file."""
    name = os.fspath(path)
    try:
        # O_NONBLOCK: a FIFO without a writer opens at once; what was opened
        # is typed, so no rename in between slips another file in.
        fd = os.open(name, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError as error:
        raise _failure("open", name, error) from None
    with os.fdopen(fd, "rb", closefd=True) as f:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise OSError(f"cannot read {name!r}: it is {_kind(mode)}; only regular files are read")
        os.set_blocking(fd, True)
        try:
            return f.read(limit + 1)
        except OSError as error:
            raise _failure("read", name, error) from None


def replace(path, data) -> None:
    """Replaces path's contents with data, or keeps the old file. Raises
    OSError with a one-line message ("cannot write 'p': ...")."""
    name = os.fspath(path)
    try:
        old = os.stat(name)
    except FileNotFoundError:
        old = None
    except OSError as error:
        raise _failure("write", name, error) from None
    if old is not None and not stat.S_ISREG(old.st_mode):
        # A FIFO or a device is never renamed over: it is no file of ours.
        raise OSError(f"cannot write {name!r}: it is {_kind(old.st_mode)}; "
                      "only regular files are written")
    # Through a symbolic link the file it names is replaced, not the link.
    folder, base = os.path.split(os.path.realpath(name) if old is not None
                                 else os.path.abspath(name))
    temporary = None
    try:
        fd, temporary = tempfile.mkstemp(prefix=f".{base}.partial-", dir=folder)
        with os.fdopen(fd, "wb") as f:
            os.fchmod(fd, old.st_mode & 0o7777 if old is not None else _new_file_mode())
            f.write(data)
            f.flush()
            os.fsync(fd)
        os.replace(temporary, os.path.join(folder, base))
        temporary = None
    except OSError as error:
        raise _failure("write", name, error) from None
    finally:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass


def _new_file_mode() -> int:
    """0666 less the umask, as open() would create the file."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask
