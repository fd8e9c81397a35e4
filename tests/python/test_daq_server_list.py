"""qvDAQServer listing, help and device commands: the argument rules of listNodes and listNodesJSON
and the flags they send."""
import json

import pytest

import vexal.qvPython as q
from daq_support import DEVICE, Sim

DEMOD = "/%s/demods/0" % DEVICE


def list_flags(sim, name):
    return [r["flags"] for r in sim.sent(name=name)]


# (extra positional arguments, keyword arguments, flags sent or (error type, text))
LIST_NODES = [
    ((), {}, 2),
    ((3,), {}, 3),
    ((q.qvListEnum.recursive,), {}, 1),
    ((q.qvListEnum.recursive | q.qvListEnum.leavesonly,), {}, 5),
    ((), {"recursive": True}, 3),
    ((), {"all": True}, 0),
    ((), {"all": True, "recursive": True}, 1),
    ((), {"absolute": False}, 0),
    ((7,), {"leafsonly": False}, 3),
    ((0,), {"streamingonly": 1, "excludevectors": 1.0}, 0x1000010),
    ((), {"recursive": None}, 2),
    ((1, 2), {}, (TypeError, "listNodes() takes 1 optional positional argument but more were given")),
    (("x", 2), {}, (RuntimeError, "Unable to cast")),  # the conversion comes before the count
    ((-1,), {}, (RuntimeError, "Unable to cast")),
    ((), {"nonsense": True}, (TypeError, "got an unexpected flag 'nonsense'")),
    ((), {"recursive": "yes"}, (RuntimeError, "Unable to cast")),
]

LIST_NODES_JSON = [
    ((), {}, 0),
    ((7,), {}, 7),
    ((), {"settingsonly": True}, 8),
    ((), {"basechannelonly": True, "all": True}, 0x40),
    ((1, 2), {}, (TypeError, "listNodesJSON() takes 1 optional positional argument but more were given")),
    ((), {"recursive": True}, (TypeError, "got an unexpected flag 'recursive'")),
    ((), {"absolute": False}, (TypeError, "got an unexpected flag 'absolute'")),
    ((), {"leafsonly": True}, (TypeError, "got an unexpected flag 'leafsonly'")),
    ((), {"leavesonly": True}, (TypeError, "got an unexpected flag 'leavesonly'")),
]


def check_listing(daq, sim, method, request, args, kwargs, expected):
    if isinstance(expected, tuple):
        error, text = expected
        with pytest.raises(error) as e:
            getattr(daq, method)(DEMOD, *args, **kwargs)
        assert str(e.value).startswith(text)
        assert sim.sent() == []
        return None
    result = getattr(daq, method)(DEMOD, *args, **kwargs)
    assert list_flags(sim, request) == [expected]
    return result


@pytest.mark.parametrize("args, kwargs, expected", LIST_NODES)
def test_list_nodes_argument_table(daq, sim, args, kwargs, expected):
    result = check_listing(daq, sim, "listNodes", "listNodes", args, kwargs, expected)
    assert result is None or all(type(p) is str for p in result)


@pytest.mark.parametrize("args, kwargs, expected", LIST_NODES_JSON)
def test_list_nodes_json_argument_table(daq, sim, args, kwargs, expected):
    result = check_listing(daq, sim, "listNodesJSON", "listNodesJson", args, kwargs, expected)
    assert result is None or type(result) is str


def test_list_nodes_result(daq):
    nodes = daq.listNodes(DEMOD)
    assert "%s/rate" % DEMOD in nodes and "%s/sample" % DEMOD in nodes
    assert daq.listNodes(DEMOD, streamingonly=True) == ["%s/sample" % DEMOD]


def test_list_nodes_json_result(daq):
    described = json.loads(daq.listNodesJSON(DEMOD + "/rate"))
    [(path, entry)] = described.items()
    assert path.lower() == DEMOD + "/rate" and entry["Unit"] == "1/s"


def test_a_listing_longer_than_the_reply_time_out_over_an_honest_slow_link_arrives_whole():
    # 5,500 settings make a JSON listing of about 1.4 MB: some 18 s at 80,000 bytes a second, above the
    # slowest link the connection takes for honest (64 KiB/s) and longer than the 15 s reply time-out.
    with Sim("--devices", DEVICE, "--knob", "stream_interval_ms=0", "--settings-nodes", "5500") as sim:
        daq = q.qvDAQServer("127.0.0.1", sim.port, 6)
        sim.control(cmd="knob", name="link_bytes_per_s", value=80000)
        listing = json.loads(daq.listNodesJSON("/" + DEVICE, 3))
        assert "/%s/qas/0/thresholds/5499/level" % DEVICE in {path.lower() for path in listing}
        # The session goes on.
        assert daq.listNodes(DEMOD + "/rate") == [DEMOD + "/rate"]


def test_help_prints_and_returns_nothing(daq, capsys):
    assert daq.help(DEMOD + "/adcselect") is None
    # The rendered text, then print's line feed.
    assert capsys.readouterr().out == (
        "\n%s/adcselect\nSimulated node %s/adcselect.\n" % (DEMOD, DEMOD) +
        "Properties: Read, Write, Setting\nType: Integer (64 bit)\nUnit: None\nOptions:\n"
        '  0 = "sigin0|signal_input0": Sig In 1\n'
        '  1 = "sigin1|signal_input1": Sig In 2\n'
        "\n")
    daq.help("/%s/no/such/node" % DEVICE)
    assert capsys.readouterr().out == "\nNo corresponding node has been found. \n\n"


def test_help_needs_a_path(daq):
    with pytest.raises(TypeError):
        daq.help()


def test_device_commands(daq, sim):
    daq.connectDevice("dev5678", "1GbE")
    daq.connectDevice("dev5679", "USB", "param=1")
    daq.disconnectDevice("dev5678")
    daq.update()
    sent = [(r["name"], r.get("device"), r.get("interface"), r.get("parameters")) for r in sim.sent()
            if r["name"] != "setBytes"]
    assert sent == [("connectDevice", "dev5678", "1GbE", ""), ("connectDevice", "dev5679", "USB", "param=1"),
                    ("disconnectDevice", "dev5678", None, None), ("updateDevices", None, None, None)]
    # The usage event of a device connect names the device.
    usage = [r["text"] for r in sim.sent(name="setBytes")]
    assert len(usage) == 2 and "dev5678" in usage[0] and "DeviceConnect" in usage[0]


def test_program_rt(daq, sim, tmp_path):
    image = tmp_path / "program.mem"
    image.write_text("// two words\n00000001\n0000ABCD\n")
    daq.programRT(DEVICE, str(image))
    [upload] = sim.sent(name="setBytes")
    assert upload["path"] == "/%s/cpus/0/program" % DEVICE and upload["length"] > 0
    with pytest.raises(RuntimeError, match="Can't read mem file"):
        daq.programRT(DEVICE, str(tmp_path / "missing.mem"))
