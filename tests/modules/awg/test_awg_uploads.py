"""The AWG module "awgModule" from Python against the simulated data server: compiling every core of
a device or of a synchronisation group and uploading the images, and the failures of an upload
(interrupt, stalled device, image too big, bitstream revision), of a group and of an image's file."""
import json
import os
import struct
import subprocess
import sys
import time

import pytest

from awg_session import (BRALO_REVISION, GENERIC, PROGRAM, awg, compile_and_upload, crc16, image, serve,
                         server_words, upload_failure)
from file_limits import file_size_limit
from waiting import wait_until


def test_every_core_of_a_grouped_device_is_compiled_and_loaded():
    with awg("--device-type", "dev8=DORVIK8", devices="dev8", device="dev8") as (sim, module, directory):
        sim.control(cmd="set", path="/dev8/system/awg/channelgrouping", value=2)
        module.set("index", 0)
        lines = compile_and_upload(module)
        assert lines == (["Compilation started", "Detected 1 devices with a total of 4 AWG cores."] +
                         [l for n in range(1, 5) for l in ("Compiling source string for core %d of 4" % n,
                                                           "Compilation successful")] +
                         [l for n in range(4) for l in ("Uploading ELF file to device dev8, core %d" % n,
                                                        "File successfully uploaded")])
        assert (module.getInt("compiler/status"), module.getInt("elf/status")) == (0, 0)
        assert module.getDouble("progress") == 1.0
        assert module.getString("elf/file") == "awg_default.elf"
        for core in range(4):
            data = image(directory, "dev8_%d_awg_default.elf" % core)
            assert server_words(sim, "/dev8/awgs/%d/elf/data" % core) == data
        assert module.getInt("elf/checksum") == crc16(data)
        # The image is an ELF file another reader accepts, with the section the upload checks.
        sections = subprocess.run(["readelf", "-S", os.path.join(directory, "awg", "elf", "dev8_3_awg_default.elf")],
                                  capture_output=True, text=True, check=True).stdout
        assert ".version_bin" in sections
        # The server reassembled the image from the blocks the client sent.
        chunks = [r for r in sim.requests(name="vectorChunk") if r["path"].lower() == "/dev8/awgs/3/elf/data"]
        assert sum(r["count"] for r in chunks) * 4 == len(data)


@pytest.mark.parametrize("devtype,sequencertype,data_path", [
    ("BRALOLI", 0, "/dev1/awgs/0/elf/data"),
    ("BRALOQA", 0, "/dev1/awgs/0/elf/data"),
    ("FENWYQA2", 0, "/dev1/qachannels/0/generator/elf/data"),
    ("FENWYSG4", 0, "/dev1/sgchannels/0/awg/elf/data"),
    ("FENWYQC", 1, "/dev1/qachannels/0/generator/elf/data"),
    ("FENWYQC", 2, "/dev1/sgchannels/0/awg/elf/data"),
])
def test_each_family_loads_its_image_into_its_own_node(devtype, sequencertype, data_path):
    with awg("--device-type", "dev1=" + devtype, sequencertype=sequencertype) as (sim, module, directory):
        lines = compile_and_upload(module, GENERIC)
        assert lines[-2:] == ["Uploading ELF file to device dev1", "File successfully uploaded"], lines
        assert server_words(sim, data_path) == image(directory, "dev1_0_awg_default.elf")


def test_an_upload_request_without_a_file_name_fails_with_its_reason():
    with awg() as (sim, module, directory):
        assert serve(module, "elf/upload", 1) == ["Elf upload failed. ELF file name missing."]
        assert module.getInt("elf/status") == 1



def stall(sim, module, directory):
    sim.control(cmd="knob", name="elf_progress_step", value=0)


def too_big(sim, module, directory):
    path = os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf")
    os.truncate(path, 0x10000000 + 4)     # sparse: the disk holds the image alone


def old_bitstream(sim, module, directory):
    sim.control(cmd="set", path="/dev1/system/fpgarevision", value=BRALO_REVISION - 1)


def test_an_upload_that_stalls_ends_after_five_seconds():
    with awg() as (sim, module, directory):
        started = time.monotonic()
        lines = upload_failure(module, sim, directory, stall)
        assert lines == ["Uploading ELF file to device dev1",
                         "Elf upload failed. Timeout during ELF file download to device."]
        assert time.monotonic() - started > 5.0
        assert module.getInt("elf/status") == 1 and module.getInt("elf/checksum") == 0


def test_a_setting_interrupts_the_wait_for_the_device():
    with awg() as (sim, module, directory):
        module.set("compiler/upload", 0)
        compile_and_upload(module)
        stall(sim, module, directory)
        module.set("elf/upload", 1)
        wait_until(lambda: "Uploading ELF file to device dev1" in module.getString("compiler/statusstring"),
                   "the upload starts")
        module.set("mds/group", 1)  # any writable setting
        wait_until(lambda: module.getInt("elf/upload") == 0, "the upload ends")
        assert module.getInt("elf/status") == 1
        assert module.getString("compiler/statusstring").split("\n")[-1] == "Elf upload interrupted."
        assert module.getInt("mds/group") == 1   # the setting is applied afterwards


def test_a_new_program_set_while_the_upload_stalls_for_good_fails_with_its_reason():
    with awg() as (sim, module, directory):
        # The server takes the first block of the image and then neither reads nor answers any more.
        module.set("compiler/upload", 1)
        sim.control(cmd="fault", on="request", type=31, action="stall")
        module.set("compiler/sourcestring", PROGRAM)
        wait_until(lambda: sim.requests(name="vectorChunk"), "the upload starts")
        lines = serve(module, "compiler/sourcestring", GENERIC, timeout=90)
        # The device's options cannot be read in time: the status says so before the compilation's end.
        assert lines == ["Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                         "QVAPITimeoutException with status code: 32781. Command timed out.", "Compilation failed"]
        assert module.getInt("compiler/status") == 1


@pytest.mark.parametrize("faults, failure", [
    ([{"chunk": "first", "action": "twice"}, {"chunk": "last", "action": "error", "status": 0x900E}],
     "QVAPIServerException with status code: 36878. Vector transfer error: data have different length than "
     "expected."),
    ([{"chunk": "first", "action": "twice"}],
     "QVAPICommandException with status code: 32782 - Command failed internally. Extended information: The data "
     "server acknowledged %d chunks of the upload of '/dev1/awgs/0/elf/data', which sent %d."),
], ids=["first acknowledged twice, last refused", "first acknowledged twice"])
def test_an_image_whose_chunks_are_not_each_acknowledged_once_fails_its_upload(faults, failure):
    def lie(sim, module, directory):
        for rule in faults:
            sim.control(cmd="fault", on="request", type=31, **rule)

    with awg() as (sim, module, directory):
        lines = upload_failure(module, sim, directory, lie)
        chunks = len(sim.requests(name="vectorChunk"))
        assert chunks > 1
        if "%d" in failure:
            failure = failure % (chunks + 1, chunks)
        assert lines == ["Uploading ELF file to device dev1", "Elf upload failed. " + failure]
        assert module.getInt("elf/status") == 1 and module.getInt("elf/checksum") == 0
        assert all(rule["count"] == 0 for rule in sim.control(cmd="faults")["rules"])


def test_an_image_too_big_for_the_device_is_not_sent():
    with awg() as (sim, module, directory):
        lines = upload_failure(module, sim, directory, too_big)
        assert lines == ["Uploading ELF file to device dev1", "Error: ELF file too big for device memory."]
        assert module.getInt("elf/status") == 1
        assert not [r for r in sim.requests(name="vectorChunk")]


def long_revision(sim, module, directory):
    """The image grown to 2 GiB as a hole, its ".version_bin" section claiming nearly all of it."""
    path = os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf")
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        shoff, = struct.unpack_from("<I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
        names = shoff + shstrndx * shentsize
        strtab, = struct.unpack_from("<I", data, names + 16)
        for n in range(shnum):
            header = shoff + n * shentsize
            name, = struct.unpack_from("<I", data, header)
            if data[strtab + name:].startswith(b".version_bin\0"):
                offset, = struct.unpack_from("<I", data, header + 16)
                f.seek(header + 20)
                f.write(struct.pack("<I", (1 << 31) - offset))
                break
        else:
            raise AssertionError("no .version_bin section")
    os.truncate(path, 1 << 31)


def test_an_image_too_big_for_the_device_is_refused_before_its_revision_is_read():
    # In a process of its own, whose peak memory is its own: the section is never read.
    script = ("import json, resource, sys; sys.path[:0] = %r\n"
              "from awg_session import awg, upload_failure\n"
              "from test_awg_uploads import long_revision\n"
              "with awg() as (sim, module, directory):\n"
              "    lines = upload_failure(module, sim, directory, long_revision)\n"
              "print(json.dumps([lines, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss]))\n" % sys.path)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines, peak_kib = json.loads(run.stdout.splitlines()[-1])
    assert lines == ["Uploading ELF file to device dev1", "Error: ELF file too big for device memory."]
    assert peak_kib < 1 << 20, "the process took %d MiB" % (peak_kib >> 10)


def many_sections(sim, module, directory):
    """The image replaced by one within the device's size (240 MiB, a hole but for its ends) whose
    section table holds 6.29 million sections, counted in its null section; none is ".version_bin"."""
    path = os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf")
    sections, table = 6290000, 64
    size = table + sections * 40 + 64
    names = b"\0.shstrtab\0" + b"\0" * 4
    header = b"\x7fELF\x01\x01\x01" + b"\0" * 9 + struct.pack(
        "<HHIIIIIHHHHHH", 2, 0, 1, 0, 0, table, 0, 52, 0, 0, 40, 0, 0xFFFF)
    null = struct.pack("<10I", 0, 0, 0, 0, 0, sections, 1, 0, 0, 0)
    strtab = struct.pack("<10I", 1, 3, 0, 0, size - len(names), len(names), 0, 0, 1, 0)
    with open(path, "wb") as f:
        f.write(header)
        f.seek(table)
        f.write(null + strtab)
        f.seek(size - len(names))
        f.write(names)


def test_an_image_that_claims_millions_of_sections_is_looked_through_in_pieces():
    # In a process of its own, whose peak memory is its own: the table is read a piece at a time
    # (its 6.29 million sections read whole take gigabytes).
    script = ("import json, resource, sys; sys.path[:0] = %r\n"
              "from awg_session import awg, upload_failure\n"
              "from test_awg_uploads import many_sections\n"
              "with awg() as (sim, module, directory):\n"
              "    lines = upload_failure(module, sim, directory, many_sections)\n"
              "    sent = sim.requests(name='vectorChunk')\n"
              "print(json.dumps([lines, len(sent), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss]))\n"
              % sys.path)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines, sent, peak_kib = json.loads(run.stdout.splitlines()[-1])
    assert len(lines) == 1 and lines[0].startswith("Elf upload failed. Cannot upload ELF file "), lines
    assert lines[0].endswith(": ELF Exception: section '.version_bin' not found."), lines
    assert sent == 0
    assert peak_kib < 1 << 20, "the process took %d MiB" % (peak_kib >> 10)


def test_an_image_for_a_newer_bitstream_is_refused():
    with awg() as (sim, module, directory):
        lines = upload_failure(module, sim, directory, old_bitstream)
        path = os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf")
        text = ("Cannot upload ELF file %s compiled for min. bitstream revision %d to device with bitstream "
                "revision %d" % (path, BRALO_REVISION, BRALO_REVISION - 1))
        assert lines == [text, "Elf upload failed. " + text]
        assert module.getInt("elf/status") == 1
        # The same revision passes.
        sim.control(cmd="set", path="/dev1/system/fpgarevision", value=BRALO_REVISION)
        assert serve(module, "elf/upload", 1)[-1] == "File successfully uploaded"
        assert module.getInt("elf/status") == 0


def qvseq_image(path, device_type):
    """Writes the image qvseq compiles of the generic program for a device type to path."""
    build = os.environ.get("VEXAL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "build"))
    program = path + ".seq"
    with open(program, "w") as f:
        f.write(GENERIC)
    subprocess.run([os.path.join(build, "tools", "qvseq", "qvseq"), "--device", device_type, "--elf", path, program],
                   check=True, capture_output=True, timeout=120)
    os.remove(program)


def upload_of(module, sim, directory, device, prepare):
    """Compiles the generic program without upload, prepares the device's image, asks for an upload;
    the status lines after it, and the path of the image."""
    module.set("compiler/upload", 0)
    assert compile_and_upload(module, GENERIC)[-1] == "Compilation successful"
    path = os.path.join(directory, "awg", "elf", "%s_0_awg_default.elf" % device)
    prepare(path)
    return serve(module, "elf/upload", 1, timeout=60), path


@pytest.mark.parametrize("image_type, device_type, image_names, device_name", [
    ("BRALOLI", "DORVIK8", 'BRALOLI or BRALOQA (target tag "holn")', 'DORVIK (target tag "istv")'),
    ("BRALOQA", "DORVIK8", 'BRALOLI or BRALOQA (target tag "holn")', 'DORVIK (target tag "istv")'),
    ("FENWYSG", "DORVIK8", 'FENWYSG (target tag "jorn")', 'DORVIK (target tag "istv")'),
    ("DORVIK", "BRALOLI", 'DORVIK (target tag "istv")', 'BRALOLI (target tag "holn")'),
    ("FENWYQA", "FENWYSG4", 'FENWYQA (target tag "jorn")', 'FENWYSG (target tag "jorn")'),
])
def test_an_image_compiled_for_another_device_type_is_refused_by_name(image_type, device_type, image_names,
                                                                      device_name):
    # qvseq's images (BRALOLI unless told otherwise) in the place of the module's own.
    with awg("--device-type", "dev1=" + device_type) as (sim, module, directory):
        lines, path = upload_of(module, sim, directory, "dev1", lambda p: qvseq_image(p, image_type))
        assert lines == ["Elf upload failed. Cannot upload ELF file %s compiled for %s to device dev1, a %s."
                         % (path, image_names, device_name)]
        assert module.getInt("elf/status") == 1
        assert not sim.requests(name="vectorChunk")
        # The device's own type goes.
        qvseq_image(path, {"DORVIK8": "DORVIK", "FENWYSG4": "FENWYSG"}.get(device_type, device_type))
        assert serve(module, "elf/upload", 1)[-1] == "File successfully uploaded"


def sections_of(data):
    """The section headers of a 32-bit little-endian image: (offset of the header, name, fields)."""
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    strtab, = struct.unpack_from("<I", data, shoff + shstrndx * shentsize + 16)
    for n in range(shnum):
        header = shoff + n * shentsize
        fields = struct.unpack_from("<10I", data, header)
        name = data[strtab + fields[0]:data.index(b"\0", strtab + fields[0])].decode()
        yield header, name, fields


def edited_version_section(edit):
    """Prepares an image whose ".version_bin" section header and bytes edit changes in place."""
    def prepare(path):
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            named = {name: (header, fields) for header, name, fields in sections_of(data)}
            edit(data, named)
            f.seek(0)
            f.write(data)
    return prepare


def set_word(data, offset, value):
    struct.pack_into("<I", data, offset, value)


VERSION = ".version_bin"
# What each edit does to the image's version section, the reason the upload gives, and the number of
# sections of that name another reader (readelf) then sees.
VERSION_CASES = [
    ("12 bytes", lambda d, s: set_word(d, s[VERSION][0] + 20, 12),
     ": its section .version_bin holds 12 bytes, not the 16 of four words.", 1),
    ("20 bytes", lambda d, s: set_word(d, s[VERSION][0] + 20, 20),
     ": its section .version_bin holds 20 bytes, not the 16 of four words.", 1),
    ("no bits", lambda d, s: set_word(d, s[VERSION][0] + 4, 8),
     ": its section .version_bin is of type NOBITS and holds no words.", 1),
    ("fourth word", lambda d, s: set_word(d, s[VERSION][1][4] + 12, 1),
     ": the fourth word of its section .version_bin is 1, not 0.", 1),
    ("revision 999999", lambda d, s: set_word(d, s[VERSION][1][4] + 8, 999999),
     ': it claims bitstream revision 999999, which its compiler writes for no device type of its target tag "holn" '
     "(BRALOLI or BRALOQA).", 1),
    ("tag of no type", lambda d, s: d.__setitem__(slice(s[VERSION][1][4] + 4, s[VERSION][1][4] + 8), b"holx"),
     ': its target tag "holx" names no device type.', 1),
    ("beyond the end", lambda d, s: set_word(d, s[VERSION][0] + 16, 0x7FFFFFF0),
     ": its section .version_bin lies beyond the end of the file.", 1),
    ("two sections", lambda d, s: set_word(d, s[".c"][0], s[VERSION][1][0]),
     ": ELF Exception: '%s' holds more than one section named '.version_bin'.", 2),
    ("none", lambda d, s: set_word(d, s[VERSION][0], s[".c"][1][0]),
     ": ELF Exception: section '.version_bin' not found.", 0),
]


@pytest.mark.parametrize("edit, reason, sections", [case[1:] for case in VERSION_CASES],
                         ids=[case[0] for case in VERSION_CASES])
def test_an_image_whose_version_section_is_not_as_compiled_is_refused_with_its_reason(edit, reason, sections):
    with awg() as (sim, module, directory):
        lines, path = upload_of(module, sim, directory, "dev1", edited_version_section(edit))
        assert lines == ["Elf upload failed. Cannot upload ELF file " + path + reason.replace("%s", path)]
        assert module.getInt("elf/status") == 1
        assert not sim.requests(name="vectorChunk")
        listed = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True).stdout
        assert listed.count(" .version_bin ") == sections, listed


def group(sim, status, devices="dev8,dev9"):
    sim.control(cmd="set", path="/dev8/system/awg/channelgrouping", value=-1)
    sim.control(cmd="set", path="/qv/mds/groups/1/devices", value=devices)
    sim.control(cmd="set", path="/qv/mds/groups/1/status", value=status)


def test_a_synchronised_group_compiles_and_loads_every_core_of_its_devices():
    with awg("--device-type", "dev8=DORVIK8", "--device-type", "dev9=DORVIK4", devices="dev8,dev9", device="dev8",
             mds__group=1) as (sim, module, directory):
        group(sim, 2)
        lines = compile_and_upload(module)
        assert lines[1] == "Detected 2 devices with a total of 6 AWG cores."
        assert module.getInt("elf/status") == 0, lines
        cores = [("dev8", n) for n in range(4)] + [("dev9", n) for n in range(2)]
        assert [l for l in lines if l.startswith("Uploading")] == [
            "Uploading ELF file to device %s, core %d" % core for core in cores]
        for device, n in cores:
            assert server_words(sim, "/%s/awgs/%d/elf/data" % (device, n)) == image(
                directory, "%s_%d_awg_default.elf" % (device, n))
        # Compiling applies the group: every member follows it.
        assert sim.control(cmd="get", path="/dev9/system/awg/channelgrouping")["value"] == -1


@pytest.mark.parametrize("status,devices,message", [
    (1, "dev8,dev9", "MDS devices not synchronized."),
    (2, "dev8", "Not enough synchronized devices found."),
    (2, "", "No synchronized devices found."),
    (2, "dev8,../dev9", "Invalid device id '../dev9' in synchronized device list."),
])
def test_a_group_that_cannot_play_fails_the_compilation_and_the_upload(status, devices, message):
    with awg("--device-type", "dev8=DORVIK8", "--device-type", "dev9=DORVIK8", devices="dev8,dev9", device="dev8",
             elf__file="prog.elf", mds__group=1) as (sim, module, directory):
        group(sim, status, devices)
        # The compilation names why it cannot compile for the group.
        assert compile_and_upload(module) == ["Compilation started", message, "Compilation failed"]
        assert (module.getInt("compiler/status"), module.getInt("elf/status")) == (1, -1)
        text = "\n".join(serve(module, "elf/upload", 1))
        assert module.getInt("elf/status") == 1
        # Without applying the group, a group that cannot play only finds no cores; a bad id is an error.
        assert text == ("Elf upload failed. " + message if "Invalid" in message else "")


def test_start_and_upload_in_one_step_compile_then_upload():
    with awg(execute=False, compiler__upload=0, compiler__sourcefile="prog.seq") as (sim, module, directory):
        assert module.getString("directory") == directory   # applied: the tree below it is made
        with open(os.path.join(directory, "awg", "src", "prog.seq"), "w") as f:
            f.write(PROGRAM)
        module.set("compiler/start", 1)
        module.set("elf/upload", 1)
        module.execute()
        wait_until(lambda: module.getInt("compiler/start") == 0 and module.getInt("elf/upload") == 0, "served")
        lines = module.getString("compiler/statusstring").split("\n")
        assert lines == ["Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                         "Compiling file " + os.path.join(directory, "awg", "src", "prog.seq"),
                         "Compilation successful", "Uploading ELF file to device dev1", "File successfully uploaded"]
        assert module.getString("elf/file") == "prog.elf"
        assert module.getInt("compiler/start") == 0 and module.getInt("elf/upload") == 0
        assert server_words(sim, "/dev1/awgs/0/elf/data") == image(directory, "dev1_0_prog.elf")


def test_a_failed_compilation_leaves_no_image_that_could_pass_for_it():
    with awg() as (sim, module, directory):
        compile_and_upload(module)
        assert os.path.exists(os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf"))
        lines = compile_and_upload(module, "playWave(;\n")
        assert lines[-1] == "Compilation failed" and module.getInt("compiler/status") == 1
        path = os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf")
        assert not os.path.exists(path)
        assert serve(module, "elf/upload", 1) == [
            "Elf upload failed. Cannot open ELF file '%s' (No such file or directory)." % path]
        assert module.getInt("elf/status") == 1


def test_an_image_write_that_fails_half_way_says_why_and_leaves_no_file():
    with awg(compiler__upload=0) as (sim, module, directory):
        folder = os.path.join(directory, "awg", "elf")
        assert compile_and_upload(module)[-1] == "Compilation successful"
        # An image of about 200 kB (the source it keeps), stopped at 64 kB by the file-size limit as by a
        # full disk.
        with file_size_limit(64 << 10):
            lines = compile_and_upload(module, "// " + "x" * 200000 + "\n" + PROGRAM)
        assert lines[-2:] == ["Could not write to file '%s': invalid path or filename (File too large)"
                              % os.path.join(folder, "dev1_0_awg_default.elf"), "Compilation failed"]
        assert module.getInt("compiler/status") == 1
        # Neither the earlier image, which could pass for this one, nor a part of this one is left.
        assert os.listdir(folder) == []

