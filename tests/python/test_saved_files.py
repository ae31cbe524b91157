"""Classifier and model files written to and read from paths: a failed save
keeps the old file whole and leaves nothing beside it, and a FIFO given as a
file is refused at once instead of blocking."""

import os
import stat
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import zivir

# Builds each kind of object from a seed and a size: small ones are the old
# files, large ones (over 2 KiB) are the saves that cannot finish.
_MAKERS = textwrap.dedent("""
    import numpy as np
    import zivir

    def classifier(classes):
        rng = np.random.default_rng(classes)
        clf = zivir.Classifier(components="rgb", bits=8)
        for _ in range(classes):
            patch = rng.integers(0, 256, (1, 3)) + rng.integers(0, 9, (16, 16, 3))
            clf.teach(np.clip(patch, 0, 255).astype(np.uint8), clf.add_class())
        clf.set_thresholds_from_sigma(3.0, 4.0)
        return clf

    def model(colours):
        rng = np.random.default_rng(colours)
        model = zivir.ColorModel("rgb")
        model.teach_pixels(rng.integers(0, 256, (colours, 3), dtype=np.uint8), 1)
        return model
""")
exec(_MAKERS)  # the same makers in this process and in the children

KINDS = [("classifier", zivir.Classifier, 1, 12), ("model", zivir.ColorModel, 10, 2000)]


@pytest.mark.parametrize("kind, cls, small, large", KINDS)
def test_path_round_trip_keeps_the_bytes_and_the_mode(tmp_path, kind, cls, small, large):
    obj = globals()[kind](large)
    path = tmp_path / "saved.bin"
    assert obj.save(str(path)) is None
    assert path.read_bytes() == obj.save()
    assert cls.load(path).save() == obj.save()  # os.PathLike as well as str
    os.chmod(path, 0o640)
    globals()[kind](small).save(path)
    assert cls.load(str(path)).save() == globals()[kind](small).save()
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o640
    assert os.listdir(tmp_path) == ["saved.bin"]
    # Through a symbolic link, the file it names is replaced and the link kept.
    link = tmp_path / "link.bin"
    link.symlink_to(path)
    obj.save(link)
    assert link.is_symlink() and path.read_bytes() == obj.save()
    assert sorted(os.listdir(tmp_path)) == ["link.bin", "saved.bin"]


@pytest.mark.parametrize("kind, cls, small, large", KINDS)
def test_failed_save_keeps_the_old_file(tmp_path, kind, cls, small, large):
    """A save over a valid file under a 1 KiB file-size limit (SIGXFSZ
    ignored, so write fails with EFBIG): the old file stays as it was."""
    path = tmp_path / "old.bin"
    globals()[kind](small).save(path)
    before = path.read_bytes()
    assert len(globals()[kind](large).save()) > 2048
    child = _MAKERS + textwrap.dedent(f"""
        import resource, signal, sys
        big = {kind}({large})
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
        try:
            big.save({str(path)!r})
        except OSError as error:
            sys.exit(str(error))
    """)
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 1
    assert run.stderr == f"cannot write {str(path)!r}: File too large\n"
    assert path.read_bytes() == before
    assert cls.load(path).save() == before
    assert os.listdir(tmp_path) == ["old.bin"]


def test_fifo_is_refused_at_once(tmp_path, taught):
    clf = taught[0]
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)  # no writer: a blocking open would wait for ever
    for cls in (zivir.Classifier, zivir.ColorModel):
        with pytest.raises(OSError, match=r"^cannot read '.*fifo': it is a FIFO; only regular "
                                          r"files are read$"):
            cls.load(fifo)
    with pytest.raises(OSError, match=r"^cannot write '.*fifo': it is a FIFO; only regular "
                                      r"files are written$"):
        clf.save(fifo)
    with pytest.raises(OSError, match=r"^cannot open '.*nothing': No such file or directory$"):
        zivir.Classifier.load(tmp_path / "nothing")
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)


def test_workbench_load_of_a_fifo_is_refused(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    picture = os.path.join(os.path.dirname(__file__), "..", "..", "data", "ihc.png")
    run = subprocess.run([sys.executable, "-m", "zivir.workbench", picture, "--load", str(fifo),
                          "--port", "0"], capture_output=True, text=True, timeout=60)
    assert run.returncode == 1
    assert run.stderr == (f"zivir.workbench: error: cannot read {str(fifo)!r}: it is a FIFO; "
                          "only regular files are read\n")


def test_workbench_reads_a_picture_from_a_fifo_once(tmp_path):
    """A picture written into a FIFO is read, and the FIFO is not opened
    again after its writer left (that open waited for ever)."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    child = textwrap.dedent(f"""
        import threading
        import numpy as np
        from zivir.workbench.picture import read, write_png

        data = write_png(np.full((4, 6, 3), 200, np.uint8))

        def writer():
            with open({str(fifo)!r}, "wb") as f:  # waits for the reader
                f.write(data)

        thread = threading.Thread(target=writer)
        thread.start()
        picture = read({str(fifo)!r})
        thread.join()
        print(picture.width, picture.height)
    """)
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, "6 4\n", "")
