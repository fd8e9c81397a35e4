"""The sequencer example (examples/pulses.seq) compiles with qvseq to the listing beside this file, and
without a message for every device type that plays waves."""
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "pulses.seq")
BUILD = os.environ.get("VEXAL_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))


def qvseq(*args):
    tool = os.path.join(BUILD, "tools", "qvseq", "qvseq")
    assert os.access(tool, os.X_OK), "qvseq is not built: %s" % tool
    return subprocess.run([tool, *args], capture_output=True, text=True, timeout=120)


def test_the_listing_is_the_expected_one():
    # Regenerate with: build/tools/qvseq/qvseq examples/pulses.seq > tests/examples/pulses.BRALOLI.listing
    # and review the difference before committing it.
    done = qvseq(EXAMPLE)
    assert (done.returncode, done.stderr) == (0, "")
    with open(os.path.join(HERE, "pulses.BRALOLI.listing")) as expected:
        assert done.stdout.splitlines() == expected.read().splitlines()


@pytest.mark.parametrize("device", ["BRALOLI", "DORVIK", "BRALOQA", "FENWYSG"])
def test_it_compiles_without_a_message(device):
    done = qvseq("--device", device, EXAMPLE)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    instructions = [line.split("\t", 1)[1].split()[0] for line in done.stdout.splitlines() if "\t" in line]
    # The pulse and the echo in a loop of the sequencer, the ramp after it.
    assert sum(word.startswith("wvf") for word in instructions) == 3, done.stdout
    assert instructions.count("brgz") == 1, done.stdout
