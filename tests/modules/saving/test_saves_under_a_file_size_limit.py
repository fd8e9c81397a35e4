"""Saves that a file-size limit (a batch system's limit, `ulimit -f`) cuts short: in a process of its own that
keeps the limit to its end, each format's save fails and says so, and the process then exits cleanly, the
libraries' own clean-up at exit included."""
import os
import subprocess
import sys
import textwrap

from sim_process import SimProcess

# Above the first bytes of every writer's file, below the files of the grid saved here.
LIMIT = 1024

CHILD = textwrap.dedent("""
    import resource, signal, sys
    import vexal.qvPython as q
    from test_save_call import measure_grid
    from waiting import save_and_await_its_end

    port, folder = int(sys.argv[1]), sys.argv[2]
    daq = q.qvDAQServer("127.0.0.1", port, 6)
    daq.setDouble("/dev1/demods/0/rate", 10000.0)
    module = daq.dataAcquisitionModule()
    measure_grid(None, module)
    module.set("save/directory", folder)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (%d, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    for fileformat in ("hdf5", "mat", "csv"):
        module.set("save/fileformat", fileformat)
        print(fileformat, save_and_await_its_end(module, fileformat), flush=True)
    module.clear()
""" % LIMIT)


def test_saves_cut_short_by_a_file_size_limit_fail_and_the_process_exits_cleanly(tmp_path):
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here] + sys.path))
    with SimProcess("--devices", "dev1") as sim:
        done = subprocess.run([sys.executable, "-c", CHILD, str(sim.port), str(tmp_path)], env=env,
                              capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr[-2000:])
    reported = dict(line.split(" ", 1) for line in done.stdout.splitlines())
    assert sorted(reported) == ["csv", "hdf5", "mat"], done.stdout
    assert all(text != "None" for text in reported.values()), done.stdout
    # Nothing unfinished is left under a final name.
    assert [p.name for p in tmp_path.rglob("*") if p.is_file() and not p.name.startswith(".")] == []
