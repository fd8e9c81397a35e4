"""Program images of programs that play waveforms and call built-in functions,
one per device type, compiled through the compile driver (qvseq --elf) and
read with readelf and pyelftools: waveform sections and their segments, the
waveform index, the channel mask, the written nodes and the trigger source and
options of the version record."""
import json
import struct
import subprocess

import pytest
from elftools.elf.constants import SH_FLAGS
from elftools.elf.elffile import ELFFile

from test_program_images import compile_image, readelf, words

PROGRAMS = {
    # a short play, a play larger than the cache (divided into parts), a locked
    # play, a node write and DIO playback
    "BRALOLI": """wave w = ones(32);
wave big = ones(100000);
setInt("sigouts/0/on", 1);
lock(w);
playWave(w);
unlock(w);
sync();
playWave(big);
playDIOWave(w, 2);
""",
    # FIFO play mode: a prefetch, a two-channel play, node writes, the phase
    # reset that needs MF, a counter wait, a DIO table entry and a zero play
    "DORVIK": """wave w = ones(32);
wave v = ramp(64, 0, 1);
var n = getUserReg(1);
prefetch(w);
playWave(1, w, 2, v);
setDouble("sigouts/1/offset", 0.5);
resetOscPhase();
waitCntTrigger(0);
setWaveDIO(3, v);
playWaveDIO();
playZero(64);
executeTableEntry(n);
""",
    "BRALOQA": """wave w = ones(32);
playWave(w);
setInt("qas/0/integration/length", 4096);
startQA(QA_INT_ALL, true, 2, 1);
var r = getTrelkData(TRELK_DATA_RAW);
var q = getQAResult();
playAuxWave(w);
""",
    # no waveform plays on the quantum analyzer's generator: zero plays only
    "FENWYQA": """setOscFreq(0, 10e6);
startQA(QA_GEN_ALL, QA_INT_ALL, true, 3, 1);
playZero(64);
var t = getTrelkData(TRELK_DATA_RAW);
waitTrelkTrigger();
""",
    "FENWYSG": """wave w = ones(64);
wave v = zeros(64);
setOscFreq(3, 1e6);
setSinePhase(45);
playWave(w, v);
assignWaveIndex(w, v, 7);
executeTableEntry(7);
playWaveDIO();
""",
}

# (register address, words) of the nodes each program writes, in order of first write.
NODES = {
    "BRALOLI": [0x1E00, 1],
    "DORVIK": [0x1BB0, 1, 0xDCAC, 1],
    "BRALOQA": [0x673C, 1],
    "FENWYQA": [0x83600, 2],
    "FENWYSG": [0x91430, 2, 0x9001C, 1],
}
TRIGGERING = {"BRALOLI": "dio", "DORVIK": "dio", "BRALOQA": "trelk", "FENWYQA": "trelk", "FENWYSG": "dio"}


def image_of(tmp_path, device):
    run, image, _ = compile_image(tmp_path, device, PROGRAMS[device], "--option", "MF", "--option", "ME")
    assert run.returncode == 0, run.stderr + run.stdout
    return image


@pytest.mark.parametrize("device", sorted(PROGRAMS))
def test_waveforms_nodes_and_version_record(tmp_path, device):
    image = image_of(tmp_path, device)
    sections = readelf("-S", "-W", str(image))
    with open(image, "rb") as f:
        elf = ELFFile(f)
        waveform_sections = [s for s in elf.iter_sections() if s.name.startswith((".wf_", ".dd_"))]
        index = json.loads(elf.get_section_by_name(".waveforms").data())
        if device == "FENWYQA":
            assert waveform_sections == [] and index == {"waveforms": ""}
        else:
            assert any(s.name.startswith(".wf_") for s in waveform_sections)
            listed = {w["name"] for w in index["waveforms"]}
            assert listed and all(int(w["length"]) > 0 for w in index["waveforms"])
            for section in waveform_sections:
                assert section.name in sections
                assert section["sh_flags"] & SH_FLAGS.SHF_ALLOC
                # every waveform section lies in a loadable, read-only segment
                owners = [seg for seg in elf.iter_segments() if seg.section_in_segment(section)]
                assert len(owners) == 1 and owners[0]["p_type"] == "PT_LOAD" and owners[0]["p_flags"] == 4
                if section["sh_type"] == "SHT_NOBITS":
                    # a placeholder of the mapped layout: memory only, nothing in the file
                    assert owners[0]["p_filesz"] == 0 and owners[0]["p_memsz"] == section["sh_size"]
                else:
                    assert section["sh_type"] == "SHT_PROGBITS"
                if section.name.startswith(".dd_"):
                    assert set(section.data()) <= {0}
                else:
                    assert section.name[4:] in listed
            for waveform in index["waveforms"]:
                wf = elf.get_section_by_name(".wf_" + waveform["name"])
                assert wf is not None and wf["sh_size"] > 0
        channels = words(elf.get_section_by_name(".channels").data())
        assert len(channels) == 2 and channels[0] != 0
        assert words(elf.get_section_by_name(".nodes").data()) == NODES[device]
        versions = json.loads(elf.get_section_by_name(".version_json").data())
        assert versions["external_triggering"] == TRIGGERING[device]
        if device == "DORVIK":
            assert versions["required_options"] == ["MF"]
        else:
            assert "required_options" not in versions
        # the keys follow the fixed ones in order
        assert list(versions)[:3] == ["compiler", "target", "bitstream"]


def test_large_play_is_divided_on_braloli(tmp_path):
    image = image_of(tmp_path, "BRALOLI")
    with open(image, "rb") as f:
        elf = ELFFile(f)
        listing = elf.get_section_by_name(".asm").data().decode()
        big = [w for w in json.loads(elf.get_section_by_name(".waveforms").data())["waveforms"]
               if w["length"] == "100000"]
        assert len(big) == 1
        # The 100000 samples do not fit the 128 KiB cache: a loop plays them in parts.
        assert "play1:" in listing and "brgz" in listing
        segment = [seg for seg in elf.iter_segments()
                   if seg.section_in_segment(elf.get_section_by_name(".wf_" + big[0]["name"]))][0]
        assert segment["p_filesz"] == 200000


def test_program_without_trigger_selection_or_options(tmp_path):
    run, image, _ = compile_image(tmp_path, "DORVIK", "wave w = ones(32);\nplayWave(w);\n")
    assert run.returncode == 0, run.stderr + run.stdout
    with open(image, "rb") as f:
        versions = json.loads(ELFFile(f).get_section_by_name(".version_json").data())
    assert set(versions) == {"compiler", "target", "bitstream"}


def test_grouped_dorvik_core_without_waves_still_plays(tmp_path):
    source = "wave w = ones(64);\nplayWave(3, w);\nsetUserReg(1, 2);\n"
    images = []
    for core in ("0", "1"):
        run, image, _ = compile_image(tmp_path, "DORVIK", source, "--cores", "2", "--core", core)
        assert run.returncode == 0, run.stderr + run.stdout
        renamed = image.with_name(f"core{core}.elf")
        image.rename(renamed)
        images.append(renamed)
    with open(images[0], "rb") as f:
        elf = ELFFile(f)
        assert not [s for s in elf.iter_sections() if s.name.startswith(".wf_")]
        listing = elf.get_section_by_name(".asm").data().decode()
        assert "st R0, 110" in listing  # the user-register write synchronises the group
    with open(images[1], "rb") as f:
        elf = ELFFile(f)
        assert [s for s in elf.iter_sections() if s.name.startswith(".wf_")]
    # readelf agrees on the waveform segment of core 1's image
    assert "LOAD" in readelf("-l", "-W", str(images[1]))


def test_refused_built_in_writes_no_image(tmp_path):
    run, image, _ = compile_image(tmp_path, "FENWYQA", "wave w = ones(32);\nplayWave(w);\n")
    assert run.returncode == 1
    assert "function 'playWave' not supported on FENWYQA devices" in run.stderr
    assert not image.exists()
