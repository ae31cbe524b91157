"""Optional packages of the tests: a test that needs one the machine lacks
is skipped, and failed under CI, where tools/install_packages.sh installs
every one of them."""

import importlib
import os

import pytest


def in_ci():
    """True where the CI variable is set (as CI services do): there every
    package .ci/run installs must be present."""
    return os.environ.get("CI", "").strip().lower() not in ("", "0", "false", "no")


def missing(reason):
    """Skips a test that needs something not installed; under CI, fails it."""
    if in_ci():
        pytest.fail(f"{reason}; .ci/run installs it, and CI runs every test")
    pytest.skip(reason, allow_module_level=True)


def import_or_missing(name, debian_package):
    """The module, or the test skipped (failed under CI) without it."""
    try:
        return importlib.import_module(name)
    except ImportError:
        missing(f"{name} is not installed (Debian: {debian_package})")
