"""A data server that lies. Replies that lie about what was asked (its request faults `other_path`,
`listing_bytes`, `element_type` and `wrong_type`; a path or pattern answered with a node it does not name or
match; a status of success in place of a reply): each call raises RuntimeError with a text that says what the
server did, returns no value, and the session's next call works. A vector upload whose chunks are not each
answered once fails, whatever order the answers take; a vector that comes incomplete through a poll comes as a
failed value; a record of a path that is no UTF-8 or too long costs a poll none of its good samples."""
import struct

import numpy as np
import pytest

from daq_support import DEVICE

D = "/" + DEVICE
RATE = D + "/demods/0/rate"
RATES = D + "/demods/*/rate"
WAVE = D + "/awgs/0/waveform/waves/0"


@pytest.mark.parametrize("fault, call, message", [
    ({"type": 4, "path": RATE, "action": "other_path", "path_of": D + "/oscs/0/freq"}, lambda d: d.getDouble(RATE),
     "The data server answered the read of '%s' with the value of '%s/oscs/0/freq'." % (RATE, D)),
    ({"type": 4, "path": RATE, "action": "other_path", "path_of": D + "/oscs/0/freq"}, lambda d: d.getInt(RATE),
     "The data server answered the read of '%s' with the value of '%s/oscs/0/freq'." % (RATE, D)),
    ({"type": 4, "path": RATES, "action": "other_path", "path_of": D + "/oscs/0/freq"},
     lambda d: d.getDouble(RATES),
     "The data server answered the read of '%s' with the value of '%s/oscs/0/freq'." % (RATES, D)),
    ({"type": 4, "path": RATES, "action": "other_path", "path_of": D + "/oscs/0/freq"},
     lambda d: d.getString(RATES),
     "The data server answered the read of '%s' with the value of '%s/oscs/0/freq'." % (RATES, D)),
    ({"type": 37, "action": "other_path", "path_of": D + "/oscs/0/freq"}, lambda d: d.get(RATES, True),
     "The data server answered the read of '%s' with the value of '%s/oscs/0/freq'." % (RATES, D)),
    ({"type": 37, "action": "other_path", "path_of": D + "/oscs/0/freq"}, lambda d: d.get(RATE),
     "The data server answered the read of '%s' with the value of '%s/oscs/0/freq'." % (RATE, D)),
    ({"type": 37, "action": "other_path", "path_of": D + "/oscs/0/freq"},
     lambda d: d.get(RATE + "," + D + "/demods/1/*", True),
     "The data server answered the read of '%s,%s/demods/1/*' with the value of '%s/oscs/0/freq'." % (RATE, D, D)),
    ({"type": 4, "path": RATE, "action": "wrong_type"}, lambda d: d.getDouble(RATE),
     "QVAPICommandException with status code: 32782. Command failed internally. The data "
     "server answered with the wrong kind of message (type 3)."),
    ({"type": 2, "action": "listing_bytes", "hex": (D + "/caf\xe9").encode("latin-1").hex()},
     lambda d: d.listNodes(D), "The data server's listing is no UTF-8 text (byte 0xe9 at offset 12)."),
    ({"type": 35, "action": "listing_bytes", "hex": b'{"a\xff": 1}'.hex()},
     lambda d: d.listNodesJSON(D), "The data server's listing is no UTF-8 text (byte 0xff at offset 3)."),
    ({"path": WAVE, "action": "element_type", "element_type": 99}, lambda d: d.get(WAVE, True),
     "The data server sent a vector frame of the unknown element type 99."),
], ids=["other path, double", "other path, integer", "pattern, double", "pattern, text", "pattern, many nodes",
        "many nodes", "list of many nodes", "wrong type", "listing", "JSON listing",
        "vector element type"])
def test_a_lying_reply_raises_what_the_server_did_and_the_session_goes_on(daq, sim, fault, call, message):
    daq.setVector(WAVE, np.arange(4, dtype=np.uint16))
    sim.control(cmd="fault", on="request", **fault)
    with pytest.raises(RuntimeError) as raised:
        call(daq)
    assert str(raised.value) == message
    assert sim.control(cmd="faults")["rules"][0]["count"] == 0, "the lie was never told"
    assert daq.getDouble(RATE) == sim.control(cmd="get", path=RATE)["value"]
    assert daq.get(WAVE, True)[WAVE][0]["vector"].tolist() == [0, 1, 2, 3]


STATUS_OF_SUCCESS = ("QVAPICommandException with status code: 32782 - Command failed internally. Extended "
                     "information: The data server answered with a status (code 0, no error) instead of its reply.")


# A status of the code of success in place of the reply of each kind of request: (request type, call).
@pytest.mark.parametrize("request_type, call", [
    (8, lambda d: d.setDouble(RATE, 2000.0)),
    (19, lambda d: d.syncSetInt(D + "/demods/0/order", 3)),
    (48, lambda d: d.setComplex(D + "/sigouts/0/gain", 1j)),
    (9, lambda d: d.setString(D + "/features/devtype", "x")),
    (31, lambda d: d.setVector(WAVE, np.arange(4, dtype=np.uint16))),
    (11, lambda d: d.subscribe(D + "/demods/0/sample")),
    (13, lambda d: d.unsubscribe(D + "/demods/0/sample")),
    (2, lambda d: d.listNodes(D)),
    (35, lambda d: d.listNodesJSON(D)),
    (26, lambda d: d.sync()),
], ids=["write", "synchronous write", "complex write", "byte write", "vector upload", "subscribe", "unsubscribe",
        "listing", "JSON listing", "sync"])
def test_a_status_of_success_in_place_of_a_reply_fails_saying_so(daq, sim, request_type, call):
    sim.control(cmd="fault", on="request", type=request_type, action="error", status=0)
    with pytest.raises(RuntimeError) as failed:
        call(daq)
    assert str(failed.value) == STATUS_OF_SUCCESS
    assert daq.getDouble(RATE) == sim.control(cmd="get", path=RATE)["value"]  # the session goes on


# Three chunks of 512, 512 and 76 elements.
THREE_CHUNKS = np.arange(1100, dtype=np.uint16)
LAST_CHUNK_REFUSED = ("QVAPIServerException with status code: 36878. Vector transfer error: data have different "
                      "length than expected.")
ACKNOWLEDGED_TWICE = ("QVAPICommandException with status code: 32782 - Command failed internally. Extended "
                      "information: The data server acknowledged 4 chunks of the upload of '%s', which sent 3." % WAVE)


# An acknowledgement sent twice never stands for another chunk's: the faults on the upload's chunks, and
# what the upload raises.
@pytest.mark.parametrize("faults, message", [
    ([{"chunk": "first", "action": "twice"}, {"chunk": "last", "action": "error", "status": 0x900E}],
     LAST_CHUNK_REFUSED),
    ([{"chunk": "last", "action": "error", "status": 0x900E}], LAST_CHUNK_REFUSED),
    ([{"chunk": "first", "action": "twice"}], ACKNOWLEDGED_TWICE),
    ([{"chunk": "last", "action": "twice"}], ACKNOWLEDGED_TWICE),
], ids=["first doubled, last refused", "last refused", "first doubled", "last doubled"])
def test_a_vector_upload_succeeds_only_when_each_chunk_is_answered_once(daq, sim, faults, message):
    for rule in faults:
        sim.control(cmd="fault", on="request", type=31, **rule)
    with pytest.raises(RuntimeError) as failed:
        daq.setVector(WAVE, THREE_CHUNKS)
    assert str(failed.value) == message
    assert all(rule["count"] == 0 for rule in sim.control(cmd="faults")["rules"])
    # The upload's answers are all taken: none of them fails the next call.
    assert daq.getDouble(RATE) == sim.control(cmd="get", path=RATE)["value"]
    daq.setVector(WAVE, THREE_CHUNKS)
    assert daq.get(WAVE, True)[WAVE][0]["vector"].tolist() == THREE_CHUNKS.tolist()


# A read answered with node data of a path longer than an event holds names the path.
def test_a_get_answered_with_a_path_too_long_for_an_event_names_it(daq, sim):
    long_path = D + "/t/" + "x" * 300
    sim.control(cmd="add", path=long_path, kind="double", value=1.5)
    for call in (lambda: daq.get(long_path, True, 0), lambda: daq.get(D + "/t", True, 0)):
        with pytest.raises(RuntimeError) as failed:
            call()
        assert str(failed.value) == ("The node path contained in the message sequence is too large. The data server "
                                     "sent node data of a path of 311 bytes: '" + long_path[:255] + "...'.")
    assert daq.getDouble(RATE) == 1000.0


# A read of several items answered without the node of one that the server lists as a setting (another
# item's node in its place) says so, instead of blaming the default flags; a stream's path still gets the
# flags' text.
def test_a_list_answered_without_an_items_setting_says_so_and_blames_no_flags(daq, sim):
    for name, value in (("a", 2.5), ("b", 3.5)):
        sim.control(cmd="add", path=D + "/t/" + name, kind="double", value=value, setting=True)
    items = D + "/t/a," + D + "/t/b"
    sim.control(cmd="fault", on="request", type=37, action="other_path", path_of=D + "/t/b")
    with pytest.raises(RuntimeError) as failed:
        daq.get(items, True)
    assert str(failed.value) == ("The data server answered the read of '%s' without a node of '%s/t/a', where it "
                                 "lists the setting '%s/t/a'." % (items, D, D))
    with pytest.raises(TypeError, match="with default flags"):
        daq.get(D + "/demods/0/sample," + D + "/t/b", True)
    assert sorted(daq.get(items, True)) == [D + "/t/a", D + "/t/b"]
    # The listing that asks is refused: the read's own failure is told, not the listing's.
    sim.control(cmd="fault", on="request", type=2, action="error", status=0x8000, text="no listing")
    with pytest.raises(TypeError, match="with default flags"):
        daq.get(D + "/demods/0/sample")


def poll_until_path(daq, path, flags):
    """Polls until the path comes; a bounded number of short polls guards against a hung test."""
    for _ in range(2000):
        polled = daq.poll(0.01, 10, flags, True)
        if path in polled:
            return polled
    raise AssertionError("no data of %s came" % path)


# A vector whose last frames never come ends, once its frames have paused for the continuation time-out, as
# a failed value (flags 2, no elements): never silently. With the flag that asks for it, the loss raises.
@pytest.mark.parametrize("flags", [8, 4], ids=["detect", "throw"])
def test_a_vector_cut_short_in_a_poll_comes_as_a_failed_value(daq, sim, flags):
    daq.setVector(WAVE, THREE_CHUNKS)
    sim.control(cmd="knob", name="vector_frame_bytes", value=1024)
    sim.control(cmd="fault", on="request", type=[5, 30], action="vector_cut")
    daq.getAsEvent(WAVE)
    if flags & 4:
        with pytest.raises(EOFError, match="^Sample loss in '%s' detected.$" % WAVE):
            poll_until_path(daq, WAVE, flags)
        polled = poll_until_path(daq, WAVE, 0)  # the failed value stays for the next poll
    else:
        polled = poll_until_path(daq, WAVE, flags)
    [value] = polled[WAVE]
    assert value["flags"] == 2 and len(value["vector"]) == 0
    # The next value comes whole.
    daq.getAsEvent(WAVE)
    [value] = poll_until_path(daq, WAVE, flags)[WAVE]
    assert value["flags"] == 0 and value["vector"].tolist() == THREE_CHUNKS.tolist()


# Frames that reach past the total their vector announces (16 bytes of 2,200): the first alone, or the
# first and those behind it that begin past it. No part of them is handed out as the value: it comes as a
# failed value, and the session goes on.
@pytest.mark.parametrize("frame_bytes", [32768, 1024], ids=["one frame", "three frames"])
def test_a_vector_whose_frames_reach_past_its_total_comes_as_a_failed_value(daq, sim, frame_bytes):
    daq.setVector(WAVE, THREE_CHUNKS)
    sim.control(cmd="knob", name="vector_frame_bytes", value=frame_bytes)
    sim.control(cmd="fault", on="request", type=[5, 30], action="vector_cut", keep=100, total=16)
    daq.getAsEvent(WAVE)
    values = poll_until_path(daq, WAVE, 8)[WAVE]
    assert values and all(value["flags"] == 2 and len(value["vector"]) == 0 for value in values)
    sim.control(cmd="clear_faults")
    daq.getAsEvent(WAVE)
    polled = []
    while not polled or polled[-1]["flags"] != 0:
        polled += poll_until_path(daq, WAVE, 8)[WAVE]
    assert polled[-1]["vector"].tolist() == THREE_CHUNKS.tolist()
    assert all(value["flags"] == 2 and len(value["vector"]) == 0 for value in polled[:-1])


# A subscribed quantum analyzer scope record with a frame dropped, in the middle or at its end: the
# record comes as a failed value, the records around it whole.
@pytest.mark.parametrize("dropped", [[1], [2]], ids=["middle frame", "last frame"])
def test_a_scope_record_missing_a_frame_comes_as_a_failed_value(daq, sim, dropped):
    path = D + "/scopes/0/wave"
    daq.subscribe(path)
    pairs = [[i, -i] for i in range(300)]  # 2400 bytes of pairs and the extra header: three frames of 1024
    for drop in ([], dropped, []):
        sim.control(cmd="scope_vector", path=path, pairs=pairs, frame_bytes=1024, drop_frames=drop)
    values = []
    for _ in range(2000):
        values += daq.poll(0.01, 10, 0, True).get(path, [])
        if len(values) == 3:
            break
    assert [v["flags"] & 2 for v in values] == [0, 2, 0]


def node_data_block(path, value):
    """One node-data block of an integer value on `path` (bytes), as the server sends it on its own."""
    payload = struct.pack("<HIH", 2, 1, len(path)) + path + struct.pack("<q", value)
    return struct.pack("<HHIHH", 15, 0, 12 + len(payload), 0, 0) + payload


# A record of a path below a subscription that no str or event can take as it is, between the samples of
# the subscribed stream: the poll raises nothing and loses none of the stream's samples.
@pytest.mark.parametrize("odd_path, key", [
    (b"/dev1234/demods/0/sample/\xe9t\xe9", "/dev1234/demods/0/sample/\\xe9t\\xe9"),
    (b"/dev1234/demods/0/sample/" + b"x" * 300, None),
], ids=["no UTF-8, escaped", "longer than 255 bytes, dropped"])
def test_a_record_of_an_odd_path_costs_a_poll_none_of_its_good_samples(daq, sim, odd_path, key):
    sample = D + "/demods/0/sample"
    daq.subscribe(sample)
    sim.control(cmd="advance", steps=1)
    sim.control(cmd="inject", action="raw", hex=node_data_block(odd_path, 7).hex())
    sim.control(cmd="advance", steps=1)
    timestamps, odd = [], []
    for _ in range(2000):
        polled = daq.poll(0.01, 10, 0, True)
        timestamps += polled.get(sample, {}).get("timestamp", np.zeros(0)).tolist()
        odd += [k for k in polled if k != sample]
        if len(timestamps) == 20 and (key is None or odd):
            break
    assert len(timestamps) == 20 and timestamps == sorted(set(timestamps))
    assert odd == ([key] if key else [])


# A text value that is no UTF-8 (another client wrote the bytes 41 e9 42), of every kind that carries text: a
# byte array with and without its time stamp, and a vector of element type 6 ("asciiz").
TEXT_KINDS = [
    ("bytes", {"hex": "41e942"}, True),
    ("bytes", {"hex": "41e942"}, False),
    ("vector", {"elementType": 6, "vector": [0x41, 0xE9, 0x42]}, None),
]
TEXT_IDS = ["byte array with time stamp", "byte array", "asciiz vector"]
ODD_TEXT = D + "/t/odd"


def add_odd_text(sim, kind, value, timed):
    sim.control(cmd="knob", name="timed_values", value=timed)
    sim.control(cmd="add", path=ODD_TEXT, kind=kind, value={"hex": ""} if kind == "bytes" else
                {"elementType": 6, "vector": [0x41]})
    return value


def texts_of(value):
    """The texts of one node's polled or read value, whatever its record's form: a record of arrays, a list of
    str or of vector records."""
    if isinstance(value, dict):
        return list(value["value"])
    return [v["vector"] if isinstance(v, dict) else v for v in value]


# A poll keeps every value: the demodulator's samples around the text, and the text itself, its stray byte
# escaped as a path's are; only the log names the node. A get raises what getString raises, naming the path.
@pytest.mark.parametrize("kind, value, timed", TEXT_KINDS, ids=TEXT_IDS)
def test_a_text_value_that_is_no_utf8_costs_a_poll_none_of_its_other_values(daq, sim, kind, value, timed):
    value = add_odd_text(sim, kind, value, timed)
    sample = D + "/demods/0/sample"
    daq.subscribe([sample, ODD_TEXT])
    sim.control(cmd="advance", steps=1)
    sim.control(cmd="set", path=ODD_TEXT, value=value)
    sim.control(cmd="advance", steps=1)
    timestamps, texts = [], []
    for _ in range(2000):
        polled = daq.poll(0.01, 10, 0, True)
        timestamps += polled.get(sample, {}).get("timestamp", np.zeros(0)).tolist()
        texts += texts_of(polled.get(ODD_TEXT, []))
        if len(timestamps) == 20 and texts:
            break
    assert len(timestamps) == 20 and timestamps == sorted(set(timestamps))
    assert texts == ["A\\xe9B"]
    # The same value as a single event, and as the answer of a get as event.
    sim.control(cmd="set", path=ODD_TEXT, value=value)
    for _ in range(2000):
        event = daq.pollEvent(10)
        if ODD_TEXT in event:
            break
    assert texts_of(event[ODD_TEXT]) == ["A\\xe9B"]
    daq.unsubscribe(sample)
    daq.getAsEvent(ODD_TEXT)
    assert texts_of(poll_until_path(daq, ODD_TEXT, 0)[ODD_TEXT]) == ["A\\xe9B"]


@pytest.mark.parametrize("kind, value, timed", TEXT_KINDS, ids=TEXT_IDS)
@pytest.mark.parametrize("call", [lambda d: d.get(ODD_TEXT, True), lambda d: d.get(ODD_TEXT),
                                  lambda d: d.getList(ODD_TEXT)], ids=["flat get", "nested get", "getList"])
def test_a_get_of_a_text_value_that_is_no_utf8_names_its_path_and_byte(daq, sim, kind, value, timed, call):
    sim.control(cmd="set", path=ODD_TEXT, value=add_odd_text(sim, kind, value, timed))
    with pytest.raises(RuntimeError) as failed:
        call(daq)
    assert str(failed.value) == "The data server's value of '%s' is no UTF-8 text (byte 0xe9 at offset 1)." % ODD_TEXT
    assert daq.getDouble(RATE) == sim.control(cmd="get", path=RATE)["value"]


# A get of several nodes keeps every value, as a poll does: the text comes escaped beside the others.
@pytest.mark.parametrize("kind, value, timed", TEXT_KINDS, ids=TEXT_IDS)
@pytest.mark.parametrize("call", [lambda d, p: d.get(p, True), lambda d, p: dict(d.getList(p))],
                         ids=["flat get", "getList"])
def test_a_get_of_several_nodes_keeps_every_value_beside_a_text_that_is_no_utf8(daq, sim, kind, value, timed,
                                                                                call):
    sim.control(cmd="set", path=ODD_TEXT, value=add_odd_text(sim, kind, value, timed))
    rate = sim.control(cmd="get", path=RATE)["value"]
    for paths in (ODD_TEXT + "," + RATE, D + "/t/*," + RATE):
        got = call(daq, paths)
        assert texts_of(got[ODD_TEXT]) == ["A\\xe9B"]
        assert float(np.ravel(got[RATE]["value"] if isinstance(got[RATE], dict) else got[RATE])[0]) == rate


# A vector whose transfer the device calls faulty (the error word of a frame set) on any of its three frames,
# not only the first: a get and a poll give a failed value (flags 2, no elements); with the poll flags that
# raise on a loss (DETECT | THROW) the poll raises.
@pytest.mark.parametrize("frame", [0, 1, 2], ids=["first frame", "middle frame", "last frame"])
def test_a_vector_a_frame_of_which_reports_a_fault_comes_as_a_failed_value(daq, sim, frame):
    daq.setVector(WAVE, THREE_CHUNKS)
    sim.control(cmd="knob", name="vector_frame_bytes", value=1024)
    sim.control(cmd="fault", on="request", type=[4, 5, 30, 37], action="vector_error_word", frames=[frame],
                count=-1)
    for call in (lambda: daq.get(WAVE, True)[WAVE], lambda: daq.getList(WAVE)[0][1]):
        [value] = call()
        assert value["flags"] == 2 and len(value["vector"]) == 0
    daq.getAsEvent(WAVE)
    with pytest.raises(EOFError, match="^Sample loss in '%s' detected.$" % WAVE):
        poll_until_path(daq, WAVE, 8 | 4)
    [value] = poll_until_path(daq, WAVE, 8)[WAVE]  # the failed value stays for the next poll
    assert value["flags"] == 2 and len(value["vector"]) == 0
    sim.control(cmd="clear_faults")
    daq.getAsEvent(WAVE)
    [value] = poll_until_path(daq, WAVE, 8)[WAVE]
    assert value["flags"] == 0 and value["vector"].tolist() == THREE_CHUNKS.tolist()
