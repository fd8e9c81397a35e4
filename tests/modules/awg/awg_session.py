"""What the tests of the AWG module "awgModule" share: a module against the simulated data server,
the images it writes, the words the server holds, and requests served to their end."""
import contextlib
import gc
import os
import tempfile

import numpy as np

from waiting import wait_until

PROGRAM = "wave w = ones(64);\nplayWave(1, w);\n"
GENERIC = "var a = 1;\nwhile (a < 9) { a = a + 2; }\n"   # for every family, also those without playWave
BRALO_REVISION = 38322   # the bitstream revision images for the BRALO family ask for


def crc16(data):
    """CRC-16/CCITT-FALSE, bit by bit."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


@contextlib.contextmanager
def awg(*sim_args, devices="dev1", device="dev1", execute=True, **params):
    import vexal.qvPython as q
    from sim_process import SimProcess

    with SimProcess("--devices", devices, *sim_args) as sim, tempfile.TemporaryDirectory() as directory:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.awgModule()
        try:
            module.set("directory", directory)
            module.set("device", device)
            for name, value in params.items():
                module.set(name.replace("__", "/"), value)
            if execute:
                module.execute()
            yield sim, module, directory
        finally:
            module.clear()
            del module, daq
            gc.collect()


def image(directory, name):
    with open(os.path.join(directory, "awg", "elf", name), "rb") as f:
        return f.read()


def server_words(sim, path):
    answer = sim.control(cmd="get", path=path)
    assert answer["ok"], answer
    return np.array(answer["value"]["vector"], dtype=np.uint32).tobytes()


def serve(module, name, value, timeout=30.0):
    """Makes a request; once it is applied the request parameters hold it until the module has served
    it (a get waits for queued settings). Returns the status lines."""
    module.set(name, value)
    wait_until(lambda: module.getString("compiler/sourcestring") == "" and module.getInt("compiler/start") == 0
               and module.getInt("elf/upload") == 0, "the request is served", timeout)
    return module.getString("compiler/statusstring").split("\n")


def compile_and_upload(module, program=PROGRAM):
    return serve(module, "compiler/sourcestring", program)



def upload_failure(module, sim, directory, prepare):
    """Compiles without upload, prepares the failure, asks for an upload; the status lines after it."""
    module.set("compiler/upload", 0)
    lines = compile_and_upload(module)
    assert lines[-1] == "Compilation successful" and module.getInt("elf/status") == -1
    prepare(sim, module, directory)
    return serve(module, "elf/upload", 1, timeout=60)

