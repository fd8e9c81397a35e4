"""Compile plus upload next to compile alone, through the AWG module as a user drives it.

A generated 10,000-line sequencer program (one statement a line: every fourth a register sum over
ten variables, the others waits for the waveform playback, so that it fits a DORVIK core's memory) is compiled for the four AWG cores of a DORVIK8 device of the
simulated data server with channel grouping 2, once with "compiler/upload" 0 (compile alone) and once
with 1 (compile, then upload every image and wait until the device reports it loaded). The two kinds
of run alternate, a fixed number of each, on the same module and server; the program text is made
before the timing starts. Each run is timed from the request to the moment the module has served it.
Both include the module's status lines (100 ms each, nine for the compilation, eight more for the
upload) as a user meets them.

Prints the medians, the median of the paired ratios (with upload over alone) with its spread (the
lowest and highest pair), the upload's share of a compile-plus-upload run, and the image bytes sent.

Run: VEXAL_BUILD_DIR=build /usr/bin/python3 tests/modules/awg/awg_module_benchmark.py [pairs]
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.environ.get("VEXAL_BUILD_DIR", os.path.join(HERE, "..", "..", "..", "build"))
sys.path.insert(0, os.path.join(BUILD_DIR, "python"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "simserver"))

LINES = 10000
CORES = 4


def generated_program(lines):
    source = "".join("var a%d = %d;\n" % (v, v) for v in range(10))
    for i in range(10, lines):
        if i % 4 == 0:
            source += "a%d = a%d + %d;\n" % (i % 10, (i * 7 + 3) % 10, i)
        else:
            source += "waitWave();\n"
    return source


def run(module, program, upload):
    module.set("compiler/upload", upload)
    module.getInt("compiler/upload")  # applied before the clock starts
    started = time.perf_counter()
    module.set("compiler/sourcestring", program)
    while module.getString("compiler/sourcestring") != "":
        time.sleep(0.005)
    elapsed = time.perf_counter() - started
    assert module.getInt("compiler/status") == 0, module.getString("compiler/statusstring")
    assert module.getInt("elf/status") == (0 if upload else -1), module.getString("compiler/statusstring")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("pairs", type=int, nargs="?", default=5, help="runs of each kind (default 5)")
    pairs = parser.parse_args().pairs

    import vexal.qvPython as q
    from sim_process import SimProcess

    program = generated_program(LINES)
    with SimProcess("--devices", "dev8", "--device-type", "dev8=DORVIK8") as sim, \
            tempfile.TemporaryDirectory() as directory:
        sim.control(cmd="set", path="/dev8/system/awg/channelgrouping", value=2)
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.awgModule()
        module.set("directory", directory)
        module.set("device", "dev8")
        module.execute()
        run(module, program, 1)  # warm-up: files, caches and the connection
        alone, both = [], []
        for _ in range(pairs):
            alone.append(run(module, program, 0))
            both.append(run(module, program, 1))
        sent = sum(os.path.getsize(os.path.join(directory, "awg", "elf", "dev8_%d_awg_default.elf" % n))
                   for n in range(CORES))
        module.clear()
    ratios = sorted(b / a for a, b in zip(alone, both))
    print("%d-line program, %d cores, %d pairs, %d image bytes per upload" % (LINES, CORES, pairs, sent))
    print("compile alone:      median %.3f s" % statistics.median(alone))
    print("compile and upload: median %.3f s" % statistics.median(both))
    print("ratio (upload/alone): median %.3f, spread %.3f .. %.3f" % (statistics.median(ratios), ratios[0], ratios[-1]))
    print("upload share of compile and upload: %.1f %%" % (100 * (1 - 1 / statistics.median(ratios))))


if __name__ == "__main__":
    main()
