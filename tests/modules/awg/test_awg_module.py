"""The AWG module "awgModule" from Python against the simulated data server: its source files and
wave files, the limits of a compilation, the status text and codes, the enable node of a core and of a
group, and the requests that end a compilation under way."""
import contextlib
import gc
import os
import tempfile

import pytest

from awg_session import GENERIC, PROGRAM, awg, compile_and_upload, serve, upload_failure
from waiting import let_steps_pass, sent_everything, wait_until


def larger_than_a_source_may_be(path):
    with open(path, "wb") as f:
        f.truncate((64 << 20) + 1)   # sparse: it takes no room on the disk


@pytest.mark.parametrize("make, reason", [
    (os.mkfifo, "is not a regular file"),
    (os.mkdir, "is not a regular file"),
    (larger_than_a_source_may_be, "is larger than 64 MiB, the most a program's source file may have"),
])
def test_a_source_file_is_read_only_when_it_is_a_regular_file_of_bounded_size(make, reason):
    with awg(compiler__sourcefile="prog.seq") as (sim, module, directory):
        path = os.path.join(directory, "awg", "src", "prog.seq")
        make(path)
        try:
            lines = serve(module, "compiler/start", 1)
        finally:
            release(path)
        assert lines[2:] == ["Compiling file " + path, "Input file '%s' %s" % (path, reason), "Compilation failed"]
        assert module.getInt("compiler/status") == 1


@pytest.mark.parametrize("make", [os.mkfifo, os.mkdir])
def test_an_image_that_is_not_a_regular_file_is_refused_at_once(make):
    with awg() as (sim, module, directory):
        def replace_image(sim, module, directory):
            path = os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf")
            os.remove(path)
            make(path)
        try:
            lines = upload_failure(module, sim, directory, replace_image)
        finally:
            release(os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf"))
        assert lines == ["Elf upload failed. Cannot open ELF file '%s' (not a regular file)."
                         % os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf")]
        assert module.getInt("elf/status") == 1
        assert not sim.requests(name="vectorChunk")


@pytest.mark.parametrize("as_list", [False, True])
def test_a_zero_byte_in_the_source_string_is_a_compiler_error_at_its_line(as_list):
    # the text after the byte is compiled too, and it is no program: nothing is written or loaded
    text = "var a = 1;\0playWave(no_such_wave); not a program"
    with awg() as (sim, module, directory):
        if as_list:
            module.set([["compiler/sourcestring", text]])
            wait_until(lambda: module.getString("compiler/sourcestring") == "", "the request is served", 30.0)
            lines = module.getString("compiler/statusstring").split("\n")
        else:
            lines = compile_and_upload(module, text)
        assert lines[2:] == ["Compiling source string", "Compiler Error (line: 1): Unexpected character",
                             "Compiler Error (line: 1): syntax error, unexpected IDENTIFIER, expecting ';'", "",
                             "Compilation failed"]
        assert (module.getInt("compiler/status"), module.getInt("elf/status")) == (1, -1)
        assert not os.path.exists(os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf"))
        assert not sim.requests(name="vectorChunk")


def test_nested_compile_time_loops_end_at_the_unroll_limit():
    # each loop is within the limit of 131072, the 160,400 bodies of the nest are not (a register
    # operation is not surely an instruction of the program: the device's instruction limit waits)
    program = ("var x = 0;\ncvar i; cvar j;\n"
               "for (i = 0; i < 400; i++) for (j = 0; j < 400; j++) x = x + 1;\n")
    with awg() as (sim, module, directory):
        lines = compile_and_upload(module, program)
        assert lines[2:] == ["Compiling source string",
                             "Compiler Error (line: 3): too many iterations to unroll this loop, use a const variable "
                             "for infinite loop or a var variable for this many iterations", "", "Compilation failed"]
        assert module.getInt("compiler/status") == 1
        assert not sim.requests(name="vectorChunk")


def waves_folder(directory):
    """The module's waves folder, holding "ok.csv", which the programs below play."""
    waves = os.path.join(directory, "awg", "waves")
    os.makedirs(waves, exist_ok=True)
    with open(os.path.join(waves, "ok.csv"), "w") as f:
        f.write("0.5\n" * 64)
    return waves


def release(pipe):
    """Lets a reader waiting in the pipe go on, so that a module that waits in it can be cleared."""
    with contextlib.suppress(OSError):
        os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))


def unused_huge_wave(module, waves):
    with open(os.path.join(waves, "huge.wave"), "wb") as f:
        f.truncate(10 << 30)   # sparse: it takes no room on the disk
    return ["Compilation successful"]


def link_loop(module, waves):
    os.symlink("loop.csv", os.path.join(waves, "loop.csv"))
    # the entry that cannot be looked at is named in the status, and the rest of the folder is read
    return ["Warning: no such file or directory: '%s'" % os.path.join(waves, "loop.csv"), ""]


def named_pipe(module, waves):
    os.mkfifo(os.path.join(waves, "pipe.wave"))
    module.set("compiler/waveforms", "pipe.wave;")   # the pipe, then the whole folder
    return ["Compilation successful"]


@pytest.mark.parametrize("add", [unused_huge_wave, link_loop, named_pipe])
def test_wave_files_the_program_does_not_use_cost_nothing(add):
    with awg() as (sim, module, directory):
        waves = waves_folder(directory)
        told = add(module, waves)
        try:
            lines = compile_and_upload(module, 'playWave(1, "ok");\n')
        finally:
            release(os.path.join(waves, "pipe.wave"))
        assert lines[2:] == ["Compiling source string", *told, "Uploading ELF file to device dev1",
                             "File successfully uploaded"]


def test_a_waveform_list_that_names_the_folder_many_times_looks_at_it_once():
    # Every empty piece of the list names the whole waves folder: 20,001 names of a folder of 200
    # files register its 200 files once (not 4 million records).
    with awg() as (sim, module, directory):
        waves = waves_folder(directory)
        for k in range(199):
            with open(os.path.join(waves, "w%d.csv" % k), "w") as f:
                f.write("0.25\n" * 32)
        module.set("compiler/waveforms", ";" * 20000)
        lines = compile_and_upload(module, 'playWave(1, "w7");\n')
        assert lines[2:] == ["Compiling source string", "Compilation successful", "Uploading ELF file to device dev1",
                             "File successfully uploaded"]


def test_a_waves_folder_named_through_links_to_it_is_walked_once():
    # 2,000 links to the waves folder itself, each named: the folder and its 200 files are taken once
    # (walked once per name, they would be 400,000 records, beyond what a compilation may hold).
    with awg() as (sim, module, directory):
        waves = waves_folder(directory)
        for k in range(199):
            with open(os.path.join(waves, "w%d.csv" % k), "w") as f:
                f.write("0.25\n" * 32)
        links = ["l%d" % (10000 + k) for k in range(2000)]
        for link in links:
            os.symlink(".", os.path.join(waves, link))
        module.set("compiler/waveforms", ";".join(links))
        lines = compile_and_upload(module, 'playWave(1, "w7");\n')
        assert lines[2:] == ["Compiling source string", "Compilation successful", "Uploading ELF file to device dev1",
                             "File successfully uploaded"]


def test_what_the_compilation_takes_otherwise_than_written_is_told_in_the_status():
    # A name of the waveform list that matches nothing, and a height beyond full scale (clamped), are
    # warnings of the status text, naming the file and the line, and the status is 2 (warnings).
    with awg() as (sim, module, directory):
        waves = waves_folder(directory)
        with open(os.path.join(waves, "high.csv"), "w") as f:
            f.write("0.5\n" * 31 + "1.5\n")
        module.set("compiler/waveforms", "ok.csv;high.csv;missing.csv")
        lines = compile_and_upload(module, 'playWave(1, "high");\n')
        assert lines[2:] == [
            "Compiling source string",
            "Warning: waveform '%s' does not exist" % os.path.join(waves, "missing.csv"),
            "Warning (line: 1): CSV file '%s' (line 32) has a higher amplitude than 1.0, waveform amplitude will be "
            "limited to 1.0" % os.path.join(waves, "high.csv"),
            "", "Uploading ELF file to device dev1", "File successfully uploaded"]
        assert module.getInt("compiler/status") == 2


def is_open(path):
    """Whether this process (in which the module runs) holds the file open."""
    for fd in os.listdir("/proc/self/fd"):
        with contextlib.suppress(OSError):
            if os.readlink(os.path.join("/proc/self/fd", fd)) == path:
                return True
    return False


def test_a_setting_interrupts_the_reading_of_a_huge_wave_file():
    with awg() as (sim, module, directory):
        waves = waves_folder(directory)
        huge = os.path.join(waves, "huge.csv")
        with open(huge, "wb") as f:
            f.truncate(10 << 30)   # read whole, ten gigabytes would take minutes
        module.set("compiler/sourcestring", 'playWave(1, "huge");\n')
        wait_until(lambda: is_open(huge), "the file is being read")
        module.set("mds/group", 3)
        wait_until(lambda: module.getString("compiler/sourcestring") == "", "the compilation ends")
        assert module.getString("compiler/statusstring").split("\n")[-1] == "Compilation failed"
        assert (module.getInt("compiler/status"), module.getInt("elf/status")) == (1, -1)
        assert not sim.requests(name="vectorChunk")


@pytest.mark.parametrize("value", ["nan", "-nan", "inf"])
def test_a_csv_wave_holding_a_value_that_is_not_a_finite_number_fails_the_compilation(value):
    with awg() as (sim, module, directory):
        waves = waves_folder(directory)
        with open(os.path.join(waves, "w.csv"), "w") as f:
            f.write("0.5\n0.25\n%s\n" % value + "0.5\n" * 61)
        lines = compile_and_upload(module, 'playWave(1, "w");\n')
        assert lines[2:] == ["Compiling source string",
                             "Compiler Error (line: 1): value in CSV file '%s' (line 3) out of range"
                             % os.path.join(waves, "w.csv"), "", "Compilation failed"]
        assert not sim.requests(name="vectorChunk")


FAN_OUT = "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } wait(1); }\nf(40);\n"
WAIT_LOOPS = "for (cvar i = 0; i < 131000; i++) { wait(1); }\n" * 100
RANDOM_WAVES = "".join(f"wave r{k} = randomGauss(50000000, 1.0, 0, 1);\n" for k in range(20))


# Short programs whose work or result multiplies end, inside the user's process, with the limit they
# reach first as soon as it is reached; nothing is written or loaded.
@pytest.mark.parametrize("program,line,message", [
    (FAN_OUT, 1, "program is too large to fit into memory - has more than 4096 instructions, maximum is 1024"),
    (WAIT_LOOPS, 1, "program is too large to fit into memory - has more than 4096 instructions, maximum is 1024"),
    (RANDOM_WAVES, 1, "the program needs more work to compile than the compiler may do: the waveform function "
                      "'randomGauss' computes too many samples; make fewer or shorter waveforms with it"),
], ids=["calls", "loops", "waves"])
def test_programs_whose_work_multiplies_end_at_their_limit(program, line, message):
    with awg() as (sim, module, directory):
        lines = compile_and_upload(module, program)
        assert lines[2:] == ["Compiling source string", f"Compiler Error (line: {line}): {message}", "",
                             "Compilation failed"]
        assert module.getInt("compiler/status") == 1
        assert not os.path.exists(os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf"))
        assert not sim.requests(name="vectorChunk")


@pytest.mark.parametrize("sim_args,params,reason", [
    (("--device-type", "dev1=ARVELLI"), {},
     "Device dev1 is of type ARVELLI, which has no AWG: set device to an instrument with an AWG."),
    (("--device-type", "dev1=FENWYQC"), {},
     "The sequencertype node must be set."),
])
def test_a_device_without_awg_says_so_in_the_status(sim_args, params, reason):
    with awg(*sim_args, **params) as (sim, module, directory):
        assert compile_and_upload(module, GENERIC) == ["Compilation started", reason, "Compilation failed"]
        assert module.getInt("compiler/status") == 1
        # an upload asked for says the same
        module.set("elf/file", "prog.elf")
        assert serve(module, "elf/upload", 1) == ["Elf upload failed. " + reason]
        assert module.getInt("elf/status") == 1


def test_empty_requests_ask_for_nothing():
    with awg() as (sim, module, directory):
        compile_and_upload(module)
        before = module.getString("compiler/statusstring")
        for name, value in (("compiler/sourcestring", ""), ("compiler/start", 0), ("elf/upload", 0)):
            module.set(name, value)
        let_steps_pass(module, "index", 3)
        assert module.getString("compiler/statusstring") == before


def writes(sim, since, paths):
    return [(r["name"], r["path"].lower(), r["value"]) for r in sim.control(cmd="requests", since=since)["requests"]
            if r.get("name") in ("setInt", "syncSetInt") and r["path"].lower() in paths]


def test_enable_starts_and_stops_the_core_and_follows_the_device():
    with awg("--device-type", "dev8=DORVIK8", devices="dev8", device="dev8") as (sim, module, directory):
        sim.control(cmd="set", path="/dev8/system/awg/channelgrouping", value=1)
        module.set("index", 1)   # two cores a group: the group's enable node is that of AWG index 2
        assert module.getInt("index") == 1
        since = sim.control(cmd="requests")["next"]
        module.set("awg/enable", 1)
        assert module.getInt("awg/enable") == 1
        assert writes(sim, since, ["/dev8/awgs/2/enable"]) == [("syncSetInt", "/dev8/awgs/2/enable", 1)]
        # The module subscribes the enable node of its new index in a later step than the one that reads
        # it; a change before that reaches it in no event, so the device stops once the server has it.
        wait_until(lambda: any(r.get("name") == "subscribe" and r.get("path", "").lower() == "/dev8/awgs/2/enable"
                               for r in sim.control(cmd="requests", since=0)["requests"]),
                   "the module subscribes the enable node of index 1")
        # The device stops on its own: the module follows it.
        sim.control(cmd="set", path="/dev8/awgs/2/enable", value=0)
        wait_until(lambda: module.getInt("awg/enable") == 0, "the module follows the device")
        sim.control(cmd="set", path="/dev8/awgs/0/enable", value=1)   # another core changes nothing
        wait_until(lambda: sent_everything(sim), "the change is in the module's socket")
        let_steps_pass(module, "index", 3)
        assert module.getInt("awg/enable") == 0


def test_enable_of_a_group_starts_the_followers_first_and_stops_the_leader_first():
    with awg("--device-type", "dev8=DORVIK4", "--device-type", "dev9=DORVIK8", devices="dev8,dev9", device="dev8",
             mds__group=2) as (sim, module, directory):
        sim.control(cmd="set", path="/dev8/system/awg/channelgrouping", value=-1)
        sim.control(cmd="set", path="/qv/mds/groups/2/devices", value="dev8,dev9")
        sim.control(cmd="set", path="/qv/mds/groups/2/status", value=2)
        module.set("sequencertype", 1)   # a device change reads the target's cores anew
        cores = ["/dev8/awgs/0/enable", "/dev8/awgs/1/enable"] + ["/dev9/awgs/%d/enable" % n for n in range(4)]
        followers = [("setInt", path, 1) for path in cores[1:]]
        since = sim.control(cmd="requests")["next"]
        module.set("awg/enable", 1)
        assert module.getInt("awg/enable") == 1
        # The DORVIK4 leads with its core 0.
        assert writes(sim, since, cores) == followers + [("syncSetInt", cores[0], 1)]
        since = sim.control(cmd="requests")["next"]
        module.set("awg/enable", 0)
        # The event of the leader's start can reach the module's mirror after the stop was sent; the
        # stop's own event follows it.
        wait_until(lambda: module.getInt("awg/enable") == 0, "the module shows the group stopped")
        assert writes(sim, since, cores) == [("syncSetInt", cores[0], 0)] + [(n, p, 0) for n, p, _ in followers]


def test_a_setting_interrupts_a_compilation():
    program = "".join("var a%d = %d;\n" % (v, v) for v in range(10)) + "".join(
        "a%d = a%d + %d;\n" % (i % 10, (i * 7 + 3) % 10, i) for i in range(10, 10000))
    with awg("--device-type", "dev8=DORVIK8", devices="dev8", device="dev8") as (sim, module, directory):
        sim.control(cmd="set", path="/dev8/system/awg/channelgrouping", value=2)
        module.set("compiler/sourcestring", program)
        wait_until(lambda: "Compiling source string for core 1 of 4" in module.getString("compiler/statusstring"),
                   "the compilation starts")
        module.set("mds/group", 3)
        wait_until(lambda: module.getString("compiler/sourcestring") == "", "the compilation ends")
        lines = module.getString("compiler/statusstring").split("\n")
        assert lines[-1] == "Compilation failed" and "Compiling source string for core 4 of 4" not in lines
        assert (module.getInt("compiler/status"), module.getInt("elf/status")) == (1, -1)
        assert module.getInt("mds/group") == 3
        assert not sim.requests(name="vectorChunk")


LONG_EVALUATION = "cvar c = 0;\ncvar d = 1;\n" + (
    "for (cvar i = 0; i < 131000; i++) { " + "c = c + 1; d = (d * 3 + i) % 65521; " * 3 + "}\n") * 2 + PROGRAM
LONG_WAVES = "wave u = sine(15000000, 1.0, 0, 3);\nwave v = sine(15000000, 1.0, 0, 5);\n" + PROGRAM


# A new source, a finish or a clear ends a compilation under way, whatever stage it is in: each
# program would compile and load, yet nothing is loaded.
@pytest.mark.parametrize("program", [LONG_EVALUATION, LONG_WAVES], ids=["evaluation", "waveforms"])
@pytest.mark.parametrize("how", ["source", "finish", "clear"])
def test_a_new_source_a_finish_or_a_clear_ends_a_compilation_under_way(program, how):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", "dev1") as sim, tempfile.TemporaryDirectory() as directory:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.awgModule()
        try:
            module.set("directory", directory)
            module.set("device", "dev1")
            module.set("compiler/upload", 1)
            module.execute()
            module.set("compiler/sourcestring", program)
            wait_until(lambda: "Compiling source string" in module.getString("compiler/statusstring"),
                       "the compilation starts")
            if how == "source":
                lines = serve(module, "compiler/sourcestring", 'playWave(1, "nothing");\n')
                assert lines[-1] == "Compilation failed" and "nothing" in lines[-3]
            elif how == "finish":
                module.finish()
                assert module.getString("compiler/statusstring").split("\n")[-1] == "Compilation failed"
                assert module.getInt("compiler/status") == 1
        finally:
            module.clear()
            del module
            gc.collect()   # the module's thread has ended
        assert not sim.requests(name="vectorChunk")
        assert not os.path.exists(os.path.join(directory, "awg", "elf", "dev1_0_awg_default.elf"))


def memory_kib(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


# How the text is set, and whether the wait reads it back (which makes the one str of the reader).
@pytest.mark.parametrize("how, reads_it_back", [("path and value", False), ("list of pairs", False),
                                                ("path and value", True)])
def test_a_long_source_is_held_once_from_the_setting_to_the_end_of_its_compilation(how, reads_it_back):
    # 32 MiB of comment lines, then a call that fails at once: the compilation holds little besides the text.
    line = "// a line of comment\n"
    size = 32 << 20
    text = line * (size // len(line)) + "nothing();\n"
    with awg(compiler__upload=0) as (sim, module, directory):
        try:
            with open("/proc/self/clear_refs", "w") as f:
                f.write("5")   # the peak starts again from what the process holds now
        except OSError:
            pytest.skip("the peak memory of a process cannot be reset here")
        before = memory_kib("VmRSS")
        module.set("compiler/sourcestring", text) if how == "path and value" else \
            module.set([["compiler/sourcestring", text]])
        if reads_it_back:
            wait_until(lambda: module.getString("compiler/sourcestring") == "", "the compilation ends", 120)
        else:
            wait_until(lambda: module.getInt("compiler/status") == 1, "the compilation fails", 120)
        held = (memory_kib("VmHWM") - before) * 1024
        assert "Compilation failed" in module.getString("compiler/statusstring")
    allowed = 2.5 if reads_it_back else 1.5
    assert held < allowed * size, "%.1f copies of the source held at once" % (held / size)


def test_a_byte_of_the_source_that_is_no_utf8_reaches_the_status_escaped():
    # A source saved in Latin-1: the status holding the text of info() stays readable.
    with awg(compiler__sourcefile="latin1.seq") as (sim, module, directory):
        with open(os.path.join(directory, "awg", "src", "latin1.seq"), "wb") as f:
            f.write(b'info("caf\xe9");\n')
        lines = serve(module, "compiler/start", 1)
        assert "Info (line: 1): caf\\xe9" in lines, lines
        assert module.getInt("compiler/status") == 2
