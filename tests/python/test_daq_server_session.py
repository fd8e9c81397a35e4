"""qvDAQServer construction, connection, usage events, the command log and the debug log."""
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest

import vexal.qvPython as q
from daq_support import DEVICE, PACKAGE_ROOT, Sim

NO_LEVEL_WARNING = ("Warning: Initializing a qvDAQServer without specifying the api level is not recommended. "
                    "Use qvDAQServer(host, port, api_level) instead. To find more about API levels please refer to ")
RATE = "/%s/demods/0/rate" % DEVICE


def handshakes(sim):
    return sim.requests(kind="handshake")


def usage_texts(sim):
    return [r["text"] for r in sim.requests(name="setBytes") if r["path"].lower() == "/qv/raw/system/usageevent"]


def test_constructor_with_api_level_connects_without_warning(sim):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
    assert caught == []
    assert daq.getConnectionAPILevel() == 6
    [handshake] = handshakes(sim)
    assert handshake["accepted"] and handshake["extended"]
    assert usage_texts(sim) == ['{"apiLevel_6":"open"}']
    assert daq._debug is False
    with pytest.raises(AttributeError):
        daq.extra = 1


def test_constructor_without_api_level_warns_once_and_connects_at_level_6(sim):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        daq = q.qvDAQServer("127.0.0.1", sim.port)
    assert [w.category for w in caught] == [DeprecationWarning]
    assert str(caught[0].message).startswith(NO_LEVEL_WARNING)
    assert daq.getConnectionAPILevel() == 6


def test_deprecation_warning_raised_as_error_propagates_and_opens_nothing(sim):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match="without specifying the api level"):
            q.qvDAQServer("127.0.0.1", sim.port)
    assert sim.requests(kind="connect") == []


def test_dash_w_error_gives_the_warning_not_a_system_error(sim):
    code = ("import vexal.qvPython as q\n"
            "try:\n"
            "    q.qvDAQServer('127.0.0.1', %d)\n"
            "except BaseException as e:\n"
            "    print(type(e).__name__)\n" % sim.port)
    result = subprocess.run([sys.executable, "-W", "error", "-c", code], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    assert result.stdout.strip() == "DeprecationWarning", result.stderr


def test_level_0_session_names_module_level_1_in_its_usage_event(sim):
    daq = q.qvDAQServer("127.0.0.1", sim.port, 0)
    assert daq.getConnectionAPILevel() == 0
    assert usage_texts(sim) == ['{"apiLevel_1":"open"}']


@pytest.mark.parametrize("kwargs, capnp", [
    ({"capnp": True}, True), ({"capnp": 1}, True),
    ({"capnp": False}, False), ({"capnp": None}, False), ({"capnp": 0}, False),
    ({"capnp": [1, 2]}, False),  # no truth value of its own kind: the binary message protocol stays
    ({"other": True}, False), ({}, False),
])
def test_capnp_keyword_selects_the_connection(sim, kwargs, capnp):
    daq = q.qvDAQServer("127.0.0.1", sim.port, 6, **kwargs)
    if capnp:
        # The Cap'n Proto connection connects lazily, checks no revision and writes no usage event.
        assert handshakes(sim) == [] and usage_texts(sim) == []
        with pytest.raises(RuntimeError, match="getDoubleData: Not implemented"):
            daq.getDouble(RATE)
    else:
        assert handshakes(sim)[0]["accepted"]
        assert daq.getDouble(RATE) == sim.control(cmd="get", path=RATE)["value"]


def test_a_failing_usage_event_write_does_not_fail_the_connect(sim):
    sim.control(cmd="fault", on="request", type=9, path="/QV/RAW/SYSTEM/USAGEEVENT", action="error",
                status=0x8000, text="usage refused", count=-1)
    daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
    assert [f["kind"] for f in sim.requests(kind="fault")] == ["fault"]
    daq.setDouble(RATE, 250.0)
    assert daq.getDouble(RATE) == 250.0
    # connectDevice reports a usage event too; its failure does not fail the device connect.
    daq.connectDevice("dev5555", "1GbE")
    assert len(sim.requests(kind="fault")) == 2
    assert "/dev5555/demods/0/rate" in daq.listNodes("/dev5555/demods/0")


@pytest.mark.parametrize("revision, refused", [(15728, True), (15729, False), (100000, False),
                                               (1000000005, True)])
def test_data_server_revision_check(sim, revision, refused):
    sim.control(cmd="set", path="/qv/about/revision", value=revision)
    if refused:
        with pytest.raises(RuntimeError) as e:
            q.qvDAQServer("127.0.0.1", sim.port, 6)
        assert str(e.value) == ("The Data Server version is below 0.0.15729. "
                                "Please update the Tessaline Data Server.")
    else:
        q.qvDAQServer("127.0.0.1", sim.port, 6)


def test_a_reconnect_refused_by_the_revision_check_leaves_no_connection(daq, sim):
    sim.control(cmd="set", path="/qv/about/revision", value=15728)
    [session] = sim.control(cmd="inject", action="reset")["sessions"]
    # The reset has reached the client once the server has closed its side.
    assert sim.control(cmd="wait_requests", kind="disconnect", session=session, count=1)["matched"]
    with pytest.raises(RuntimeError, match="The Data Server version is below 0.0.15729"):
        daq.connect()
    not_connected = "QVAPIConnectionException with status code: 32780. Connection invalid."
    with pytest.raises(RuntimeError) as read:
        daq.getDouble(RATE)
    with pytest.raises(RuntimeError) as write:
        daq.setDouble(RATE, 1234.0)
    assert (str(read.value), str(write.value)) == (not_connected, not_connected)
    # Nor does it make modules, which would reach the same data server.
    for factory in ("sweep", "dataAcquisitionModule", "deviceSettings"):
        with pytest.raises(RuntimeError) as made:
            getattr(daq, factory)()
        assert str(made.value) == not_connected
    assert sim.control(cmd="get", path=RATE)["value"] == 1000.0
    # The refused connection was closed by the client, and nothing went out on it after the check.
    assert sim.control(cmd="wait_requests", kind="disconnect", count=2)["matched"]
    assert sim.sent(name="setDouble") == []
    sim.control(cmd="set", path="/qv/about/revision", value=15729)
    daq.connect()
    daq.setDouble(RATE, 1234.0)
    assert daq.getDouble(RATE) == 1234.0
    daq.sweep().clear()  # and makes modules again


def test_connection_failure_is_a_runtime_error():
    with pytest.raises(RuntimeError, match="Could not connect to a Tessaline data server on host '127.0.0.1' and port 1"):
        q.qvDAQServer("127.0.0.1", 1, 6)


def test_an_unknown_host_name_says_in_words_that_it_could_not_be_resolved():
    host = "no-such-host.invalid"
    with pytest.raises(RuntimeError) as caught:
        q.qvDAQServer(host, 8005, 6)
    said = ("Could not connect to a Tessaline data server on host '%s' and port 8005. Make sure that the server is "
            "running, host / port names are correct, API / DataServer versions match. The host name '%s' could not "
            "be resolved: " % (host, host))
    # Without a name service the reason is that it did not answer.
    assert str(caught.value) in (said + "no host of that name is known.",
                                 said + "the name service did not answer, try again later.")


def test_disconnect_and_connect_again(daq, sim):
    daq.disconnect()
    assert sim.control(cmd="wait_requests", kind="disconnect", count=1)["matched"]
    with pytest.raises(RuntimeError):
        daq.getDouble(RATE)
    daq.connect()
    assert daq.getDouble(RATE) == sim.control(cmd="get", path=RATE)["value"]
    assert len(sim.requests(kind="connect")) == 2


def openings(sim, since):
    """What the server saw since the log index `since` of each opening: an accepted handshake, the read of
    its revision and the usage event, in the order they came."""
    seen = []
    for r in sim.control(cmd="requests", since=since, kind="all")["requests"]:
        if r["kind"] == "handshake" and r["accepted"]:
            seen.append("handshake")
        elif r["kind"] == "request" and r.get("path", "").lower() == "/qv/about/revision":
            seen.append(r["name"] + " revision")
        elif r["kind"] == "request" and r.get("path", "").lower() == "/qv/raw/system/usageevent" and "text" in r:
            seen.append(r["text"])
    return seen


def connect_failure(call):
    with pytest.raises(RuntimeError) as caught:
        call()
    return str(caught.value)


def end_server(sim, daq):
    """The server ends by its control command; a connect to its port meanwhile fails as a first one does,
    and a server started on the same port is connected again."""
    port = sim.port
    sim.control(cmd="shutdown")
    sim.stop()
    first = connect_failure(lambda: q.qvDAQServer("127.0.0.1", port, 6))
    assert first.startswith("Could not connect to a Tessaline data server on host '127.0.0.1' and port %d." % port)
    assert connect_failure(daq.connect) == first
    assert connect_failure(lambda: daq.getDouble(RATE)) == "Connection lost. The data server closed the connection."
    return Sim("--devices", DEVICE, "--knob", "stream_interval_ms=0", "--port", str(port))


def disconnect(sim, daq):
    daq.disconnect()
    assert sim.control(cmd="wait_requests", kind="disconnect", count=1)["matched"]
    return sim


def lose_connection(sim, daq):
    sim.control(cmd="inject", action="close", session=daq_session(sim))
    assert connect_failure(lambda: daq.getDouble(RATE)) == "Connection lost. The data server closed the connection."
    return sim


def daq_session(sim):
    """The server's id of the session's own connection: the first one it accepted."""
    return sim.control(cmd="requests", kind="connect")["requests"][0]["session"]


# How the connection goes, and whether the modules made before are still there at the next connect
# (a disconnect ends them).
CONNECTION_ENDS = {
    "server down": (end_server, True),
    "disconnected": (disconnect, False),
    "lost": (lose_connection, True),
}


@pytest.mark.parametrize("ending", CONNECTION_ENDS)
def test_connect_opens_a_working_connection_with_the_whole_opening(ending):
    ends, modules_stay = CONNECTION_ENDS[ending]
    sim = Sim("--devices", DEVICE, "--knob", "stream_interval_ms=0")
    try:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        module = daq.dataAcquisitionModule()
        module.set("device", DEVICE)
        sim = ends(sim, daq)
        since = sim.control(cmd="requests")["next"]
        daq.connect()
        assert openings(sim, since) == ["handshake", "get revision", '{"apiLevel_6":"open"}']
        daq.setDouble(RATE, 1500.0)
        assert daq.getDouble(RATE) == 1500.0
        if modules_stay:
            # The module is still there; a module whose own connection the server closed names that once.
            try:
                device = module.getString("device")
            except RuntimeError as e:
                assert str(e) == ("Connection lost. The data server closed the connection of the "
                                  "dataAcquisitionModule module.")
                device = module.getString("device")
            assert device == DEVICE
        # A connect on a connection that works sends nothing.
        since = sim.control(cmd="requests")["next"]
        daq.connect()
        assert sim.control(cmd="requests", since=since, kind="all")["requests"] == []
    finally:
        sim.stop()


def test_version_and_revision_of_a_session(daq):
    year_month, revision = q.__version__.rsplit(".", 1)
    assert daq.version() == year_month
    major, minor = (int(x) for x in year_month.split("."))
    assert daq.revision() == major * 10000000 + minor * 100000 + int(revision) % 100000


def test_debug_property(daq):
    assert daq._debug is False
    daq._debug = True
    assert daq._debug is True


def test_command_log_in_the_python_form_by_default(daq, tmp_path):
    log = tmp_path / "commands.py"
    daq.logOn(0xFFFFFFFF, str(log))
    daq.setDouble(RATE, 125.0)
    daq.getDouble(RATE)
    daq.logOff()
    text = log.read_text()
    assert "import vexal.qvPython as qv" in text
    assert "daq.setDouble('%s', 125)" % RATE in text
    daq.setDouble(RATE, 126.0)
    assert "126" not in log.read_text()


def test_command_log_of_tree_reads_listings_and_vectors_replays(daq, sim, tmp_path):
    wave = "/%s/awgs/0/waveform/waves/0" % DEVICE
    log = tmp_path / "commands.py"
    daq.logOn(0xFFFFFFFF, str(log))
    daq.get("/%s/demods/0" % DEVICE, True, 8)
    daq.listNodes("/%s/demods/0" % DEVICE, 0xFFFFFFFF)
    daq.setVector(wave, np.arange(4, dtype=np.uint16))
    daq.set([(wave, np.arange(3, dtype=np.uint16)), (RATE, 100.0)])
    daq.logOff()
    sim.mark()
    replay = subprocess.run([sys.executable, str(log)], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    assert replay.returncode == 0, replay.stderr + log.read_text()
    # The vectors come again with their type and length (their values are not logged).
    chunks = [r for r in sim.sent() if r["name"] == "vectorChunk"]
    assert [(r["elementType"], r["total"]) for r in chunks] == [(1, 4), (1, 3)], chunks


def test_command_log_that_cannot_be_opened(daq, tmp_path):
    with pytest.raises(RuntimeError):
        daq.logOn(0xFFFFFFFF, str(tmp_path / "missing" / "commands.py"))


@pytest.mark.parametrize("call", ["logOn(-1, 'x')", "logOn(1, 'x', -2)", "setDebugLevel(-1)"])
def test_negative_unsigned_arguments_are_type_errors(daq, call):
    with pytest.raises(TypeError):
        eval("daq." + call, {"daq": daq})


def run_isolated(code, sim):
    """The debug log is process-wide: these checks run in their own interpreter."""
    prelude = "import vexal.qvPython as q\nd = q.qvDAQServer('127.0.0.1', %d, 6)\n" % sim.port
    result = subprocess.run([sys.executable, "-c", prelude + code], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
    assert result.returncode == 0, result.stderr
    return result


def test_debug_log_to_a_directory(sim, tmp_path):
    run_isolated(
        "d.writeDebugLog(5, 'before logging started')\n"
        "assert d.getDebugLogpath() == ''\n"
        "d.setDebugLogpath(%r)\n"
        "assert d.getDebugLogpath() == %r\n"
        "d.setDebugLevel(1)\n"
        "d.writeDebugLog(4, 'a message from the test')\n"
        "d.writeDebugLog(0, 'below the threshold')\n" % (str(tmp_path), str(tmp_path)), sim)
    files = sorted(p for p in tmp_path.rglob("*.log"))
    assert [p.name.startswith("qvPython_") for p in files] == [True]
    text = files[0].read_text()
    assert "a message from the test" in text
    assert "below the threshold" not in text and "before logging started" not in text


def test_console_threshold_is_set_alone(sim, tmp_path):
    result = run_isolated(
        "d.setDebugLogpath(%r)\n"
        "d.setDebugLevel(1)\n"
        "d.setDebugLevelConsole(5)\n"
        "d.writeDebugLog(4, 'file only')\n"
        "d.writeDebugLog(5, 'both sinks')\n" % str(tmp_path), sim)
    output = result.stdout + result.stderr
    assert "both sinks" in output and "file only" not in output
    text = next(tmp_path.rglob("*.log")).read_text()
    assert "file only" in text and "both sinks" in text


def test_discovery_and_session_start_the_log_under_their_own_tags(sim, tmp_path):
    # Without a log path the files go below the temporary folder, in one folder per tag.
    result = subprocess.run(
        [sys.executable, "-c",
         "import vexal.qvPython as q\n"
         "q.qvDiscovery().setDebugLevel(2)\n"
         "q.qvDiscovery().setDebugLevel(2)\n"
         "d = q.qvDAQServer('127.0.0.1', %d, 6)\n"
         "d.setDebugLevel(2)\n"
         "d.writeDebugLog(4, 'from the session')\n" % sim.port],
        capture_output=True, text=True, timeout=60, env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT, TMPDIR=str(tmp_path)))
    assert result.returncode == 0, result.stderr
    logs = sorted(p.name.split("_")[0] for p in tmp_path.rglob("*.log"))
    assert "qvPythonDiscovery" in logs and "qvPython" in logs


def test_a_record_longer_than_a_log_file_is_cut_and_the_call_returns(sim, tmp_path):
    # A log file rotates before a record that would pass 102,400 bytes; a longer record would rotate on
    # every fresh file for ever. It is cut, marked, and written between its neighbours.
    run_isolated(
        "d.setDebugLogpath(%r)\n"
        "d.setDebugLevel(4)\n"
        "d.writeDebugLog(4, 'before')\n"
        "d.writeDebugLog(4, 'w' * 200000)\n"
        "d.writeDebugLog(4, 'after')\n" % str(tmp_path), sim)
    lines = [line for path in sorted(tmp_path.rglob("*.log")) for line in path.read_text().splitlines()]
    assert len(lines) == 3
    assert lines[0].endswith("before") and lines[2].endswith("after")
    assert lines[1].endswith("] " + "w" * 65536 + " [cut]")
    assert len(list(tmp_path.rglob("*.log"))) <= 2


def test_a_settings_file_with_a_huge_serial_loads_with_the_log_on(sim, tmp_path):
    # The load logs the file's serial and options; a 300 kB text in them ends the load as any other does.
    serial = "d" * 300000
    (tmp_path / "settings.xml").write_text(
        '<settings><deviceSettings deviceType="BRALOLI" deviceSerial="%s"><options><option>%s</option></options>'
        '<nodes/></deviceSettings></settings>' % (serial, "o" * 300000))
    result = run_isolated(
        "import time\n"
        "d.setDebugLogpath(%r)\n"
        "d.setDebugLevel(1)\n"
        "m = d.deviceSettings()\n"
        "m.set('device', %r)\n"
        "m.set('path', %r)\n"
        "m.set('command', 'load')\n"
        "m.set('throwonerror', 2)\n"
        "m.execute()\n"
        "while m.getInt('finished') != 1:\n"
        "    time.sleep(0.02)\n"
        "print(repr(m.getString('errortext')))\n"
        "m.clear()\n" % (str(tmp_path / "log"), DEVICE, str(tmp_path)), sim)
    # The file gives no setting: each keeps its value, as the text says, and nothing failed.
    assert "%s was loaded except for the settings it gives no value for, which keep their values: " % (
        tmp_path / "settings.xml") in result.stdout.strip().splitlines()[-1]
    lines = [line for path in (tmp_path / "log").rglob("*.log") for line in path.read_text().splitlines()]
    assert any(line.endswith(" [cut]") and "differs from the one saved in the settings file" in line
               for line in lines)
    assert max(len(line) for line in lines) < 102400


LIMIT = 65536
CUT_RECORDS = [
    ("'a' * 100 + '\\u00e9' + 'b' * 70000", "a" * 100 + "\u00e9" + "b" * (LIMIT - 102)),
    ("'\\u00e9' * 60000", "\u00e9" * (LIMIT // 2)),
    ("'x' + '\\U0001F600' * 40000", "x" + "\U0001F600" * ((LIMIT - 1) // 4)),
    ("'ab' + '\\u20ac' * 30000", "ab" + "\u20ac" * ((LIMIT - 2) // 3)),
]


def test_a_long_record_is_cut_at_the_last_character_that_fits_in_the_file_and_on_the_console(sim, tmp_path):
    result = run_isolated(
        "d.setDebugLogpath(%r)\n"
        "d.setDebugLevel(1)\n"
        "d.setDebugLevelConsole(4)\n" % str(tmp_path)
        + "".join("d.writeDebugLog(4, %s)\n" % message for message, _ in CUT_RECORDS), sim)
    # Each record nearly fills a file: the files rotate.
    text = "".join(path.read_bytes().decode("utf-8") for path in sorted(tmp_path.rglob("*.log")))
    console = (result.stdout + result.stderr)
    for where in (text, console):
        records = [line for line in where.splitlines() if "[cut]" in line]
        assert len(records) == len(CUT_RECORDS)
        for record, (_, kept) in zip(records, CUT_RECORDS):
            assert record.endswith(" " + kept + " [cut]"), record[-40:]
            assert len(record.split("] ", 3)[-1].encode("utf-8")) <= LIMIT + len(" [cut]")
