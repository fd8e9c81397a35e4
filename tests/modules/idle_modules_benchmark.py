#!/usr/bin/python3
"""Processor time of idle module objects: the whole process's processor time per second of wall time,
for a process that holds one module of each kind, one that holds every kind at once ("all") and one
that holds none ("none"), against the simulated data server in a process of its own.

    /usr/bin/python3 tests/modules/idle_modules_benchmark.py --build build [--runs 5] [--seconds 3]
                     [--kinds sweep,pidAdvisor,...] [--settle-new 2.5]

Every measurement is a process of its own that connects through the C interface (libqvAPI.so of the
build), makes its modules and lets them idle twice: just made ("new", never executed) and after an
execute and a finish ("finished"). Kinds that need a device refuse the execute (no device is set, so
that nothing is followed on an instrument) and stay finished, or end their thread at its first step;
the report counts the kinds that ran and finished.
"new" begins --settle-new seconds after the modules were made (default 2.5: their threads and savers have
started). A thread that rests at most 5 s at a time looks on its own for the first time about 5 s after it
started, inside the default "new" window; a later start (--settle-new 6) with a window that spans more
than one rest (--seconds 10) measures the steady cost instead of the first seconds a user meets.
The measurements of a round run one after another in a random
order of kinds, so that a drift of the machine's speed spreads over all of them. The report gives,
per kind and state, the median processor time in milliseconds per second with its spread (lowest and
highest round), the median wake-ups (context switches) per second, and the median and spread of the
difference to "none" of the same round: what the idle modules themselves cost. The machine's load
(one-minute average, and the processors) is printed before and after the runs.
"""
import argparse
import ctypes
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import time

SIMSERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simserver")
sys.path.insert(0, SIMSERVER)

# Every module kind by the name the C interface makes it by.
KINDS = ["sweep", "zoomFFT", "trigger", "pidAdvisor", "deviceSettings", "awgModule", "precompensationAdvisor",
         "impedanceModule", "scopeModule", "pllAdvisor", "multiDeviceSyncModule", "quantumAnalyzerModule",
         "dataAcquisitionModule", "saveEngine"]
STATES = ("new", "finished")
API_LEVEL = 6
# Time for the module threads (and their savers) to start before a measurement, and for the save
# engine to count out its idle steps (200 of 10 ms after it was made or last wrote) before it rests.
SETTLE_NEW_S = 2.5
SETTLE_S = 0.5


def usage_now():
    """Processor seconds of the whole process (every thread) and its context switches so far."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime, usage.ru_nvcsw + usage.ru_nivcsw


def idle_for(seconds, settle):
    """Processor milliseconds and wake-ups per second of wall time while this thread only waits."""
    time.sleep(settle)
    cpu0, switches0 = usage_now()
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    cpu1, switches1 = usage_now()
    return {"cpu_ms_per_s": (cpu1 - cpu0) * 1000.0 / wall, "wakeups_per_s": (switches1 - switches0) / wall}


def probe(args):
    """One measurement process: makes the kind's modules and prints what they cost while idle."""
    lib = ctypes.CDLL(os.path.join(os.path.abspath(args.build), "libqvAPI.so"))
    connection = ctypes.c_void_p()

    def check(result, what):
        if result != 0:
            text = ctypes.create_string_buffer(4096)
            lib.qvAPIGetLastError(connection, text, ctypes.c_uint32(len(text)))
            raise RuntimeError("%s failed (%d): %s" % (what, result, text.value.decode(errors="replace")))

    check(lib.qvAPIInit(ctypes.byref(connection)), "qvAPIInit")
    check(lib.qvAPIConnectEx(connection, b"127.0.0.1", ctypes.c_uint16(args.port), ctypes.c_uint(API_LEVEL), None),
          "qvAPIConnectEx")
    kinds = [] if args.kind == "none" else KINDS if args.kind == "all" else [args.kind]
    handles = []
    for kind in kinds:
        handle = ctypes.c_uint64()
        check(lib.qvAPIModCreate(connection, ctypes.byref(handle), kind.encode()), "creating " + kind)
        handles.append(handle)
    result = {"new": idle_for(args.seconds, args.settle_new)}
    executed = 0
    for handle in handles:
        # A module whose thread failed at its first step without a device reports that at the finish.
        if lib.qvAPIModExecute(connection, handle) == 0 and lib.qvAPIModFinish(connection, handle) == 0:
            executed += 1
    result["finished"] = idle_for(args.seconds, SETTLE_S)
    result["finished"]["executed"] = executed
    print(json.dumps(result), flush=True)
    # Ending the handle stops the modules' threads and closes the session.
    lib.qvAPIDestroy(connection)
    return 0


def measure(script, build, port, kind, seconds, settle_new):
    out = subprocess.run([sys.executable, script, "--probe", "--build", build, "--port", str(port), "--kind", kind,
                          "--seconds", str(seconds), "--settle-new", str(settle_new)], capture_output=True, text=True,
                         timeout=120 + 4 * seconds + settle_new)
    if out.returncode != 0:
        raise RuntimeError("measuring %s failed:\n%s" % (kind, out.stderr[-2000:]))
    return json.loads(out.stdout.strip().splitlines()[-1])


def spread(values):
    return "%.2f ... %.2f" % (min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build directory (holds libqvAPI.so)")
    parser.add_argument("--runs", type=int, default=5, help="rounds of measurements")
    parser.add_argument("--seconds", type=float, default=3.0, help="length of one idle measurement")
    parser.add_argument("--kinds", default=",".join(KINDS), help="comma-separated kinds to measure")
    parser.add_argument("--settle-new", type=float, default=SETTLE_NEW_S,
                        help="seconds from making the modules to the start of the \"new\" measurement")
    parser.add_argument("--probe", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int, default=0, help=argparse.SUPPRESS)
    parser.add_argument("--kind", default="none", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.probe:
        return probe(args)

    from sim_process import SimProcess
    kinds = [k for k in args.kinds.split(",") if k]
    unknown = [k for k in kinds if k not in KINDS]
    if unknown:
        parser.error("unknown kinds: " + ", ".join(unknown))
    names = ["none", "all"] + kinds
    script = os.path.abspath(__file__)
    rounds = []
    load_before = os.getloadavg()[0]
    with SimProcess("--devices", "dev1") as sim:
        for _ in range(args.runs):
            order = names[:]
            random.shuffle(order)
            rounds.append({kind: measure(script, args.build, sim.port, kind, args.seconds, args.settle_new)
                           for kind in order})
    print("load %.1f before, %.1f after, %d processors; %d rounds of %.1f s per state, \"new\" from %.1f s"
          % (load_before, os.getloadavg()[0], os.cpu_count(), args.runs, args.seconds, args.settle_new))
    print("%-22s %-8s %3s %7s %15s %9s %11s %15s" % ("kind", "state", "ran", "ms/s", "spread", "wakeups/s",
                                                       "excess ms/s", "spread"))
    for kind in names:
        for state in STATES:
            cpu = [r[kind][state]["cpu_ms_per_s"] for r in rounds]
            wakeups = [r[kind][state]["wakeups_per_s"] for r in rounds]
            excess = [r[kind][state]["cpu_ms_per_s"] - r["none"][state]["cpu_ms_per_s"] for r in rounds]
            ran = str(rounds[0][kind][state]["executed"]) if state == "finished" else "-"
            print("%-22s %-8s %3s %7.2f %15s %9.1f %11.2f %15s" % (kind, state, ran, statistics.median(cpu),
                                                                  spread(cpu), statistics.median(wakeups),
                                                                  statistics.median(excess), spread(excess)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
