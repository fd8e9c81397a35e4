"""The README's lines on the sequencer compiler hold: its qvseq command prints the listing it shows, the
wave files it says are read are read and every other file is left out without a word; and the programs
of docs/sequencer.md compile."""
import os
import re
import shlex
import struct
import subprocess
import wave

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(os.environ["VEXAL_BUILD_DIR"])
QVSEQ = "build/tools/qvseq/qvseq"


def page(*name):
    with open(os.path.join(ROOT, *name)) as f:
        return f.read()


def section():
    text = page("README.md")
    found = re.search(r"^## The sequencer compiler\n(.*?)(?=^## )", text, re.S | re.M)
    assert found, "the README has no section on the sequencer compiler"
    return found.group(1)


def qvseq(*args):
    tool = os.path.join(BUILD, "tools", "qvseq", "qvseq")
    assert os.access(tool, os.X_OK), "qvseq is not built: %s" % tool
    return subprocess.run([tool, *args], capture_output=True, text=True, cwd=ROOT, timeout=120)


def test_the_command_prints_the_listing_shown():
    [commands] = re.findall(r"^```sh\n(.*?)^```$", section(), re.S | re.M)
    [line] = [line for line in commands.splitlines() if line.startswith(QVSEQ)]
    done = qvseq(*shlex.split(line)[1:])
    assert (done.returncode, done.stderr) == (0, "")
    [shown] = re.findall(r"^```text\n(.*?)^```$", section(), re.S | re.M)
    printed = iter(done.stdout.splitlines())
    # The lines shown come in this order (the entries without an instruction between them left out).
    for expected in shown.splitlines():
        assert any(line == expected for line in printed), "%r is not printed in its place" % expected


def raw_samples(count):
    return struct.pack("<%dh" % count, *(4 * k for k in range(count)))


def standard_wav(path, count):
    with wave.open(str(path), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(48000)
        f.writeframes(raw_samples(count))


# A file of 64 samples of each kind; the program plays "ramp".
WAVE_FILES = {
    ".csv": lambda path: path.write_text("".join("%g\n" % (k / 64) for k in range(64))),
    ".txt": lambda path: path.write_text(" ".join("%g" % (k / 64) for k in range(64)) + "\n"),
    ".bin": lambda path: path.write_bytes(raw_samples(64)),
    ".wave": lambda path: path.write_bytes(raw_samples(64)),
    ".wav": lambda path: standard_wav(path, 64),
    ".CSV": lambda path: path.write_text("".join("%g\n" % (k / 64) for k in range(64))),
    ".dat": lambda path: path.write_bytes(raw_samples(64)),
}


def read_extensions():
    """The extensions the README says are read."""
    found = re.search(r"Only ((?:`\.\w+`(?:, | and ))+`\.\w+`) files are read", section())
    assert found, "the README does not say which wave files are read"
    return re.findall(r"`(\.\w+)`", found.group(1))


def test_the_readme_names_the_files_read_among_those_tried():
    assert set(read_extensions()) <= set(WAVE_FILES)


@pytest.mark.parametrize("extension", sorted(WAVE_FILES))
def test_a_wave_file_is_read_only_with_an_extension_named(tmp_path, extension):
    waves = tmp_path / "waves"
    waves.mkdir()
    WAVE_FILES[extension](waves / ("ramp" + extension))
    program = tmp_path / "play.seq"
    program.write_text('playWave(1, "ramp");\n')
    done = qvseq("--waves", str(waves), str(program))
    if extension in read_extensions():
        assert (done.returncode, done.stderr) == (0, ""), done.stderr
    else:
        # Left out without a word: the only message is the program's.
        assert done.returncode == 1
        assert done.stderr.splitlines()[1:] == ["Compiler Error (line: 1): waveform 'ramp' does not exist"], done.stderr


def page_programs():
    """The programs of docs/sequencer.md (none when there is no such page: a test below fails then)."""
    if not os.path.exists(os.path.join(ROOT, "docs", "sequencer.md")):
        return []
    return re.findall(r"^```seq\n(.*?)^```$", page("docs", "sequencer.md"), re.S | re.M)


def test_the_language_page_shows_programs_and_the_readme_links_it():
    assert len(page_programs()) >= 2
    assert "(docs/sequencer.md)" in section()


@pytest.mark.parametrize("number", range(len(page_programs())))
def test_each_program_of_the_language_page_compiles_without_a_message(tmp_path, number):
    program = tmp_path / "program.seq"
    program.write_text(page_programs()[number])
    done = qvseq(str(program))
    assert (done.returncode, done.stderr) == (0, ""), done.stderr


def page_values():
    """The expressions that the language page's differences from C show with their values ("`x` gives n",
    "n shows as m")."""
    text = page("docs", "sequencer.md")
    found = re.findall(r"`([^`]+)`\s+gives\s+(-?\d+)", text)
    found += [("%s.0" % number, shown) for number, shown in re.findall(r"\b(\d+)\s+shows\s+as\s+(-?\d+)", text)]
    return found


def test_the_differences_from_c_that_the_language_page_lists_hold(tmp_path):
    values = page_values()
    assert len(values) >= 6, values
    program = tmp_path / "values.seq"
    program.write_text("".join('cvar v%d = %s;\ninfo("%%1%%", v%d);\n' % (k, expression, k)
                               for k, (expression, _) in enumerate(values)))
    done = qvseq(str(program))
    assert done.returncode == 0, done.stderr
    shown = [line.split("): ", 1)[1] for line in done.stderr.splitlines() if line.startswith("Info")]
    assert shown == [value for _, value in values], values


def test_a_length_that_the_language_page_gives_interleave_is_taken(tmp_path):
    [call] = re.findall(r"`(interleave\([^`]*\))`", page("docs", "sequencer.md"))
    call = call.replace("\\|", "|")  # a bar within a table's cell is written escaped
    program = tmp_path / "interleave.seq"
    program.write_text("wave a = ones(32);\nwave b = zeros(32);\nwave w = %s;\nplayWave(w);\n" % call)
    done = qvseq(str(program))
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
