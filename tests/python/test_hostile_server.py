"""A hostile data server, played by the simulated server's hostile answers: each case ends with the
library's error within the request time-out, and the process grows by no more than what the value
limit and the receive buffers allow. Every case runs in a Python process of its own, so that its peak
memory is its own."""
import json
import os
import subprocess
import sys
import textwrap
import time

import pytest

from daq_support import DEVICE, PACKAGE_ROOT, Sim

D = "/" + DEVICE
# The receive pool (13 receives of 1 MiB), one event's value (4 MiB) and room for the interpreter's
# own allocations; the cases below took 0.4 to 12 GB before.
GROWTH_LIMIT_KB = 96 * 1024
REQUEST_TIMEOUT_S = 15


def run_case(sim, body):
    """Runs `body` (Python using `daq`, a session to the server, or `connect()` to open one, and
    `control(...)`, its control channel) in a fresh interpreter; returns its outcome: the error text,
    the seconds it took and the growth of the process's peak memory over the connected state."""
    script = textwrap.dedent("""
        import json, resource, socket, sys, time
        sys.path.insert(0, {root!r})
        import numpy as np
        import vexal.qvPython as q
        channel = socket.create_connection(("127.0.0.1", {control_port}))
        replies = channel.makefile()
        def control(**cmd):
            channel.sendall(json.dumps(cmd).encode() + b"\\n")
            return json.loads(replies.readline())
        def connect():
            return q.qvDAQServer("127.0.0.1", {port}, 6)
        daq = None
        if {connect_first}:
            daq = connect()
            daq.getDouble("{d}/demods/0/rate")
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = time.monotonic()
        error = None
        try:
        {body}
        except RuntimeError as e:
            error = str(e)
        elapsed = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(json.dumps({{"error": error, "seconds": elapsed, "growth_kb": after - before}}))
    """).format(root=PACKAGE_ROOT, port=sim.port, control_port=sim.control_port, d=D,
                connect_first="connect()" not in body,
                body=textwrap.indent(textwrap.dedent(body), "    "))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture
def server():
    with Sim("--devices", DEVICE, "--knob", "stream_interval_ms=0") as sim:
        yield sim


def test_node_data_announcing_four_gibibytes_closes_with_corrupted_data_at_once(server):
    # The 21-byte reproducer of the fuzzers, then zeros for as long as the client reads.
    outcome = run_case(server, """
        control(cmd="inject", action="announced_block", type=15, length=0xFFFFFFF0)
        try:
            while True:
                daq.getDouble("{d}/demods/0/rate")
        except RuntimeError as first:
            # Every later call fails at once as well.
            t = time.monotonic()
            try:
                daq.getDouble("{d}/demods/0/rate")
            except RuntimeError:
                assert time.monotonic() - t < 1
            raise first
    """.format(d=D))
    assert "Corrupted data detected" in outcome["error"]
    assert outcome["seconds"] < REQUEST_TIMEOUT_S
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


# Cut into a running stream: headers that announce more than a message of their type can hold (the
# server then sends zeros for as long as the client reads), of a type the server never sends, or a
# type it sends only once, and random bytes.
CORRUPTIONS = {
    "node list announcing 4 GiB": dict(action="announced_block", type=3, ref=0, length=0xFFFFFFFF),
    # With a reference no request waits for: its bytes would be skipped, the stream's with them.
    "command status announcing 4 GiB": dict(action="announced_block", type=16, ref=7, length=0xFFFFFFFF),
    "type 200 announcing 2 GiB": dict(action="announced_block", type=200, ref=0, length=1 << 31),
    "hello announcing 2 GiB in the stream": dict(action="announced_block", type=1, ref=0, length=1 << 31),
    "4 kB of random bytes": dict(action="random", bytes=4096, seed=1),
}
CORRUPTED = "Corrupted data detected"


@pytest.mark.parametrize("corruption", CORRUPTIONS.values(), ids=CORRUPTIONS.keys())
def test_corrupted_bytes_in_a_stream_end_the_poll_with_corrupted_data(server, corruption):
    outcome = run_case(server, """
        daq.subscribe("{d}/demods/0/sample")
        control(cmd="knob", name="stream_interval_ms", value=10)
        while not daq.poll(0.05, 10, flat=True):
            pass
        control(cmd="inject", **{corruption!r})
        start = time.monotonic()
        while time.monotonic() - start < 2 * {timeout}:
            daq.poll(0.1, 10, flat=True)
    """.format(d=D, corruption=corruption, timeout=REQUEST_TIMEOUT_S))
    assert outcome["error"] is not None and CORRUPTED in outcome["error"]
    assert outcome["seconds"] < REQUEST_TIMEOUT_S
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


@pytest.mark.parametrize("corruption", CORRUPTIONS.values(), ids=CORRUPTIONS.keys())
def test_corrupted_bytes_under_a_running_sweep_end_it_with_corrupted_data(server, corruption):
    outcome = run_case(server, """
        control(cmd="knob", name="stream_interval_ms", value=10)
        module = daq.sweep()
        try:
            module.set("device", "{device}")
            module.set("start", 1000.0)
            module.set("stop", 100000.0)
            module.set("samplecount", 1000)
            module.subscribe("{d}/demods/0/sample")
            module.execute()
            while module.progress() == 0:
                time.sleep(0.01)
            control(cmd="inject", **{corruption!r})
            start = time.monotonic()
            while time.monotonic() - start < 2 * {timeout}:
                module.progress()
                module.finished()
                time.sleep(0.01)
        finally:
            cleared = time.monotonic()
            module.clear()
            assert time.monotonic() - cleared < 5, "clear took %.1f s" % (time.monotonic() - cleared)
    """.format(d=D, device=DEVICE, corruption=corruption, timeout=REQUEST_TIMEOUT_S))
    assert outcome["error"] is not None and CORRUPTED in outcome["error"]
    assert outcome["seconds"] < REQUEST_TIMEOUT_S
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


def test_hello_announcing_two_gibibytes_refuses_the_connection_at_once():
    with Sim("--devices", DEVICE, "--knob", "hello=flood") as sim:
        outcome = run_case(sim, """
            daq = connect()
        """)
    assert "Corrupted data detected" in outcome["error"]
    assert outcome["seconds"] < REQUEST_TIMEOUT_S
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


def test_a_flood_of_replies_to_no_request_is_dropped_as_it_arrives(server):
    # Five million bare replies (60 MB) to references the client never used, then ordinary requests.
    outcome = run_case(server, """
        control(cmd="inject", action="unsolicited", count=5000000)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            assert daq.getDouble("{d}/demods/0/rate") == 1000.0
            session = control(cmd="sessions")["sessions"][0]
            if session["floods"] == 0 and session["backlogBytes"] == 0:
                break
        assert daq.getDouble("{d}/demods/0/rate") == 1000.0
    """.format(d=D))
    assert outcome["error"] is None
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


def test_help_over_a_listing_nested_100000_deep_is_an_error_not_a_crash(server):
    server.control(cmd="fault", on="request", type=35, action="deep_json", depth=100000)
    outcome = run_case(server, """
        daq.help("{d}/demods/0/rate")
    """.format(d=D))
    assert "nesting deeper than 32 levels" in outcome["error"]
    assert outcome["seconds"] < REQUEST_TIMEOUT_S


def test_a_flood_of_data_nobody_subscribed_is_dropped_as_it_arrives(server):
    # 256 MB of the second demodulator's samples, never subscribed, ahead of a get's reply: nothing of
    # it is kept, and no poll hands it out.
    server.control(cmd="fault", on="request", type=4, action="flood", flood_path=D + "/demods/1/sample",
                   bytes=256 << 20)
    outcome = run_case(server, """
        daq.subscribe("{d}/demods/0/sample")
        assert daq.getDouble("{d}/demods/0/rate") == 1000.0
        polled = daq.poll(0.2, 10, flat=True)
        assert "{d}/demods/1/sample" not in polled, sorted(polled)
    """.format(d=D))
    assert outcome["error"] is None
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


# A vector value whose transfer ends before its total: the second of two frames missing, or a total of
# 0xFFFFFFFF bytes announced by its one frame. A lost transfer is an error, never an empty value.
VECTOR_CUTS = {
    "second of two frames missing": dict(keep=1),
    "total of 0xFFFFFFFF bytes in one frame": dict(keep=1, total=0xFFFFFFFF),
}


@pytest.mark.parametrize("cut", VECTOR_CUTS.values(), ids=VECTOR_CUTS.keys())
def test_a_vector_missing_frames_raises_instead_of_reading_as_empty(server, cut):
    vector = D + "/t/vec"
    server.control(cmd="add", path=vector, kind="vector", value={"elementType": 5, "vector": [0.5] * 16})
    server.control(cmd="knob", name="vector_frame_bytes", value=64)
    server.control(cmd="fault", on="request", type=37, action="vector_cut", **cut)
    outcome = run_case(server, """
        daq.get("{vector}", True)
    """.format(vector=vector))
    assert outcome["error"] is not None
    assert outcome["error"].startswith("The data server's vector value of '%s' is incomplete: 8 of its " % vector)


# Bare blocks of reference 0 of the server's reply types, flooded between a get's request and its reply:
# they answer no request, and the client holds nothing for them (kept, each took about a hundred bytes).
@pytest.mark.parametrize("reply_type", [27, 18], ids=["synced", "devices updated"])
def test_bare_replies_of_reference_0_before_a_reply_take_no_memory(server, reply_type):
    outcome = run_case(server, """
        control(cmd="fault", on="request", type=4, action="flood", bare_type={reply_type}, bytes=30000000)
        assert daq.getDouble("{d}/demods/0/rate") == 1000.0
        assert daq.getDouble("{d}/demods/0/rate") == 1000.0
    """.format(d=D, reply_type=reply_type))
    assert outcome["error"] is None
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


def test_a_get_of_several_nodes_takes_no_more_nodes_than_its_reply_announced(server):
    # A count of 1, then 200,000 values on distinct paths below the pattern: more is a lie, raised at the
    # second node.
    server.control(cmd="fault", on="request", type=37, action="many_nodes", announce=1, nodes=200000)
    outcome = run_case(server, """
        try:
            daq.get("{d}/t/many/*", True)
        finally:
            assert daq.getDouble("{d}/demods/0/rate") == 1000.0
    """.format(d=D))
    assert outcome["error"] == "The data server announced 1 node for '%s/t/many/*' and sent more." % D
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


def test_a_phantom_long_message_in_a_slow_stream_ends_the_polls_with_corrupted_data(server):
    # A node-data header announcing 4,000,000 bytes in the middle of a stream of 100 samples a second that
    # goes on: the stream's messages read as its rest, for minutes. Once under way for the request time-out,
    # it ends the connection.
    phantom = (15).to_bytes(2, "little") + bytes(2) + (4000000).to_bytes(4, "little") + bytes(4)
    outcome = run_case(server, """
        daq.setDouble("{d}/demods/0/rate", 100.0)
        daq.subscribe("{d}/demods/0/sample")
        control(cmd="fault", on="stream", after=3, action="raw", hex="{phantom}")
        deadline = time.monotonic() + 6 * {timeout}
        while time.monotonic() < deadline:
            control(cmd="advance", steps=1)
            daq.poll(0.02, 10, flat=True)
    """.format(d=D, phantom=phantom.hex(), timeout=REQUEST_TIMEOUT_S))
    assert outcome["error"] is not None and CORRUPTED in outcome["error"], outcome
    assert outcome["growth_kb"] < GROWTH_LIMIT_KB


def test_a_reply_later_than_its_time_out_whose_bytes_still_come_is_a_time_out_and_the_session_goes_on(server):
    # A get of four values trickled a byte every 80 ms: its deadline passes inside a block that is still
    # arriving, well framed. The get times out; the late pieces that follow are no reply to the next call.
    paths = ",".join("%s/demods/%d/rate" % (D, i) for i in range(4))
    server.control(cmd="fault", on="request", type=37, action="trickle", ms=80)
    outcome = run_case(server, """
        try:
            daq.get("{paths}", True)
        finally:
            control(cmd="inject", action="release")
            assert daq.getDouble("{d}/demods/0/rate") == 1000.0
    """.format(d=D, paths=paths))
    assert outcome["error"] is not None and "timed out" in outcome["error"], outcome
