"""qvseq compiles one way for its listing and for its image: through the compile
driver with the device family's memory layout, with its waveform files and its
checks, and prints the compiler's messages in one format."""
import hashlib
import os
import re
import resource
import subprocess
from pathlib import Path

import pytest
from elftools.elf.elffile import ELFFile
from file_limits import file_size_limit

PLAYING = """wave w = gauss(256, 128, 32);
var a = getUserReg(0);
repeat (a) {
  playWave(w);
}
"""


def qvseq():
    build = Path(os.environ.get("VEXAL_BUILD_DIR", Path(__file__).resolve().parents[3] / "build"))
    tool = build / "tools" / "qvseq" / "qvseq"
    assert tool.exists(), f"qvseq is not built: {tool}"
    return tool


def run_qvseq(tmp_path, source, *options, **run_options):
    program = tmp_path / "program.seq"
    program.write_text(source)
    return subprocess.run([str(qvseq()), *options, str(program)], capture_output=True, text=True, timeout=120,
                          **run_options)


def listed_instructions(listing):
    """The instruction texts of a `--listing` output (pseudo entries and labels left out)."""
    texts = []
    for line in listing.splitlines():
        match = re.match(r"\s*-?\d+ \(\s*\d+\): \t(.*)$", line)
        if match:
            texts.append(match.group(1))
    return texts


def image_instructions(image):
    with open(image, "rb") as f:
        listing = ELFFile(f).get_section_by_name(".asm").data().decode()
    return [line.split("\t", 1)[1] for line in listing.splitlines() if "\t" in line]


@pytest.mark.parametrize("device", ["BRALOLI", "DORVIK", "FENWYSG"])
def test_listing_and_image_hold_the_same_program(tmp_path, device):
    image = tmp_path / "program.elf"
    run = run_qvseq(tmp_path, PLAYING, "--device", device, "--listing", "--elf", str(image))
    assert run.returncode == 0, run.stderr
    listed = run_qvseq(tmp_path, PLAYING, "--device", device, "--listing")
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout == run.stdout
    # the family's memory layout is in both (the waveform's address, FIFO play on DORVIK)
    assert listed_instructions(listed.stdout) == image_instructions(image)


def test_listing_applies_the_drivers_checks(tmp_path):
    # more instructions than a BRALOLI program may have
    source = "var x = 0;\n" + "".join(f"x = x + {k * 70000};\n" for k in range(600))
    for options in (["--listing"], ["--elf", str(tmp_path / "program.elf")]):
        run = run_qvseq(tmp_path, source, "--device", "BRALOLI", *options)
        assert run.returncode == 1
        assert "Compiler Error: program is too large to fit into memory - has" in run.stderr
        assert "maximum is 1024" in run.stderr


def test_nested_compile_time_loops_share_the_unroll_limit(tmp_path):
    # each loop is far within the limit of 131072, their 160,000 bodies are not (and a register
    # operation is not surely an instruction of the program: the device's instruction limit waits)
    source = ("var x = 0;\n"
              "for (cvar i = 0; i < 400; i++) {\n"
              "  for (cvar j = 0; j < 400; j++) {\n"
              "    x = x + 1;\n"
              "  }\n"
              "}\n")
    run = run_qvseq(tmp_path, source, "--device", "FENWYSG")
    assert run.returncode == 1
    assert run.stderr == ("qvseq: Compiler error while evaluating sequence\n"
                          "Compiler Error (line: 3): too many iterations to unroll this loop, use a const variable "
                          "for infinite loop or a var variable for this many iterations\n")


def fan_out(body):
    return "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } " + body + "}\nf(40);\n"


def chain_of_calls(levels, body="wait(1); "):
    return ("void g0() { " + body + "}\n" + "".join(f"void g{k}() {{ g{k - 1}(); g{k - 1}(); }}\n" for k in range(1, levels + 1))
            + f"g{levels}();\n")


def loops(count, body):
    return "cvar c = 0;\n" + f"for (cvar i = 0; i < 131000; i++) {{ {body} }}\n" * count


REPEATS = ("the program needs more work to compile than the compiler may do: the compile-time loops and function "
           "calls from this line on evaluate too many statements (each unrolled iteration and each expanded call "
           "counts every time); let the device repeat them (a var loop, repeat) or make fewer iterations and calls")
TOO_LARGE = "program is too large to fit into memory - has more than 131072 instructions, maximum is 32768"
ENTRIES = ("the program needs more memory than the compiler may take: the instructions, labels and branches it makes "
           "would take more than 268435456 bytes; let the device repeat what compile-time loops and calls unroll (a "
           "var loop, repeat)")


def samples(needed):
    # half of the address space the process may take
    return (f"the program needs more memory than the compiler may take: its waveforms' samples would take {needed} "
            f"bytes, at most 536870912 may be held; make fewer or shorter waveforms"
            " (a waveform made in a compile-time loop stays until the compilation ends, held by a variable or not; only"
            " one that its iteration wrote elements into, or made from such a one, and then dropped may go sooner)")


# Short programs whose work or result multiplies end with the limit they reach
# first, as soon as it is reached, within the memory the measurements allowed.
@pytest.mark.parametrize("source, line, message", [
    (fan_out("wait(1); "), 1, TOO_LARGE),
    (fan_out(""), 2, REPEATS),
    # the entries made while the definitions are checked are given back after each check: the calls end with the work
    # (each call's look-up of its function charged too, which reaches the limit within the call of line 19)
    (chain_of_calls(20), 19, REPEATS),
    # four million entries at once
    (chain_of_calls(18, "wait(1); " * 16), 1, ENTRIES),
    (loops(20, "wait(1);"), 3, TOO_LARGE),
    (loops(100, "c = c + i;"), 17, REPEATS),
    ("wave w = ones(1048576);\n" + "w = join(w, w);\n" * 19, 6, samples(594542592)),
    ("".join(f"wave w{k} = sine(10000000, 1.0, 0, {k});\n" for k in range(100)), 6, samples(540000000)),
    # each random sample costs its real work: the first wave of fifty million already passes the limit
    ("".join(f"wave r{k} = randomGauss(50000000, 1.0, 0, 1);\n" for k in range(20)), 1,
     "the program needs more work to compile than the compiler may do: the waveform function 'randomGauss' computes "
     "too many samples; make fewer or shorter waveforms with it"),
    # within the device's wave memory, but its samples as the compiler holds them are not
    ("wave v = zeros(610e6);\n", 1, samples(5490000000)),
], ids=["calls-making-instructions", "calls-making-nothing", "chain-of-calls", "chain-of-calls-making-instructions",
        "loops-making-instructions",
        "loops-making-nothing", "joined-waves", "distinct-waves", "random-waves", "wave-beyond-the-compiler"])
def test_programs_whose_work_multiplies_end_at_their_limit(tmp_path, source, line, message):
    program = tmp_path / "program.seq"
    program.write_text(source)

    def one_gigabyte():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    run = subprocess.run([str(qvseq()), "--device", "FENWYSG", str(program)], capture_output=True, text=True,
                         timeout=120, preexec_fn=one_gigabyte)
    assert run.returncode == 1
    assert run.stderr == f"qvseq: Compiler error while evaluating sequence\nCompiler Error (line: {line}): {message}\n"


# The compiler may hold the samples of as many waveforms as the device's wave
# memory holds (on DORVIK 128 million), at most half of the memory the process
# may take.
@pytest.mark.parametrize("address_space, source, message", [
    (4 << 30, "wave w = zeros(40000000);\nplayWave(w);\n", None),
    (1 << 30, "wave w = zeros(40000000);\nplayWave(w);\n", None),
    (1 << 30, "wave w = zeros(70000000);\nplayWave(w);\n",
     "the program needs more memory than the compiler may take: its waveforms' samples would take 630000000 bytes, "
     "at most 536870912 may be held; make fewer or shorter waveforms"
     " (a waveform made in a compile-time loop stays until the compilation ends, held by a variable or not; only one"
     " that its iteration wrote elements into, or made from such a one, and then dropped may go sooner)"),
    # a placeholder takes no memory until its samples are made, not even for a moment
    (1 << 30, "wave p = placeholder(120000000);\nwave q = placeholder(120000000);\nwave w = zeros(40000000);\n"
              "playWave(w);\n", None),
], ids=["fits-the-device", "fits-half-the-process", "beyond-half-the-process", "placeholders-take-nothing"])
def test_the_samples_budget_follows_the_device_and_the_machine(tmp_path, address_space, source, message):
    program = tmp_path / "program.seq"
    program.write_text(source)

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    run = subprocess.run([str(qvseq()), "--device", "DORVIK", "--elf", str(tmp_path / "program.elf"), str(program)],
                         capture_output=True, text=True, timeout=120, preexec_fn=limited)
    if message is None:
        assert run.returncode == 0, run.stderr
        assert (tmp_path / "program.elf").stat().st_size > 80000000
    else:
        assert run.returncode == 1
        assert run.stderr.endswith(f"Compiler Error (line: 1): {message}\n")


def test_running_out_of_memory_says_so_in_words(tmp_path):
    # within the compiler's limits, but not within the memory the process may take: the samples
    # follow the process's memory, the labels and branches of the calls do not
    program = tmp_path / "program.seq"
    program.write_text(chain_of_calls(20))

    def little_memory():
        resource.setrlimit(resource.RLIMIT_AS, (150 << 20, 150 << 20))

    run = subprocess.run([str(qvseq()), "--device", "FENWYSG", str(program)], capture_output=True, text=True,
                         timeout=120, preexec_fn=little_memory)
    assert run.returncode == 1
    assert "bad_alloc" not in run.stderr
    assert run.stderr.startswith("qvseq: ") and "\nCompiler Error (line: 1): the program needs more memory than the " \
        "compiler may take: the machine gave no more memory while it held " in run.stderr, run.stderr


def test_listing_reads_the_waveform_files(tmp_path):
    waves = tmp_path / "waves"
    waves.mkdir()
    (waves / "pulse.csv").write_text("".join(f"{k / 64}\n" for k in range(64)))
    run = run_qvseq(tmp_path, 'playWave("pulse");\n', "--device", "FENWYSG", "--listing", "--waves", str(waves))
    assert run.returncode == 0, run.stderr
    assert any(text.startswith("wvf") for text in listed_instructions(run.stdout))


def waves_folder(tmp_path):
    """A waves folder holding "ok.csv", which the programs below play."""
    waves = tmp_path / "waves"
    waves.mkdir()
    (waves / "ok.csv").write_text("".join(f"{k / 64}\n" for k in range(64)))
    return waves


def ten_gigabytes_of_zeros(path):
    """A sparse file: it takes no room on the disk."""
    with open(path, "wb") as f:
        f.truncate(10 << 30)


def unused_huge_wave(waves, tmp_path):
    ten_gigabytes_of_zeros(waves / "huge.wave")
    return [], ""


def unused_huge_csv(waves, tmp_path):
    ten_gigabytes_of_zeros(waves / "huge.csv")
    return [], ""


def link_loop(waves, tmp_path):
    os.symlink("loop.csv", waves / "loop.csv")
    return [], f"Warning: no such file or directory: '{waves}/loop.csv'\n"


def named_pipe(waves, tmp_path):
    os.mkfifo(tmp_path / "pipe.wave")
    return ["--waves", str(tmp_path / "pipe.wave")], ""


@pytest.mark.parametrize("add", [unused_huge_wave, unused_huge_csv, link_loop, named_pipe])
def test_wave_files_the_program_does_not_use_cost_nothing(tmp_path, add):
    waves = waves_folder(tmp_path)
    options, warnings = add(waves, tmp_path)
    run = run_qvseq(tmp_path, 'playWave("ok");\n', "--device", "FENWYSG", "--waves", str(waves), *options)
    assert (run.returncode, run.stderr) == (0, warnings)


@pytest.mark.parametrize("make, name, reason", [
    (ten_gigabytes_of_zeros, "huge.wave", "does not fit into the wave memory of 2147483648 bytes"),
    (os.mkfifo, "pipe.wave", "is not a regular file"),
])
def test_a_used_wave_file_that_cannot_be_read_is_refused_at_once(tmp_path, make, name, reason):
    waves = waves_folder(tmp_path)
    make(tmp_path / name)
    run = run_qvseq(tmp_path, f'playWave("{name[:-5]}");\n', "--device", "FENWYSG", "--waves", str(waves),
                    "--waves", str(tmp_path / name))
    assert run.returncode == 1
    assert run.stderr == ("qvseq: Compiler error while evaluating sequence\n"
                          f"Compiler Error (line: 1): waveform file '{tmp_path / name}' {reason}\n")


def larger_than_a_source_may_be(path):
    with open(path, "wb") as f:
        f.truncate((64 << 20) + 1)   # sparse: it takes no room on the disk


@pytest.mark.parametrize("make, message", [
    (lambda path: None, "Input file '{path}' does not exist"),
    (os.mkfifo, "Input file '{path}' is not a regular file"),
    (os.mkdir, "Input file '{path}' is not a regular file"),
    (larger_than_a_source_may_be,
     "Input file '{path}' is larger than 64 MiB, the most a program's source file may have"),
])
def test_a_program_file_is_read_only_when_it_is_a_regular_file_of_bounded_size(tmp_path, make, message):
    path = tmp_path / "program.seq"
    make(path)
    # The time limit only ends a run that waits in the pipe, and fails the test.
    run = subprocess.run([str(qvseq()), str(path)], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (1, "qvseq: " + message.format(path=path) + "\n")


def test_an_image_write_that_fails_half_way_leaves_the_previous_image_whole(tmp_path):
    image = tmp_path / "program.elf"
    assert run_qvseq(tmp_path, PLAYING, "--device", "DORVIK", "--elf", str(image)).returncode == 0
    previous = image.read_bytes()
    # An image of about 200 kB, stopped at 64 kB by the file-size limit as by a full disk.
    # The limit's signal stays ignored in qvseq (Python would restore its default action), so that the
    # write fails instead of ending the process.
    with file_size_limit(64 << 10):
        run = run_qvseq(tmp_path, "wave w = ones(100000);\nplayWave(w);\n", "--device", "DORVIK", "--elf", str(image),
                        restore_signals=False)
    assert (run.returncode, run.stderr) == (
        1, f"qvseq: Could not write to file '{image}': invalid path or filename (File too large)\n")
    assert image.read_bytes() == previous
    assert sorted(os.listdir(tmp_path)) == ["program.elf", "program.seq"], "a temporary file was left"


@pytest.mark.parametrize("value", ["nan", "NaN", "-nan", "inf", "-inf"])
def test_a_csv_value_that_is_not_a_finite_number_is_out_of_range(tmp_path, value):
    waves = tmp_path / "waves"
    waves.mkdir()
    (waves / "w.csv").write_text(f"0.5\n0.25\n{value}\n" + "0.5\n" * 29)
    run = run_qvseq(tmp_path, 'playWave("w");\n', "--device", "FENWYSG", "--waves", str(waves))
    assert run.returncode == 1
    assert run.stderr == ("qvseq: Compiler error while evaluating sequence\n"
                          f"Compiler Error (line: 1): value in CSV file '{waves / 'w.csv'}' (line 3) out of range\n")


def wave_section(image):
    with open(image, "rb") as f:
        sections = [s for s in ELFFile(f).iter_sections() if s.name.startswith(".wf_")]
        assert len(sections) == 1, [s.name for s in sections]
        return sections[0].data()


# Every word of a binary wave file, and of a whole-number text file (leading zeros read as decimal),
# reaches the image as written, markers included, on a device of 14-bit samples and on one that
# gives a wave without markers 16 bits a sample.
@pytest.mark.parametrize("device, markers", [("BRALOLI", 3), ("DORVIK", 3), ("DORVIK", 0)])
def test_raw_samples_reach_the_image_as_written(tmp_path, device, markers):
    words = [w for w in range(65536) if w & 3 & ~markers == 0]
    data = b"".join(w.to_bytes(2, "little") for w in words)
    waves = tmp_path / "waves"
    waves.mkdir()
    (waves / "b.wave").write_bytes(data)
    image = tmp_path / "program.elf"
    run = run_qvseq(tmp_path, 'playWave(1, "b");\n', "--device", device, "--waves", str(waves), "--elf", str(image))
    assert run.returncode == 0, run.stderr
    assert wave_section(image)[:len(data)] == data
    if device == "BRALOLI":
        (waves / "b.wave").unlink()
        (waves / "b.csv").write_text("".join(f"{w:06d}\n" for w in words))
        run = run_qvseq(tmp_path, 'playWave(1, "b");\n', "--device", device, "--waves", str(waves),
                        "--elf", str(image))
        assert run.returncode == 0, run.stderr
        assert wave_section(image)[:len(data)] == data


def test_messages_have_one_format(tmp_path):
    expected = "Compiler Error (line: 2): tried to access unknown variable 'b'\n"
    for options in (["--listing"], ["--elf", str(tmp_path / "program.elf")], []):
        run = run_qvseq(tmp_path, "var a;\n+b;\n", *options)
        assert run.returncode == 1
        assert run.stderr == "qvseq: Compiler error while evaluating sequence\n" + expected
        assert run.stdout == ""


@pytest.mark.parametrize("source, line", [
    ("playWave(x);\n", 1),
    ("wave w = ones(32);\nplayWave(1, x);\n", 2),
    ("setUserReg(0, x);\n", 1),
    ("void f(const a, const b) { wait(a); }\nf(1, x);\n", 2),
])
def test_an_unknown_name_in_a_call_is_its_only_error(tmp_path, source, line):
    run = run_qvseq(tmp_path, source)
    assert run.returncode == 1
    assert run.stderr == ("qvseq: Compiler error while evaluating sequence\n"
                          f"Compiler Error (line: {line}): tried to access unknown variable 'x'\n")


def test_a_zero_byte_is_an_unexpected_character_at_its_line(tmp_path):
    # the text after the byte is compiled too: it is no program
    source = b"var a = 1;\n\0playWave(no_such_wave); not a program\n"
    program = tmp_path / "program.seq"
    program.write_bytes(source)
    expected = ("qvseq: Syntax error while parsing sequence\n"
                "Compiler Error (line: 2): Unexpected character\n"
                "Compiler Error (line: 2): syntax error, unexpected IDENTIFIER, expecting ';'\n")
    for arguments, given in (([str(program)], None), (["-"], source)):
        run = subprocess.run([str(qvseq()), *arguments], input=given, capture_output=True, timeout=120)
        assert run.returncode == 1
        assert run.stderr.decode() == expected
        assert run.stdout == b""


USAGE = "usage: qvseq [--device BRALOLI|DORVIK|BRALOQA|FENWYQA|FENWYSG] "


@pytest.mark.parametrize("options, code, listed, first_error_line", [
    # the program alone: its listing
    ([], 0, True, None),
    (["--device", "DORVIK"], 0, True, None),
    # other output asked for: the listing only beside it with --listing
    (["--tree"], 0, False, None),
    (["--tree", "--listing"], 0, True, None),
    (["--elf", "{tmp}/program.elf"], 0, False, None),
    # bad command lines name the argument, then the usage
    (["--device", "NOPE"], 2, False,
     "qvseq: --device NOPE: not a device type (BRALOLI, DORVIK, BRALOQA, FENWYQA, FENWYSG)"),
    (["--core", "x"], 2, False, "qvseq: --core x: not a number"),
    (["--optimizer", "-1"], 2, False, "qvseq: --optimizer -1: not a number"),
    (["--frob"], 2, False, "qvseq: --frob: unknown option"),
    (["{tmp}/other.seq"], 2, False, "qvseq: {tmp}/program.seq: a second program file"),
])
def test_command_lines(tmp_path, options, code, listed, first_error_line):
    options = [option.format(tmp=tmp_path) for option in options]
    run = run_qvseq(tmp_path, PLAYING, *options)
    assert run.returncode == code, run.stderr
    assert bool(listed_instructions(run.stdout)) == listed, run.stdout
    if first_error_line is None:
        assert run.stderr == ""
    else:
        first, usage = run.stderr.split("\n", 2)[:2]
        assert first == first_error_line.format(tmp=tmp_path)
        assert usage.startswith(USAGE)


@pytest.mark.parametrize("arguments, code, stream", [
    (["--help"], 0, "stdout"),
    (["-h"], 0, "stdout"),
    ([], 2, "stderr"),
    (["--device"], 2, "stderr"),
])
def test_usage(arguments, code, stream):
    run = subprocess.run([str(qvseq()), *arguments], capture_output=True, text=True, timeout=60)
    assert run.returncode == code
    text = getattr(run, stream)
    assert USAGE in text, text
    if code == 0:
        assert text.startswith(USAGE) and run.stderr == ""
        # what the two numbers in front of each listing line are
        assert 'Each listing line reads "<line> (<id>): <instruction>": <line> is the source\nline' in text
        assert "<id> the number\nthe compiler gave the entry when it made it" in text
        # what the wave cache does, where the AWG module keeps it, how large it grows, when it empties
        flat = " ".join(text.split())
        for said in ["--wave-cache reads the text wave files", "as the AWG module does in awg/waves/.cache",
                     "up to 64 M samples in all", "emptied only when its index cannot be read",
                     "Without --wave-cache nothing is cached."]:
            assert said in flat, said


def test_a_run_without_the_wave_cache_loads_no_hashing_library(tmp_path):
    # Every library the dynamic loader maps during a whole run, at the start or later (dlopen), as
    # its debugging output names them: the cache's SHA-1 is libcrypto's, loaded by the first key, so
    # a run that reads no file through the cache loads no hashing library, and one that does loads
    # libcrypto (which the project's set-up installs).
    waves = tmp_path / "waves"
    waves.mkdir()
    (waves / "pulse.csv").write_text("".join(f"{k / 64}\n" for k in range(64)))

    def loaded(name, *options):
        trace = tmp_path / name
        trace.mkdir()
        run = run_qvseq(tmp_path, 'playWave("pulse");\n', *options,
                        env=dict(os.environ, LD_DEBUG="files", LD_DEBUG_OUTPUT=str(trace / "loader")))
        assert run.returncode == 0, run.stderr
        text = "".join(path.read_text() for path in trace.iterdir())
        libraries = {os.path.basename(path) for path in re.findall(r"file=(\S+) \[", text)}
        assert "libstdc++.so.6" in libraries, text
        return [library for library in libraries if "crypto" in library or "libssl" in library]

    assert loaded("help", "--help") == []
    assert loaded("plain", "--device", "FENWYSG", "--waves", str(waves)) == []
    # A run that reads a new file through the cache keys it with libcrypto's SHA-1; a later one finds
    # the entry (with or without the key, as the file's state allows).
    cached = ("--device", "FENWYSG", "--waves", str(waves), "--wave-cache", str(tmp_path / "cache"))
    assert loaded("miss", *cached) == ["libcrypto.so.3"]
    assert loaded("hit", *cached) in ([], ["libcrypto.so.3"])
    assert [p.name for p in (tmp_path / "cache").iterdir() if p.suffix == ".wave"] == [
        "csv" + hashlib.sha1((waves / "pulse.csv").read_bytes()).hexdigest() + ".wave"]


def test_a_cache_entry_whose_bytes_changed_is_not_used(tmp_path):
    # 64 bytes of an entry's samples changed in place (its size kept): the next compilation reads
    # the file anew and makes the image the first one made, and the entry is written again.
    waves = tmp_path / "waves"
    waves.mkdir()
    (waves / "pulse.csv").write_text("".join(f"{(k % 200) / 256}\n" for k in range(4096)))
    cache = tmp_path / "cache"

    def compile_image(name):
        run = run_qvseq(tmp_path, 'playWave("pulse");\n', "--device", "FENWYSG", "--waves", str(waves),
                        "--wave-cache", str(cache), "--elf", str(tmp_path / name))
        assert run.returncode == 0, run.stderr
        with open(tmp_path / name, "rb") as f:
            return ELFFile(f).get_section_by_name(".wf_pulse").data()

    first = compile_image("first.elf")
    entry, = [p for p in cache.iterdir() if p.suffix == ".wave"]
    with open(entry, "r+b") as f:
        offset = ELFFile(f).get_section_by_name(".data")["sh_offset"]
        f.seek(offset + 1024)
        changed = bytes(b ^ 0x40 for b in f.read(64))
        f.seek(offset + 1024)
        f.write(changed)
    size = entry.stat().st_size
    assert compile_image("second.elf") == first
    assert entry.stat().st_size == size
    with open(entry, "rb") as f:
        offset = ELFFile(f).get_section_by_name(".data")["sh_offset"]
        f.seek(offset + 1024)
        assert f.read(64) != changed


@pytest.mark.parametrize("kind", ["regular file", "missing parents", "not writable"])
def test_a_wave_cache_folder_that_cannot_be_used_is_named_with_why_the_cache_is_off(tmp_path, kind):
    waves = tmp_path / "waves"
    waves.mkdir()
    (waves / "pulse.csv").write_text("".join(f"{(k % 200) / 256}\n" for k in range(64)))
    if kind == "regular file":
        cache = tmp_path / "cache"
        cache.write_text("not a folder\n")
        why = f"'{cache}' is not a folder"
    elif kind == "missing parents":
        cache = tmp_path / "nowhere" / "deeper" / "cache"
        why = f"the folder '{cache.parent}' that would hold '{cache}' does not exist"
    else:
        if os.geteuid() == 0:
            pytest.skip("file permissions do not bind root")
        cache = tmp_path / "cache"
        cache.mkdir()
        cache.chmod(0o555)
        why = f"'{cache}' cannot be written (Permission denied)"
    plain = run_qvseq(tmp_path, 'playWave("pulse");\n', "--device", "FENWYSG", "--waves", str(waves))
    run = run_qvseq(tmp_path, 'playWave("pulse");\n', "--device", "FENWYSG", "--waves", str(waves),
                    "--wave-cache", str(cache))
    assert run.returncode == 0, run.stderr
    assert run.stdout == plain.stdout
    assert f"Warning (line: 1): the wave cache is off: {why}" in run.stderr.splitlines()
    assert not (tmp_path / "nowhere").exists()
