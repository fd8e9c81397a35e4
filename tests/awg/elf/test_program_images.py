"""Program images written by the compile driver (through qvseq --elf), read with
readelf and pyelftools: header, section order, segments, metadata sections and
the program words that the formats fix."""
import json
import os
import struct
import subprocess
import zlib
from pathlib import Path

import pytest
from elftools.elf.elffile import ELFFile

DEVICES = ["BRALOLI", "DORVIK", "BRALOQA", "FENWYQA", "FENWYSG"]
HOLLEN = {"BRALOLI", "BRALOQA"}
TARGET = {"BRALOLI": "hollen", "BRALOQA": "hollen", "DORVIK": "istrov", "FENWYQA": "jorvan", "FENWYSG": "jorvan"}
TAG = {"hollen": b"holn", "istrov": b"istv", "jorvan": b"jorn"}
BITSTREAM = {"BRALOLI": 38322, "BRALOQA": 38322, "DORVIK": 68100, "FENWYQA": 68098, "FENWYSG": 67897}
TEXT_ADDRESS = {"BRALOLI": 0xD0001000, "BRALOQA": 0xD0001000, "DORVIK": 0x80000000, "FENWYQA": 0, "FENWYSG": 0}
FIXED_SECTIONS = [".text", ".filename", ".c", ".asm", ".linenr", ".nodes", ".channels", ".timing",
                  ".waveforms", ".arguments", ".version_json", ".version_bin"]

# A program without instructions of its own, and one with loops, branches and
# registers (no built-in functions).
EMPTY_FRAME = "const c = 1;\n"
CONTROL_FLOW = """var a = 0;
var i;
for (i = 0; i < 10; i++) {
  a = a + i;
}
if (a > 3) {
  a = 1;
} else {
  a = 2;
}
while (a < 100) {
  a = a + 7;
}
"""


def qvseq():
    build = Path(os.environ.get("VEXAL_BUILD_DIR", Path(__file__).resolve().parents[3] / "build"))
    tool = build / "tools" / "qvseq" / "qvseq"
    assert tool.exists(), f"qvseq is not built: {tool}"
    return tool


def compile_image(tmp_path, device, source, *options):
    program = tmp_path / f"program_{device}.seq"
    program.write_text(source)
    image = tmp_path / f"program_{device}.elf"
    run = subprocess.run([str(qvseq()), "--elf", str(image), "--device", device, *options, str(program)],
                         capture_output=True, text=True, timeout=120)
    return run, image, program


def words(data):
    return list(struct.unpack(f"<{len(data) // 4}I", data[: len(data) // 4 * 4]))


def readelf(*args):
    return subprocess.run(["readelf", *args], capture_output=True, text=True, check=True).stdout


@pytest.mark.parametrize("device", DEVICES)
@pytest.mark.parametrize("source", [EMPTY_FRAME, CONTROL_FLOW], ids=["frame", "control-flow"])
def test_image_layout(tmp_path, device, source):
    run, image, program = compile_image(tmp_path, device, source)
    assert run.returncode == 0, run.stderr + run.stdout
    header = readelf("-h", "-W", str(image))
    assert "ELF32" in header and "little endian" in header
    assert "EXEC (Executable file)" in header and "Machine:                           None" in header
    with open(image, "rb") as f:
        elf = ELFFile(f)
        assert elf.elfclass == 32 and elf.little_endian
        assert elf.header.e_type == "ET_EXEC" and elf.header.e_machine == "EM_NONE"
        names = [s.name for s in elf.iter_sections()]
        assert names[:2] == ["", ".shstrtab"]
        assert names[2:] == FIXED_SECTIONS  # no waveforms, no sample-rate request
        text = elf.get_section_by_name(".text")
        assert text["sh_addr"] == TEXT_ADDRESS[device] == elf.header.e_entry
        assert text["sh_flags"] == 0x6 and text["sh_addralign"] == 64
        for name in FIXED_SECTIONS[1:]:
            section = elf.get_section_by_name(name)
            assert section["sh_type"] == "SHT_PROGBITS" and section["sh_flags"] == 0
            assert section["sh_addralign"] == 4 and section["sh_addr"] == 0
        segments = list(elf.iter_segments())
        assert len(segments) == 1
        program_segment = segments[-1]
        assert program_segment["p_type"] == "PT_LOAD" and program_segment["p_flags"] == 5
        assert program_segment["p_vaddr"] == TEXT_ADDRESS[device] and program_segment["p_align"] == 64
        assert program_segment.section_in_segment(text)

        program_words = words(text.data())
        assert program_words[-1] == 0  # "end"
        prologue = [0xF6000044, 0xF6000045] if device in HOLLEN else []
        assert program_words[: len(prologue) + 1] == prologue + [0xF24FFFC0]
        if source == EMPTY_FRAME:
            assert program_words == prologue + [0xF24FFFC0, 0xF1000000, 0x40000000, 0x00000000]
        line_numbers = words(elf.get_section_by_name(".linenr").data())
        assert len(line_numbers) == 4 * len(program_words)
        assert line_numbers[0:2] == [0, 0] and line_numbers[4:6] == [1, 1]

        assert elf.get_section_by_name(".filename").data() == image.name.encode()
        assert elf.get_section_by_name(".c").data().decode() == source
        assert elf.get_section_by_name(".nodes").data() == b""
        assert words(elf.get_section_by_name(".channels").data()) == [0, 0]
        assert elf.get_section_by_name(".timing").data() == b""
        assert json.loads(elf.get_section_by_name(".waveforms").data()) == {"waveforms": ""}
        arguments = json.loads(elf.get_section_by_name(".arguments").data())
        assert arguments == {"destination": str(image), "source": str(program), "waves": ""}
        versions = json.loads(elf.get_section_by_name(".version_json").data())
        assert versions == {"compiler": "369256401", "target": TARGET[device], "bitstream": str(BITSTREAM[device])}
        version_bin = elf.get_section_by_name(".version_bin").data()
        assert struct.unpack("<I", version_bin[:4])[0] == 0x160267D1
        assert version_bin[4:8] == TAG[TARGET[device]]
        assert struct.unpack("<II", version_bin[8:]) == (BITSTREAM[device], 0)
    listing = readelf("-S", "-l", "-W", str(image))
    assert "LOAD" in listing and ".text" in listing


def test_compressed_sections_and_timing(tmp_path):
    run, image, program = compile_image(tmp_path, "FENWYQA", CONTROL_FLOW, "--compress", "--timing")
    assert run.returncode == 0, run.stderr + run.stdout
    with open(image, "rb") as f:
        elf = ELFFile(f)
        assert zlib.decompress(elf.get_section_by_name(".c").data()).decode() == CONTROL_FLOW
        listing = zlib.decompress(elf.get_section_by_name(".asm").data()).decode()
        assert "cwvf 5242816" in listing
        timing = json.loads(elf.get_section_by_name(".timing").data())
        assert timing["elements"] and timing["links"]
        assert {e["type"] for e in timing["elements"]} >= {"start", "end"}


def test_waveform_directory_is_listed_in_the_arguments(tmp_path):
    waves = tmp_path / "waves"
    waves.mkdir()
    (waves / "w.csv").write_text("0.5\n0.25\n")
    run, image, _ = compile_image(tmp_path, "DORVIK", EMPTY_FRAME, "--waves", str(waves))
    assert run.returncode == 0, run.stderr + run.stdout
    with open(image, "rb") as f:
        arguments = json.loads(ELFFile(f).get_section_by_name(".arguments").data())
    assert arguments["waves"] == [str(waves)]


def test_program_without_statements_writes_no_stale_image(tmp_path):
    image = tmp_path / "program_FENWYSG.elf"
    image.write_bytes(b"an image of an earlier compilation")
    run, image, _ = compile_image(tmp_path, "FENWYSG", "// only a comment\n")
    assert run.returncode != 0
    assert "no program to write" in run.stderr
    assert not image.exists()


def test_messages_are_printed(tmp_path):
    run, image, _ = compile_image(tmp_path, "BRALOLI", "var a;\n+b;\n")
    assert run.returncode == 1
    assert "Compiler Error (line: 2): tried to access unknown variable 'b'" in run.stderr
    assert not image.exists()
