"""The launchers the build writes, and what `import zivir` says under an
interpreter the package was not built for."""

import glob
import os
import subprocess

import pytest

import zivir
from zivir import _built_for

BIN = os.environ.get("ZIVIR_BIN_DIR")
PACKAGE_DIR = os.path.dirname(os.path.dirname(zivir.__file__))


def run(command, **env):
    """command as on a machine where nothing but env puts zivir on the path."""
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment.update(env)
    return subprocess.run(command, env=environment, capture_output=True, text=True, timeout=60)


@pytest.mark.skipif(not BIN, reason="ZIVIR_BIN_DIR names no build tree bin folder")
def test_launchers_run_the_built_for_interpreter_with_the_package(tmp_path):
    os.chdir(tmp_path)
    done = run([os.path.join(BIN, "zivir-python"), "-c",
                "import sys, zivir; print(sys.executable); print(zivir.__file__)"])
    assert done.returncode == 0, done.stderr
    executable, package = done.stdout.split("\n")[:2]
    assert os.path.realpath(executable) == os.path.realpath(_built_for.EXECUTABLE)
    assert os.path.realpath(package) == os.path.realpath(zivir.__file__)
    done = run([os.path.join(BIN, "zivir-workbench"), "--help"])
    assert done.returncode == 0 and "picture" in done.stdout, done.stderr


def other_interpreters():
    """python3 programs on PATH that are not the one the package is built for."""
    own = os.path.realpath(_built_for.EXECUTABLE)
    found = {}
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        for path in sorted(glob.glob(os.path.join(folder or ".", "python3*"))):
            if (os.path.basename(path).replace(".", "").isalnum() and os.access(path, os.X_OK)
                    and not path.endswith("-config")
                    and os.path.realpath(path) != own):
                found.setdefault(os.path.realpath(path), path)
    return list(found.values())


def test_an_import_under_another_interpreter_names_the_right_one():
    failures = []
    for interpreter in other_interpreters():
        if run([interpreter, "-c", "pass"]).returncode != 0:
            continue  # not an interpreter that runs here (a pyenv shim of no active version)
        done = run([interpreter, "-c", "import zivir"], PYTHONPATH=PACKAGE_DIR)
        if done.returncode != 0:
            failures.append((interpreter, done.stderr.strip().splitlines()[-1]))
    if not failures:
        pytest.skip("no other interpreter on PATH fails to import zivir")
    for interpreter, message in failures:
        assert message.startswith("ImportError: zivir is built for " + _built_for.EXECUTABLE), \
            (interpreter, message)
        assert "zivir-python" in message, message
