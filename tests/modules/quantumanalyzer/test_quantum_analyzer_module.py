"""The quantum analyzer module "quantumAnalyzerModule" from Python against the simulated data server's
result streams: the history of one path with its complex values."""
import gc

import numpy as np
from waiting import wait_until


def test_history_of_a_result_path():
    import vexal.qvPython as q
    from sim_process import SimProcess

    path = "/dev1234/qas/0/result/data/1/wave"
    with SimProcess("--devices", "dev1234", "--qa-results", "2") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.quantumAnalyzerModule()
        try:
            module.set("scalingq", 2.0)
            module.subscribe(path)
            module.execute()
            # Reads until two vectors have reached the history: each read takes the completed entries
            # once and the open one again, so the count is of distinct entries.
            stamps = set()

            def two_entries():
                for entry in module.read(True).get(path, []):
                    stamps.add(int(entry[0]["timestamp"]))
                return len(stamps) >= 2

            wait_until(two_entries, "two result vectors in the history")
            module.finish()
            result = module.read(True)
            assert path in result
            entries = result[path]
            vector = np.asarray(entries[-1][0]["vector"])
            assert vector.dtype == np.complex128 and len(vector) == 4
            # Result i of path 1 holds i + (1 + k)j; the imaginary parts are scaled by 2.
            assert np.allclose(vector.imag, 2.0 * (1.0 + np.arange(4)))
            assert np.all(vector.real == vector.real[0])
            assert path not in module.read(True)
        finally:
            module.clear()
            del module, daq
            gc.collect()
