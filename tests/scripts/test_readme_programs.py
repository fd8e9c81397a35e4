"""The Python programs that the README and the pages of docs/ tell their reader to run answer --help with
their usage."""
import glob
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def pages():
    """The README and the pages of docs/, as one text."""
    names = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
    return "\n".join(open(name).read() for name in names)


def readme_programs():
    """The scripts under tests/ that the pages name; pytest's files are no programs."""
    named = set(re.findall(r"\btests/[\w/]+\.py\b", pages()))
    return sorted(p for p in named if not re.match(r"(test_.*|conftest)\.py$", os.path.basename(p)))


def test_the_pages_name_their_benchmark_programs():
    assert {"tests/modules/awg/awg_module_benchmark.py", "tests/support/benchmark_ratios.py"} <= set(readme_programs())


@pytest.mark.parametrize("program", readme_programs())
def test_help_prints_the_usage(program):
    run = subprocess.run([sys.executable, os.path.join(ROOT, program), "--help"], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith("usage: " + os.path.basename(program)), run.stdout
    assert run.stderr == ""
