#!/usr/bin/python3
"""Demodulator samples per second delivered by qvDAQServer.poll into numpy arrays, next to a plain
socket read of the same stream.

The simulated data server prepares a backlog of samples first (its clock stands still until the
benchmark advances it, and the time is taken only once every message of the backlog is generated),
so both readers are measured draining the same bytes, not the server producing them. Each run reads
the whole backlog; the report gives medians of the runs and their ratios, and beside each rate the
reader's own processor time per sample (this process, all its threads): the server, slower than
either reader, can set the rate, while the processor time is the reader's alone.

    VEXAL_BUILD_DIR=build /usr/bin/python3 tests/python/poll_benchmark.py [--samples N] [--runs R]
"""
import argparse
import os
import socket
import statistics
import struct
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VEXAL_BUILD_DIR", os.path.join(HERE, "..", "..", "build")), "python"))
sys.path.insert(0, os.path.join(HERE, "..", "simserver"))

import vexal.qvPython as qv  # noqa: E402
from sim_process import SimProcess  # noqa: E402

DEVICE = "dev1234"
SAMPLE = "/%s/demods/0/sample" % DEVICE
RATE = 1e6                 # samples per second of the stream
DT = 60                    # ticks per sample at the 60 MHz clock
PER_MESSAGE = 50000        # samples per message (3.2 MB, below the 4 MiB event limit)
PER_STEP = 1000000         # the server sends at most this many samples per clock step
DEMOD_RECORD = np.dtype([("timestamp", "<u8"), ("x", "<f8"), ("y", "<f8"), ("frequency", "<f8"), ("phase", "<f8"),
                         ("dio", "<u4"), ("trigger", "<u4"), ("auxin0", "<f8"), ("auxin1", "<f8")])


class PlainReader:
    """Handshake, subscribe and node-data messages over a socket, with no library in between."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        line = b""
        while not line.endswith(b"\n"):
            line += self.sock.recv(1)
        self.sock.sendall(b"proto bin v4 r369256401\n")
        self.buf = bytearray()
        assert self.block()[0] == 1

    def fill(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(8 << 20)
            if not chunk:
                raise ConnectionError("closed by the server")
            self.buf += chunk

    def block(self):
        self.fill(12)
        msg_type, _, length, ref, _ = struct.unpack_from("<HHIHH", self.buf)
        self.fill(length)
        body = bytes(memoryview(self.buf)[12:length])
        del self.buf[:length]
        return msg_type, ref, body

    def subscribe(self, path):
        self.sock.sendall(struct.pack("<HHIHH", 11, 0, 14 + len(path), 1, 0) + struct.pack("<H", len(path)) +
                          path.encode())
        while self.block()[0] != 12:
            pass

    def read(self, count, copy_fields):
        """Reads `count` samples into numpy; with copy_fields as nine contiguous arrays, as poll gives them."""
        got = 0
        while got < count:
            msg_type, _, body = self.block()
            if msg_type != 15:
                continue
            value_type, n, path_length = struct.unpack_from("<HIH", body)
            records = np.frombuffer(body, DEMOD_RECORD, count=n, offset=8 + path_length)
            if copy_fields:
                fields = {name: np.ascontiguousarray(records[name]) for name in DEMOD_RECORD.names}
                got += len(fields["timestamp"])
            else:
                got += len(records)
        return got

    def close(self):
        self.sock.close()


def prepare_backlog(sim, samples, session_id):
    """Moves the clock so that `samples` samples fall due and waits until the server generated them all.
    One step at a time: the server sends at most PER_STEP samples of the steps it sees at once."""
    deadline = time.monotonic() + 120
    for first in range(0, samples, PER_STEP):
        step = min(PER_STEP, samples - first)
        expected = stream_messages(sim, session_id) + -(-step // PER_MESSAGE)
        sim.control(cmd="advance", ticks=step * DT)
        while stream_messages(sim, session_id) < expected:
            if time.monotonic() > deadline:
                raise RuntimeError("the server did not generate the backlog")
            time.sleep(0.005)


def stream_messages(sim, session_id):
    return next(s["streamMessages"] for s in sim.control(cmd="sessions")["sessions"] if s["id"] == session_id)


def newest_session(sim):
    return max(s["id"] for s in sim.control(cmd="sessions")["sessions"])


def run_plain(sim, samples, copy_fields):
    reader = PlainReader(sim.port)
    reader.subscribe(SAMPLE)
    prepare_backlog(sim, samples, newest_session(sim))
    start, cpu = time.perf_counter(), time.process_time()
    got = reader.read(samples, copy_fields)
    elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu
    reader.close()
    return got / elapsed, cpu / got


def run_poll(sim, samples):
    daq = qv.qvDAQServer("127.0.0.1", sim.port, 6)
    daq.subscribe(SAMPLE)
    # The session reads the time base once, at the first data, outside the timed part; a reply that
    # came only behind the whole backlog would make the first timed poll wait for all of it.
    sim.control(cmd="advance", ticks=10 * DT)
    deadline = time.monotonic() + 10
    while SAMPLE not in daq.poll(0.01, 10, flat=True) and time.monotonic() < deadline:
        pass
    prepare_backlog(sim, samples, newest_session(sim))
    got = 0
    start, cpu = time.perf_counter(), time.process_time()
    while got < samples:
        # Short polls, so that the wait after the last sample stays small next to the drain time.
        data = daq.poll(0.005, 5, flat=True)
        if SAMPLE in data:
            got += len(data[SAMPLE]["timestamp"])
    elapsed, cpu = time.perf_counter() - start, time.process_time() - cpu
    del daq
    return got / elapsed, cpu / got


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--samples", type=int, default=2000000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    results = {"qvDAQServer.poll into numpy": [], "plain socket, np.frombuffer": [],
               "plain socket, np.frombuffer + field copies": []}
    with SimProcess("--devices", DEVICE, "--knob", "stream_interval_ms=0",
                    "--knob", "max_samples_per_message=%d" % PER_MESSAGE) as sim:
        sim.control(cmd="set", path="/%s/demods/0/rate" % DEVICE, value=RATE)
        for _ in range(args.runs):
            results["qvDAQServer.poll into numpy"].append(run_poll(sim, args.samples))
            results["plain socket, np.frombuffer"].append(run_plain(sim, args.samples, False))
            results["plain socket, np.frombuffer + field copies"].append(run_plain(sim, args.samples, True))
    plain = results["plain socket, np.frombuffer"]
    print("demodulator samples per second and processor time per sample, %d samples per run, medians of %d "
          "interleaved runs; ratios to the plain socket read of the same run, median (lowest-highest); "
          "machine load %.2f on %d cores" % (args.samples, args.runs, os.getloadavg()[0], os.cpu_count()))
    for name, runs in results.items():
        rates = [r / p for (r, _), (p, _) in zip(runs, plain)]
        cpus = [c / p for (_, c), (_, p) in zip(runs, plain)]
        print("  %-45s %8.2f M/s  %.2f x (%.2f-%.2f)   %7.1f ns/sample processor  %.2f x (%.2f-%.2f)" %
              (name, statistics.median(r for r, _ in runs) / 1e6, statistics.median(rates), min(rates), max(rates),
               statistics.median(c for _, c in runs) * 1e9, statistics.median(cpus), min(cpus), max(cpus)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
