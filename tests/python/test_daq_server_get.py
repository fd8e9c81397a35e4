"""qvDAQServer reads: typed getters, single samples, get and getList with their argument rules."""
import collections
import warnings

import numpy as np
import pytest

import vexal.qvPython as q
from daq_support import DEVICE

DEMOD = "/%s/demods/0" % DEVICE
RATE = DEMOD + "/rate"


def get_flags(sim):
    """Flags of the getNodes requests the session sent since the mark."""
    return [r["flags"] for r in sim.sent(name="getNodes")]


def test_typed_getters(daq, sim):
    sim.control(cmd="set", path=RATE, value=1250.0)
    sim.control(cmd="set", path=DEMOD + "/order", value=5)
    sim.control(cmd="set", path="/%s/sigouts/0/gain" % DEVICE, value=[0.5, -2.0])
    sim.control(cmd="add", path="/%s/raw/text" % DEVICE, kind="bytes", value={"hex": "616263"})
    assert daq.getDouble(RATE) == 1250.0
    assert daq.getInt(DEMOD + "/order") == 5 and type(daq.getInt(DEMOD + "/order")) is int
    assert daq.getComplex("/%s/sigouts/0/gain" % DEVICE) == complex(0.5, -2.0)
    assert daq.getString("/%s/features/options" % DEVICE) == "MF\nPID"
    assert daq.getStringUnicode("/%s/features/options" % DEVICE) == "MF\nPID"
    # A byte array comes back as str, not bytes.
    assert daq.getByte("/%s/raw/text" % DEVICE) == "abc"


# Each getter and the request it sends, with the path its failure names.
GETTERS = {
    "getDouble": (lambda daq: daq.getDouble(RATE), 4, RATE),
    "getInt": (lambda daq: daq.getInt(DEMOD + "/order"), 4, DEMOD + "/order"),
    "getComplex": (lambda daq: daq.getComplex("/%s/sigouts/0/gain" % DEVICE), 4, "/%s/sigouts/0/gain" % DEVICE),
    "getString": (lambda daq: daq.getString("/%s/features/devtype" % DEVICE), 4, "/%s/features/devtype" % DEVICE),
    "getByte": (lambda daq: daq.getByte("/%s/features/devtype" % DEVICE), 4, "/%s/features/devtype" % DEVICE),
    "getSample": (lambda daq: daq.getSample(DEMOD + "/sample"), 4, DEMOD + "/sample"),
    "get": (lambda daq: daq.get(RATE, True), 37, RATE),
}


@pytest.mark.parametrize("getter", sorted(GETTERS))
def test_a_get_answered_by_a_status_of_success_fails_saying_so(daq, sim, getter):
    call, request, path = GETTERS[getter]
    sim.control(cmd="fault", on="request", type=request, action="error", status=0)
    with pytest.raises(RuntimeError) as failed:
        call(daq)
    assert str(failed.value) == ("QVAPICommandException with status code: 32782 - Command failed internally. "
                                 "Extended information: The data server answered the get of '%s' with a status "
                                 "(code 0, no error) instead of a value." % path)
    assert daq.getDouble(RATE) == 1000.0  # the session goes on


def test_a_connect_whose_revision_read_is_answered_by_a_status_of_success_fails(sim):
    sim.control(cmd="fault", on="request", type=4, path="/qv/about/revision", action="error", status=0)
    with pytest.raises(RuntimeError, match="answered the get of '/qv/about/revision' with a status"):
        q.qvDAQServer("127.0.0.1", sim.port, 6)


@pytest.mark.parametrize("getter", ["getByte", "getString", "getStringUnicode"])
def test_a_text_value_that_is_no_utf8_fails_naming_its_path_and_byte(daq, sim, getter):
    path = "/%s/raw/binary" % DEVICE
    sim.control(cmd="add", path=path, kind="bytes", value={"hex": "41ff00fe"})
    with pytest.raises(RuntimeError) as failed:
        getattr(daq, getter)(path)
    assert str(failed.value) == ("The data server's value of '%s' is no UTF-8 text (byte 0xff at offset 1)." %
                                 path)
    assert daq.getDouble(RATE) == 1000.0  # the session goes on


@pytest.mark.parametrize("call, message", [
    ("getDouble('/%s/nothing')" % DEVICE, "Value or node not found"),
    ("getInt('/%s/demods/0/rate,')" % DEVICE, "Path format invalid"),
    ("getString('/%s/demods/0 rate')" % DEVICE, "Path format invalid"),
])
def test_library_errors_are_runtime_errors(daq, call, message):
    with pytest.raises(RuntimeError, match=message):
        eval("daq." + call, {"daq": daq})


# A character that would not show is quoted, one that is part of a multi-byte character escaped: the
# message stays readable and the text a valid str.
@pytest.mark.parametrize("path, message", [
    ("/%s/demods/0 rate" % DEVICE, 'Path format invalid: " "'),
    ("/%s/demods/0/r\u00e4te" % DEVICE, 'Path format invalid: "\\xc3"'),
    ("/%s/demods/0/rate\t" % DEVICE, 'Path format invalid: "\\x09"'),
    ("/%s/demods/0/rate," % DEVICE, "Path format invalid: ,"),
])
def test_path_errors_show_the_character_they_refuse(daq, path, message):
    with pytest.raises(RuntimeError) as e:
        daq.getDouble(path)
    assert str(e.value) == message


def test_single_samples(daq, sim):
    sim.control(cmd="advance", ticks=123456789)
    demod = daq.getSample(DEMOD + "/sample")
    assert list(demod) == ["timestamp", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1"]
    assert [demod[k].dtype for k in ("timestamp", "x", "dio", "trigger")] == [np.uint64, np.float64, np.uint32,
                                                                             np.uint32]
    assert all(v.shape == (1,) for v in demod.values())
    dt = 60000  # 60 MHz clock, 1 kSa/s
    assert demod["timestamp"][0] == 123456789 // dt * dt
    assert demod["x"][0] ** 2 + demod["y"][0] ** 2 == pytest.approx(1e-6)
    assert demod["frequency"][0] == 1e5 and demod["auxin0"][0] == 0.5
    dio = daq.getDIO("/%s/dios/0/input" % DEVICE)
    assert list(dio) == ["timestamp", "dio"] and dio["dio"].dtype == np.uint32
    aux = daq.getAuxInSample("/%s/auxins/0/sample" % DEVICE)
    assert list(aux) == ["timestamp", "ch0", "ch1"] and aux["timestamp"][0] == 123456789 // 600000 * 600000


# (extra positional arguments, keyword arguments, flags asked of the server or the TypeError text)
GET_ARGUMENTS = [
    ((), {}, 8),
    ((True,), {}, 8),
    ((False, 0), {}, 0),
    ((False, 3), {}, 3),
    ((False, q.qvListEnum.settingsonly | q.qvListEnum.recursive), {}, 9),
    ((), {"settingsonly": False}, 0),
    ((), {"all": True, "recursive": True}, 1),
    ((False, 8), {"all": False}, 8),
    ((False, 8), {"settingsonly": False, "excludevectors": True}, 0x1000000),
    ((), {"leafsonly": True}, 12),
    ((), {"basechannelonly": True, "getonly": 1}, 0x8 | 0x40 | 0x80),
    ((), {"flat": True}, 8),
    ((1,), {}, "first optional positional argument of get() must be boolean"),
    ((0,), {}, "first optional positional argument of get() must be boolean"),
    ((False, 8, 1), {}, "get() takes from 1 to 2 optional positional arguments but more were given"),
    ((), {"bogus": True}, "got an unexpected flag 'bogus'"),
]


@pytest.mark.parametrize("args, kwargs, expected", GET_ARGUMENTS)
def test_get_argument_table(daq, sim, args, kwargs, expected):
    if isinstance(expected, str):
        with pytest.raises(TypeError) as e:
            daq.get(RATE, *args, **kwargs)
        assert str(e.value) == expected
        assert sim.sent() == []
    else:
        daq.get(RATE, *args, **kwargs)
        assert get_flags(sim) == [expected]


def test_get_keyword_value_without_truth_value_is_the_cast_error(daq, sim):
    with pytest.raises(RuntimeError, match="Unable to cast"):
        daq.get(RATE, recursive="yes")
    assert sim.sent() == []


def test_get_results_nested_and_flat(daq, sim):
    sim.control(cmd="set", path=RATE, value=1500.0)
    nested = daq.get(RATE)
    assert type(nested) is dict
    assert nested[DEVICE]["demods"]["0"]["rate"]["value"].tolist() == [1500.0]
    paths = "/%s/demods/1/rate,%s,/%s/demods/0/order" % (DEVICE, RATE, DEVICE)
    flat = daq.get(paths, True)
    assert type(flat) is collections.OrderedDict
    assert list(flat) == ["/%s/demods/1/rate" % DEVICE, RATE, "/%s/demods/0/order" % DEVICE]
    assert flat[RATE]["value"].dtype == np.float64 and flat[DEMOD + "/order"]["value"].dtype == np.int64
    # The keyword takes precedence over the positional flat.
    assert list(daq.get(RATE, True, flat=False)) == [DEVICE]


def test_get_of_a_streaming_node_with_default_flags_says_so(daq, sim):
    path = DEMOD + "/sample"
    with pytest.raises(TypeError) as e:
        daq.get(path)
    assert str(e.value) == ("get() failed to return any node for path '%s' with default flags "
                            "(settingsonly=True)." % path)
    # flat=True alone leaves the flags not given, so the check still runs.
    with pytest.raises(TypeError, match="with default flags"):
        daq.get(path, flat=True)
    assert set(daq.get(path, settingsonly=False, flat=True)[path]) >= {"timestamp", "x", "y"}
    assert list(daq.get(path, False, 0)) == [DEVICE]


def test_a_get_of_the_whole_device_with_flags_0_returns_every_node_that_holds_a_value(daq):
    # Flags 0 cover the streaming nodes too: their single samples come, a scope wave has none to give.
    result = daq.get("/" + DEVICE, True, 0)
    assert {RATE, DEMOD + "/sample", DEMOD + "/order"} <= set(result)
    assert "/%s/scopes/0/wave" % DEVICE not in result


def test_default_flags_check_matches_paths_as_the_session_normalised_them(daq):
    # The session adds the missing leading "/" and the node comes back; the check must see it.
    result = daq.get("%s/demods/0/rate/" % DEVICE, True)
    assert list(result) == [RATE]
    assert list(daq.get("/%s/DEMODS/0/*" % DEVICE.upper(), True))


def test_get_list(daq, sim):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = daq.getList(RATE)
        daq.getList(RATE, 0)
    assert [str(w.message) for w in caught] == ["getList(...) is deprecated in favor of get(...)"] * 2
    assert get_flags(sim) == [8, 0]
    assert [[p, sorted(v)] for p, v in result] == [[RATE, ["timestamp", "value"]]]


def test_get_list_warns_before_the_session_call_even_when_it_fails(daq, sim):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(RuntimeError):
            daq.getList("/%s/bad path" % DEVICE)
    assert len(caught) == 1


def test_get_list_under_an_error_filter_raises_the_warning_and_sends_nothing(daq, sim):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            daq.getList(RATE)
    assert sim.sent() == []


def test_debug_flag_adds_the_raw_extra_header_to_vector_records(daq):
    wave = "/%s/awgs/0/waveform/waves/0" % DEVICE
    daq.setVector(wave, np.arange(4, dtype=np.uint16))
    plain = daq.get(wave, True)[wave][0]
    assert "rawheader" not in plain and plain["vector"].tolist() == [0, 1, 2, 3]
    daq._debug = True
    assert {"rawheader", "rawheaderversion"} <= set(daq.get(wave, True)[wave][0])
