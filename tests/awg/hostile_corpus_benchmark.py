#!/usr/bin/python3
"""The compiler's budget against hostile programs: every shape of tests/awg/fuzz/make_hostile_programs.py
(the seeds, and the larger shapes of whole source files) compiled through qvseq (a process of its own each, with and without a waves folder) and through the
AWG module (a Python process of its own each, against the simulated data server), with the processor
time and the peak memory each took, and how fast a new source, a finish and a clear end a long
compilation of the AWG module.

Goal: every input ends within 10 s of processor time and 500 MB of peak memory beside the samples of
the waves that fit the device (the inputs marked "samples" make such waves: their memory is mostly
theirs), and no message holds "std::" or "bad_alloc"; an interrupted compilation ends within 0.2 s
(the module pauses 100 ms after each line of its status text: two lines after an interruption).
Before the corpus, the loop at the unroll limit of five times `c = c + 1; d = (d * 3 + i) % 65521;`
is compiled through qvseq and the AWG module and run by CPython, in interleaved rounds of the same run,
with the median of each one's processor time and of the ratios of each round (goal: within 5x CPython's).
Seven more common loop bodies follow in the same way, through qvseq against CPython (goal: within 4x):
two calls of a user function per iteration, min/max/abs/floor with a ternary, a small joined wave
declared in every iteration, a join of the wave made in the same iteration with an element read from it,
a call of a user function that declares a cvar, a join whose inner join is an argument and a call of a
user function that declares 17 cvars; then each body with its loop on each of the lines BODY_LINES, the
time and the ratio per line side by side (goal: within 4x on every line). Then the loop, these bodies and a few more programs (AGAINST_QVSEQ) are
compiled through qvseq and through the AWG module in interleaved rounds, with the processor time of the
module's own thread against qvseq's whole process and the median ratio per program (goal: within 1.2x).

Run: VEXAL_BUILD_DIR=build /usr/bin/python3 tests/awg/hostile_corpus_benchmark.py [--only NAME...]
     [--skip-module] [--skip-qvseq] [--skip-interrupt] [--loop-rounds N] [--line-rounds N] [--bodies NAME...]
     [--module-rounds N] [--against NAME...]
"""
import argparse
import math
import os
import resource
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.path.abspath(os.environ.get("VEXAL_BUILD_DIR", os.path.join(HERE, "..", "..", "build")))
sys.path.insert(0, os.path.join(HERE, "fuzz"))
import make_hostile_programs  # noqa: E402

QVSEQ = os.path.join(BUILD_DIR, "tools", "qvseq", "qvseq")
# Inputs whose memory is mostly the samples of waves that fit the device.
SAMPLES = {"placeholder-element", "wave-beyond-the-device", "placeholder-element-me", "placeholder-elements-in-a-loop", "other-core-waves",
           "loops-of-placeholders-and-messages",
           "rrc", "chirp", "joined-waves", "sines-of-ten-million", "random-waves", "wave-of-610-million-samples",
           "scaled-waves-in-a-loop", "wave-file-of-200-mb", "wave-file-of-200-mb-on-fenwysg",
           "one-long-wave-added-to-many-short-ones", "one-long-wave-added-many-times"}
MODULE_DEVICE = {"BRALOLI": "BRALOLI", "DORVIK": "DORVIK8", "FENWYSG": "FENWYSG4"}


def waves_folder(root):
    """A waves folder: the file the programs play, a larger text wave, a text wave of 200 MB (played only by the
    programs named after it) and a sparse binary wave no program uses."""
    folder = os.path.join(root, "waves")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file.csv"), "w") as f:
        f.write("0.5\n" * 64)
    with open(os.path.join(folder, "big.csv"), "w") as f:
        f.write("0.25\n" * 2000000)
    # one column of numbers as a program writes them, six digits each: 200 MB, 21 million samples
    block = "".join("%.6f\n" % math.sin(k * 0.001) for k in range(10000))
    with open(os.path.join(folder, "large.csv"), "w") as f:
        for _ in range(200 * 1000 * 1000 // len(block)):
            f.write(block)
    with open(os.path.join(folder, "huge.wave"), "wb") as f:
        f.truncate(1 << 30)
    return folder


def bad_text(text):
    return "std::" in text or "bad_alloc" in text


# Runs a command (argv[2:]) from a small process of its own and writes its wall time and resource usage to the
# file descriptor argv[1]. A process forked from this benchmark starts with the benchmark's resident pages (the
# texts of its programs, some of 60 MB) as its peak memory, and keeps them as its peak through exec: a command
# forked from a small process reports a peak of its own, and one that measures its own peak starts from it.
LAUNCHER = r'''
import os, subprocess, sys, time
start = time.monotonic()
process = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(process.pid, 0)
with os.fdopen(int(sys.argv[1]), "w") as out:
    out.write("%r %r %r %d %d" % (time.monotonic() - start, usage.ru_utime, usage.ru_stime, usage.ru_maxrss,
                                  os.waitstatus_to_exitcode(status)))
'''


class Usage:
    """What the launcher reports of a command: wall and processor time (seconds), peak memory (KiB), exit code."""
    def __init__(self, text):
        wall, utime, stime, maxrss, code = text.split()
        self.wall, self.ru_utime, self.ru_stime = float(wall), float(utime), float(stime)
        self.ru_maxrss, self.returncode = int(maxrss), int(code)


def run_launched(args, timeout=None, **popen):
    """Runs the command through LAUNCHER: (stdout, stderr, Usage), stdout and stderr as `popen` captures them."""
    result, write = os.pipe()
    try:
        child = subprocess.Popen([sys.executable, "-c", LAUNCHER, str(write)] + args, pass_fds=[write], **popen)
    finally:
        os.close(write)
    with os.fdopen(result) as f:
        try:
            stdout, stderr = child.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            raise
        return stdout, stderr, Usage(f.read())


def run_qvseq(path, device, options, waves):
    """Wall time, standard error and the child's own resource usage (processor time, peak memory)."""
    args = [QVSEQ, "--device", device, *options] + (["--waves", waves] if waves else []) + [path]
    with tempfile.TemporaryFile() as errors:
        _, _, usage = run_launched(args, stdout=subprocess.DEVNULL, stderr=errors)
        errors.seek(0)
        stderr = errors.read().decode(errors="replace")
    return usage.wall, stderr, usage


MODULE_CHILD = r'''
import os, resource, sys, tempfile, time
sys.path.insert(0, os.path.join(os.environ["VEXAL_BUILD_DIR"], "python"))
sys.path.insert(0, os.path.join(sys.argv[1], "..", "simserver"))
sys.path.insert(0, os.path.join(sys.argv[1], ".."))
import vexal.qvPython as q
from sim_process import SimProcess
from waiting import wait_until
program = open(sys.argv[2]).read()
with SimProcess("--devices", "dev1", "--device-type", "dev1=" + sys.argv[3]) as sim, \
        tempfile.TemporaryDirectory() as directory:
    daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
    # The waves folder is in place before the module makes its folders.
    if sys.argv[4] != "-":
        os.makedirs(os.path.join(directory, "awg"), exist_ok=True)
        os.symlink(sys.argv[4], os.path.join(directory, "awg", "waves"))
    module = daq.awgModule()
    module.set("directory", directory)
    module.set("device", "dev1")
    module.set("compiler/upload", 0)
    module.execute()

    def module_thread_time():
        """Processor time of the module's own thread, which compiles (named after the module): read from the
        thread's processor clock (Linux names it by the thread's id), to the nanosecond; from its counts of clock
        ticks (10 ms) where that clock cannot be read."""
        total = 0.0
        for task in os.listdir("/proc/self/task"):
            try:
                with open("/proc/self/task/%s/comm" % task) as f:
                    if f.read().strip() != "awgModule":
                        continue
                with open("/proc/self/task/%s/stat" % task) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            try:
                total += time.clock_gettime((~int(task) << 3) | 6)
            except OSError:
                total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        return total
    thread_before = module_thread_time()
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.monotonic()
    module.set("compiler/sourcestring", program)
    wait_until(lambda: module.getString("compiler/sourcestring") == "", "the compilation ends", 300)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    thread_after = module_thread_time()
    status = module.getString("compiler/statusstring")
    module.clear()
print("%.3f %.3f %d %d %.3f" % (wall, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime,
                                before.ru_maxrss, after.ru_maxrss, thread_after - thread_before))
print(status)
'''


def run_module(path, device, waves):
    stdout, stderr, usage = run_launched([sys.executable, "-c", MODULE_CHILD, HERE, path, MODULE_DEVICE[device],
                                          waves or "-"], timeout=600, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True)
    lines = stdout.splitlines()
    if usage.returncode != 0 or not lines:
        return None, stderr[-2000:]
    wall, cpu, before, after, thread = lines[0].split()
    return (float(wall), float(cpu), int(before) / 1024, int(after) / 1024, float(thread)), "\n".join(lines[1:])


INTERRUPT_CHILD = r'''
import os, sys, tempfile, time
sys.path.insert(0, os.path.join(os.environ["VEXAL_BUILD_DIR"], "python"))
sys.path.insert(0, os.path.join(sys.argv[1], "..", "simserver"))
sys.path.insert(0, os.path.join(sys.argv[1], ".."))
import vexal.qvPython as q
from sim_process import SimProcess
from waiting import wait_until
program = open(sys.argv[2]).read()
how = sys.argv[4]
with SimProcess("--devices", "dev1", "--device-type", "dev1=" + sys.argv[3]) as sim, \
        tempfile.TemporaryDirectory() as directory:
    daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
    module = daq.awgModule()
    module.set("directory", directory)
    module.set("device", "dev1")
    module.set("compiler/upload", 0)
    module.execute()
    module.set("compiler/sourcestring", program)
    wait_until(lambda: "Compiling source string" in module.getString("compiler/statusstring"), "it compiles", 60)
    time.sleep(float(sys.argv[5]))   # into the stage
    start = time.monotonic()
    if how == "source":
        # the module compiles the new source once the long compilation has ended
        module.set("compiler/sourcestring", "wait(1);\n")
        wait_until(lambda: module.getString("compiler/sourcestring") == "", "it ends", 300)
    elif how == "finish":
        module.finish()
    else:
        module.clear()
    print("%.3f" % (time.monotonic() - start))
    if how != "clear":
        module.clear()
'''

# Long compilations, each spending most of its time in one stage, and the delay into it.
INTERRUPTED = [("evaluation", "DORVIK", "cvar c = 0;\n" + make_hostile_programs.loop(
                    131000, "c = c + 1; c = c + 2; c = c + 3; c = c + 4;") * 3, 0.5),
               ("samples", "DORVIK", "wave w = sine(60000000, 1.0, 0, 3);\n", 0.5),
               ("texts", "DORVIK", make_hostile_programs.EIGHT_MEGABYTE_TEXT + "string t;\n"
                + make_hostile_programs.loop(131072, 't = s + "x";'), 1.0),
               # 60 MB of comment lines whose quotes no quote closes: the scan, before any budget
               ("scan", "DORVIK", ("// it's \"" + '\\"' * 60 + "\n") * 480000 + "wait(1);\n", 0.2),
               # too large for the device, but compiled whole to count its instructions
               ("back end", "DORVIK", "var x = getUserReg(0);\n"
                + make_hostile_programs.loop(30000, "if (x) { x = x + 1; }"), 0.3)]

# The loop at the unroll limit with ten simple statements, as a program and as CPython runs it.
LOOP_BODY = "c = c + 1; d = (d * 3 + i) % 65521; " * 5
LOOP_PROGRAM = "cvar c = 0;\ncvar d = 1;\n" + make_hostile_programs.loop(131073, LOOP_BODY)
LOOP_PYTHON = ("c = 0\nd = 1\nfor i in range(131073):\n" +
               "".join("    c = c + 1\n    d = (d * 3 + i) % 65521\n" for _ in range(5)))


def cvar_function(count):
    """A call of a user function that declares `count` cvars, each from the one before, in every iteration: as many
    cvars in all as 17 a call at the unroll limit, within the work limit."""
    last = count - 1
    iterations = 17 * 131073 // count
    return (f"a user function of {count} cvars",
            "cvar c = 0;\nconst g(const a, const b) { cvar t0 = a + b;"
            + "".join(f" cvar t{k} = t{k - 1} % 977 + 1;" for k in range(1, count)) + f" return t{last}; }}\n"
            + make_hostile_programs.loop(iterations, "c = g(c, i);"),
            "def g(a, b):\n    t0 = a + b\n" + "".join(f"    t{k} = t{k - 1} % 977 + 1\n" for k in range(1, count))
            + f"    return t{last}\nc = 0\nfor i in range({iterations}):\n    c = g(c, i)\n")


def distinct_calls(count):
    """A body of `count` distinct waveform calls (one sample each), found again in every iteration but the first:
    as many calls in all as three a body at the unroll limit."""
    iterations = 3 * 131072 // count
    return (f"a body of {count} distinct waveform calls",
            "wave w;\n" + make_hostile_programs.loop(iterations, " ".join(f"w = vect({k});" for k in range(count))),
            f"for i in range({iterations}):\n" + "".join(f"    w = [{k}.0]\n" for k in range(count)))


# Common loop bodies, each as a program and as CPython runs it: (name, program, Python).
BODIES = [
    ("two user-function calls",
     "cvar c = 0;\ncvar d = 1;\nconst g(const x, const y) { return (x * 3 + y) % 65521; }\n"
     + make_hostile_programs.loop(131073, "c = g(c, i); d = g(d, c);"),
     "def g(x, y): return (x * 3 + y) % 65521\nc = 0\nd = 1\nfor i in range(131073):\n"
     "    c = g(c, i)\n    d = g(d, c)\n"),
    ("min/max/abs/floor, ternary",
     "cvar c = 0;\ncvar d = 1;\n" + make_hostile_programs.loop(
         131073, "c = c > 500 ? max(c - i % 7, 0) : min(c + abs(d - i), 1000); d = floor((d * 3 + i) / 2) % 65521;"),
     "import math\nc = 0\nd = 1\nfor i in range(131073):\n"
     "    c = max(c - i % 7, 0) if c > 500 else min(c + abs(d - i), 1000)\n"
     "    d = math.floor((d * 3 + i) / 2) % 65521\n"),
    ("a small joined wave",
     "cvar n = 0;\n" + make_hostile_programs.loop(131072, "wave w = join(zeros(16), ones(16 + i % 8)); n = n + 1;"),
     "n = 0\nfor i in range(131072):\n    w = [0.0] * 16 + [1.0] * (16 + i % 8)\n    n = n + 1\n"),
    ("a join of the wave just made",
     "cvar n = 0;\n" + make_hostile_programs.loop(
         131072, "wave a = join(zeros(8 + i % 3), ones(8)); wave b = join(ones(4), a); n = n + b[13];"),
     "n = 0\nfor i in range(131072):\n    a = [0.0] * (8 + i % 3) + [1.0] * 8\n    b = [1.0] * 4 + a\n"
     "    n = n + b[13]\n"),
    ("a user function with a cvar",
     "cvar c = 0;\nconst g(const a, const b) { cvar t = a * 3; return (t + b) % 1009; }\n"
     + make_hostile_programs.loop(131073, "c = g(c, i);"),
     "def g(a, b):\n    t = a * 3\n    return (t + b) % 1009\nc = 0\nfor i in range(131073):\n    c = g(c, i)\n"),
    ("a join of a join as an argument",
     "cvar n = 0;\n" + make_hostile_programs.loop(
         131072, "wave b = join(ones(4), join(zeros(8 + i % 3), ones(8))); n = n + b[13];"),
     "n = 0\nfor i in range(131072):\n    b = [1.0] * 4 + [0.0] * (8 + i % 3) + [1.0] * 8\n    n = n + b[13]\n"),
    *[cvar_function(count) for count in (17, 40, 64, 100, 200)],
    ("an element written into a wave just made",
     "cvar n = 0;\n" + make_hostile_programs.loop(
         131072, "wave a = join(zeros(2), ones(i % 4 + 1)); a[2] = 0; n = n + a[2] + a[1];"),
     "n = 0\nfor i in range(131072):\n    a = [0.0] * 2 + [1.0] * (i % 4 + 1)\n    a[2] = 0\n"
     "    n = n + a[2] + a[1]\n"),
    ("an element written, then joined",
     "cvar n = 0;\n" + make_hostile_programs.loop(
         131072, "wave a = ones(8); a[i % 8] = 0; wave b = join(a, zeros(2)); n = n + b[3];"),
     "n = 0\nfor i in range(131072):\n    a = [1.0] * 8\n    a[i % 8] = 0\n    b = a + [0.0] * 2\n"
     "    n = n + b[3]\n"),
    ("elements written twice, then cut",
     # half the iterations: the whole loop's work would pass the work limit
     "cvar n = 0;\n" + make_hostile_programs.loop(
         65536, "wave a = zeros(6 + i % 2); a[i % 6] = 1; a[(i + 1) % 6] = 2; wave b = cut(a, 1, 4); n = n + b[0];"),
     "n = 0\nfor i in range(65536):\n    a = [0.0] * (6 + i % 2)\n    a[i % 6] = 1\n    a[(i + 1) % 6] = 2\n"
     "    b = a[1:5]\n    n = n + b[0]\n"),
    ("an element written into a wave assigned again",
     "cvar n = 0;\nwave w = zeros(1);\n" + make_hostile_programs.loop(
         131072, "w = join(ones(2), zeros(i % 3 + 1)); w[0] = i % 5; n = n + w[0] + w[1];"),
     "n = 0\nw = [0.0]\nfor i in range(131072):\n    w = [1.0] * 2 + [0.0] * (i % 3 + 1)\n    w[0] = i % 5\n"
     "    n = n + w[0] + w[1]\n"),
    ("a text built",
     make_hostile_programs.loop(131072, 'string t = "ab" + "c"; t = t + "d";'),
     'for i in range(131072):\n    t = "ab" + "c"\n    t = t + "d"\n'),
    ("a text constant",
     make_hostile_programs.loop(131072, 'string t = "abcd";'),
     'for i in range(131072):\n    t = "abcd"\n'),
    *[distinct_calls(count) for count in (300, 600)],
    ("joins of 5,000 distinct lengths",
     "cvar n = 0;\n" + make_hostile_programs.loop(
         131072, "wave a = join(zeros(i % 5000 + 1), ones(1)); n = n + a[0];"),
     "n = 0\nfor i in range(131072):\n    a = [0.0] * (i % 5000 + 1) + [1.0]\n    n = n + a[0]\n"),
]
# The lines each body's loop is placed on (blank lines before it): where a body stands decides the names of the
# waves it makes, and so which of its look-ups share a slot of the look-ups found again (lines 5, 7, 16, 18, 20,
# 24, 30, 31, 39 and 40 were the slow ones of a join of the wave just made).
BODY_LINES = [4, 5, 7, 16, 18, 20, 24, 30, 31, 39, 40]


def placed(program, line):
    """The program with its loop (its last line) moved down to `line` by blank lines before it."""
    head, _, last = program.rstrip("\n").rpartition("\n")
    return head + "\n" * max(1, line - head.count("\n") - 1) + last + "\n"

# Programs compiled through qvseq and through the AWG module, in interleaved rounds: (name, device, program). The
# loop and the common bodies above, an ordinary program that makes waves and plays them, calls that run to the
# work limit, and the two shapes that cost the module most before it kept long texts in the heap as qvseq does.
ORDINARY_WAVES = ("cvar n = 0;\nfor (cvar i = 0; i < 10000; i++) {\n  wave w = gauss(1024, 512, 32 + i % 50);\n"
                  "  playWave(1, w, 2, scale(w, -0.5));\n  waitWave();\n  n = n + 1;\n}\n")
AGAINST_QVSEQ = ([("loop at the unroll limit", "FENWYSG", LOOP_PROGRAM)]
                 + [(name, "FENWYSG", program) for name, program, _ in BODIES]
                 + [("waves made and played in a loop", "FENWYSG", ORDINARY_WAVES),
                    ("calls to the work limit", "FENWYSG", "cvar c = 0;\n" + make_hostile_programs.fan_out("c = c + 1;"))]
                 + [(name, *make_hostile_programs.programs()[name][::2])
                    for name in ["text-grown-through-a-function", "text-as-node-path"]])


def qvseq_cpu(args):
    """Processor time (user + system) of a qvseq process run to its end, whether it compiled or not."""
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0  # reaped above
    return usage.ru_utime + usage.ru_stime


def module_against_qvseq(root, rounds, only=None):
    """Each program through qvseq (its whole process, writing the image as the module does) and through the AWG
    module (the processor time of the module's thread while it compiles, not the Python process around it), in
    interleaved rounds; the median of the ratios module/qvseq of each round, with the lowest and highest (goal:
    within 1.2x). `only`: the names of the programs to compile, or None for all of AGAINST_QVSEQ; a name of the
    hostile corpus compiled without qvseq options (make_hostile_programs.programs()) may be given as well."""
    path = os.path.join(root, "against.seq")
    image = os.path.join(root, "against.elf")
    corpus = make_hostile_programs.programs()
    chosen = [entry for entry in AGAINST_QVSEQ if only is None or entry[0] in only]
    chosen += [(name, corpus[name][0], corpus[name][2]) for name in only or []
               if name not in {entry[0] for entry in AGAINST_QVSEQ} and name in corpus and not corpus[name][1]]
    for name, device, program in chosen:
        with open(path, "w") as f:
            f.write(program)
        ours, module = [], []
        for _ in range(rounds):
            ours.append(qvseq_cpu([QVSEQ, "--device", device, "--elf", image, path]))
            result, status = run_module(path, device, None)
            if result is None:
                raise RuntimeError("the module failed on " + name + ": " + status)
            module.append(result[4])
        ratios = [m / max(q, 1e-3) for m, q in zip(module, ours)]
        print(f"module against qvseq, {name:34s}: qvseq {statistics.median(ours):5.2f} s, module "
              f"{statistics.median(module):5.2f} s: {statistics.median(ratios):4.2f}x "
              f"({min(ratios):.2f}-{max(ratios):.2f}), {rounds} rounds", flush=True)


def child_cpu(args):
    """Processor time (user + system) of a child process run to its end."""
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = 0  # reaped above
    if status != 0:
        raise RuntimeError("%s ended with status %d" % (args[0], status))
    return usage.ru_utime + usage.ru_stime


def evaluation_against_cpython(root, rounds, with_module):
    path = os.path.join(root, "loop.seq")
    with open(path, "w") as f:
        f.write(LOOP_PROGRAM)
    times = {"qvseq": [], "module": [], "CPython": []}
    for _ in range(rounds):
        times["CPython"].append(child_cpu([sys.executable, "-c", LOOP_PYTHON]))
        times["qvseq"].append(child_cpu([QVSEQ, "--device", "FENWYSG", path]))
        if with_module:
            result, status = run_module(path, "FENWYSG", None)
            if result is None:
                raise RuntimeError("the module failed on the loop: " + status)
            times["module"].append(result[1])
    for way in ["qvseq", "module"]:
        if not times[way]:
            continue
        ratios = [a / b for a, b in zip(times[way], times["CPython"])]
        print(f"loop at the unroll limit, 10 statements: {way:6s} {statistics.median(times[way]):6.2f} s, CPython "
              f"{statistics.median(times['CPython']):5.2f} s: {statistics.median(ratios):4.1f}x CPython "
              f"({min(ratios):.1f}-{max(ratios):.1f}), {rounds} rounds", flush=True)


def chosen_bodies(names):
    """The bodies of BODIES named (all when None)."""
    return [body for body in BODIES if names is None or body[0] in names]


def bodies_against_cpython(root, rounds, names=None):
    """Each common loop body through qvseq against CPython, in interleaved rounds (goal: within 4x)."""
    for name, program, python in chosen_bodies(names):
        path = os.path.join(root, "body.seq")
        with open(path, "w") as f:
            f.write(program)
        ours, theirs = [], []
        for _ in range(rounds):
            theirs.append(child_cpu([sys.executable, "-c", python]))
            ours.append(child_cpu([QVSEQ, "--device", "FENWYSG", path]))
        ratios = [a / b for a, b in zip(ours, theirs)]
        print(f"loop body, {name:28s}: qvseq {statistics.median(ours):6.2f} s, CPython "
              f"{statistics.median(theirs):5.2f} s: {statistics.median(ratios):4.1f}x CPython "
              f"({min(ratios):.1f}-{max(ratios):.1f}), {rounds} rounds", flush=True)


def bodies_on_lines(root, rounds, names=None):
    """Each common loop body placed on each of BODY_LINES, through qvseq against CPython in interleaved rounds: the
    median processor time and ratio per line, side by side (goal: within 4x on every line)."""
    path = os.path.join(root, "placed.seq")
    for name, program, python in chosen_bodies(names):
        cells = []
        for line in BODY_LINES:
            with open(path, "w") as f:
                f.write(placed(program, line))
            ours, theirs = [], []
            for _ in range(rounds):
                theirs.append(child_cpu([sys.executable, "-c", python]))
                ours.append(child_cpu([QVSEQ, "--device", "FENWYSG", path]))
            ratios = [a / b for a, b in zip(ours, theirs)]
            cells.append(f"{line}: {statistics.median(ours):.2f} s {statistics.median(ratios):.1f}x")
        print(f"loop body on lines, {name:32s}: " + ", ".join(cells) + f" ({rounds} rounds)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", nargs="*", default=None)
    parser.add_argument("--skip-module", action="store_true")
    parser.add_argument("--skip-qvseq", action="store_true")
    parser.add_argument("--skip-interrupt", action="store_true")
    parser.add_argument("--loop-rounds", type=int, default=5)
    parser.add_argument("--line-rounds", type=int, default=3,
                        help="rounds of each body on each line of BODY_LINES (0: none)")
    parser.add_argument("--bodies", nargs="*", default=None,
                        help="the common loop bodies to compile (names of BODIES; default all)")
    parser.add_argument("--module-rounds", type=int, default=5)
    parser.add_argument("--against", nargs="*", default=None,
                        help="the programs compiled through both (names of AGAINST_QVSEQ or of the hostile "
                             "corpus; default all of AGAINST_QVSEQ)")
    args = parser.parse_args()
    programs = make_hostile_programs.programs()
    programs.update(make_hostile_programs.source_limit_programs())
    programs.update(make_hostile_programs.case_files())
    large = make_hostile_programs.large_programs()
    names = [n for n in list(programs) + list(large) if args.only is None or n in args.only]
    worst = {"cpu": 0.0, "memory": 0.0}
    with tempfile.TemporaryDirectory() as root:
        if args.loop_rounds > 0:
            evaluation_against_cpython(root, args.loop_rounds, not args.skip_module)
            bodies_against_cpython(root, args.loop_rounds, args.bodies)
        if args.line_rounds > 0:
            bodies_on_lines(root, args.line_rounds, args.bodies)
        if args.module_rounds > 0 and not args.skip_module:
            module_against_qvseq(root, args.module_rounds, args.against)
        waves = waves_folder(root)
        for name in names:
            path = os.path.join(root, name + ".seq")
            if name in large:
                device, options, write = large[name]
                with open(path, "w") as f:
                    write(f)
            else:
                device, options, text = programs[name]
                with open(path, "w") as f:
                    f.write(text)
            options = [o.replace("{out}", os.path.join(root, name)) for o in options]
            marker = "samples" if name in SAMPLES else ""
            for folder in ([] if args.skip_qvseq else [None, waves]):
                wall, stderr, usage = run_qvseq(path, device, options, folder)
                cpu = usage.ru_utime + usage.ru_stime
                peak = usage.ru_maxrss / 1024
                last = stderr.strip().splitlines()[-1][:110] if stderr.strip() else "compiled"
                print(f"qvseq  {name:36s} {'waves' if folder else '     '} {cpu:6.2f} s {wall:6.2f} s wall "
                      f"{peak:7.0f} MB {marker:7s} {last}", flush=True)
                if bad_text(stderr):
                    print("   !! message holds std:: or bad_alloc", flush=True)
                if not marker:
                    worst["cpu"] = max(worst["cpu"], cpu)
                    worst["memory"] = max(worst["memory"], peak)
            if not args.skip_module:
                for folder in [None, waves]:
                    result, status = run_module(path, device, folder)
                    if result is None:
                        print(f"module {name:36s} failed: {status}", flush=True)
                        continue
                    wall, cpu, base, peak, _ = result
                    lines = [line for line in status.splitlines() if line]
                    print(f"module {name:36s} {'waves' if folder else '     '} {cpu:6.2f} s {wall:6.2f} s wall "
                          f"{peak - base:7.0f} MB {marker:7s} {lines[-2][:100] if len(lines) > 1 else ''}",
                          flush=True)
                    if bad_text(status):
                        print("   !! status holds std:: or bad_alloc", flush=True)
                    if not marker:
                        worst["memory"] = max(worst["memory"], peak - base)
        print("most processor time and peak memory (inputs without device-sized waves): %.2f s, %.0f MB"
              % (worst["cpu"], worst["memory"]))
        if not args.skip_interrupt:
            for stage, device, text, delay in INTERRUPTED:
                path = os.path.join(root, "interrupt.seq")
                with open(path, "w") as f:
                    f.write(text)
                for how in ["source", "finish", "clear"]:
                    child = subprocess.run([sys.executable, "-c", INTERRUPT_CHILD, HERE, path, MODULE_DEVICE[device],
                                            how, str(delay)], capture_output=True, text=True, timeout=600)
                    took = child.stdout.strip().splitlines()[0] if child.stdout.strip() else child.stderr[-500:]
                    print(f"interrupt {stage:12s} by {how:7s} ended after {took} s", flush=True)


if __name__ == "__main__":
    main()
