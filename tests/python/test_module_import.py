"""Importing vexal.qvPython from the build tree."""
import os
import re
import subprocess
import sys

PACKAGE_ROOT = os.path.join(os.environ["VEXAL_BUILD_DIR"], "python")


def run_python(code):
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)


def test_module_attributes():
    import vexal.qvPython as q

    assert q.__doc__ == "Tessaline Quorvel Python API Driver."
    assert re.fullmatch(r"\d{2}\.\d{2}\.\d+", q.__version__)
    assert re.fullmatch(r"[0-9a-f]{40}", q.__commit_hash__)
    assert q.__file__.startswith(PACKAGE_ROOT)


def test_second_import_returns_the_same_module():
    import importlib

    import vexal.qvPython as first

    assert importlib.import_module("vexal.qvPython") is first


def test_import_starts_no_thread():
    result = run_python(
        "import os\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "import vexal.qvPython\n"
        "print(before, len(os.listdir('/proc/self/task')))\n"
    )
    assert result.returncode == 0, result.stderr
    before, after = result.stdout.split()
    assert before == after


def test_missing_numpy_fails_the_import():
    result = run_python(
        "import sys\n"
        "sys.modules['numpy'] = None\n"
        "try:\n"
        "    import vexal.qvPython\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "Failed to import numpy. Is it installed?"
