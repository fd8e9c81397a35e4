"""qvDAQServer writes: the kind a Python value denotes, vectors from numpy arrays and str, typed
setters, and lists of pairs with their transaction."""
import math
import sys

import numpy as np
import pytest

from daq_support import DEVICE

D = "/" + DEVICE
INT_NODE = D + "/demods/0/trigger"
DOUBLE_NODE = D + "/demods/0/phaseshift"
COMPLEX_NODE = D + "/sigouts/0/gain"
TEXT_NODE = D + "/system/name"
WAVE = D + "/awgs/0/waveform/waves/0"

# Element type numbers on the wire (uint8 0, uint16 1, uint32 2, uint64 3, float 4, double 5, asciiz 6,
# complex float 7, complex double 8) and their sizes.
ELEMENT_SIZE = {0: 1, 1: 2, 2: 4, 3: 8, 4: 4, 5: 8, 6: 1, 7: 8, 8: 16}


@pytest.fixture
def text_node(sim):
    sim.control(cmd="add", path=TEXT_NODE, kind="string", value="")
    sim.mark()


def sent(sim, *names):
    """(name, path, the decoded value field) of the requests since the mark."""
    out = []
    for r in sim.sent():
        if names and r["name"] not in names:
            continue
        value = r.get("value", r.get("hex"))
        if r["name"] == "vectorChunk":
            value = (r["elementType"], r["total"], r["hex"])
        out.append((r["name"], r.get("path"), value, r.get("transaction", False)))
    return out


SET_KINDS = [
    (INT_NODE, True, ("setInt", 1)),
    (INT_NODE, 5, ("setInt", 5)),
    (INT_NODE, -2 ** 63, ("setInt", -2 ** 63)),
    (INT_NODE, np.int16(7), ("setInt", 7)),
    (INT_NODE, np.uint64(9), ("setInt", 9)),
    (DOUBLE_NODE, 1.5, ("setDouble", 1.5)),
    (DOUBLE_NODE, np.float32(2.5), ("setDouble", 2.5)),
    (DOUBLE_NODE, np.array(3), ("setDouble", 3.0)),  # zero-dimensional: not Integral
    (COMPLEX_NODE, 2 + 3j, ("setComplex", [2.0, 3.0])),
    # NumPy's complex scalars would also convert to float, losing their imaginary part.
    (COMPLEX_NODE, np.complex64(1 - 1j), ("setComplex", [1.0, -1.0])),
    (COMPLEX_NODE, np.array(2 - 1j), ("setComplex", [2.0, -1.0])),
    (TEXT_NODE, "a\0b", ("setBytes", "610062")),  # the whole text, NUL included
    (WAVE, np.array([1.0, -2.0]), ("vectorChunk", (5, 2, np.array([1.0, -2.0]).tobytes().hex()))),
]


@pytest.mark.parametrize("path, value, expected", SET_KINDS)
def test_set_path_value_by_kind(daq, sim, text_node, path, value, expected):
    daq.set(path, value)
    requests = sent(sim)
    # An upload of one chunk, whose answer is its own, is followed by nothing.
    assert requests == [(expected[0], path, expected[1], False)]


def test_set_nan_is_a_double(daq, sim):
    daq.set(DOUBLE_NODE, float("nan"))
    [(name, _, value, _)] = sent(sim)
    assert name == "setDouble" and math.isnan(value)


class ndarray:  # noqa: N801 - named like numpy's class, but no array
    def __len__(self):
        return 3


SET_ERRORS = [
    (2 ** 63, RuntimeError, "Unable to cast"),
    (None, TypeError, "has no len"),
    (object(), TypeError, "has no len"),
    (b"ab", RuntimeError, "^Illegal type$"),
    ([1, 2], RuntimeError, "^Illegal type$"),
    ((1.0, 2.0), RuntimeError, "^Illegal type$"),
    ({"a": 1}, RuntimeError, "^Illegal type$"),
    (np.ma.masked_array([1.0, 2.0]), RuntimeError, "^Illegal type$"),  # a subclass with a name of its own
    (ndarray(), RuntimeError, "^Illegal type$"),
    (np.zeros((2, 3)), RuntimeError, r"^Illegal number of dimensions in array \(ndim != 1\)$"),
    (np.arange(6.0)[::2], RuntimeError, "^Numpy array must be contiguous in memory$"),
    (np.zeros(3, dtype=bool), RuntimeError, "^Illegal numpy array type$"),
    (np.zeros((2, 3), dtype=bool), RuntimeError, "^Illegal numpy array type$"),  # type is checked first
    (np.zeros(3, dtype=np.longdouble), RuntimeError, "^Illegal numpy array type$"),
    (np.zeros(3, dtype=np.float16), RuntimeError, "^Illegal numpy array type$"),
    (np.array(["a", "b"]), RuntimeError, "^Illegal numpy array type$"),
    # A lone surrogate has no UTF-8 form: the text is refused in words.
    ("\ud800", RuntimeError, r"^The text cannot be set: its character 0 is U\+D800, a lone surrogate, which has no "
                              r"UTF-8 form\.$"),
]


@pytest.mark.parametrize("value, error, message", SET_ERRORS)
def test_set_values_of_no_kind(daq, sim, value, error, message):
    with pytest.raises(error, match=message):
        daq.set(WAVE, value)
    assert sim.sent() == []


def le(values, dtype):
    return np.asarray(values, dtype=np.dtype(dtype).newbyteorder("<")).tobytes().hex()


VECTOR_TYPES = [
    (np.array([-1, 2], np.int8), 0, "ff02"),
    (np.array([255], np.uint8), 0, "ff"),
    (np.array([-2], np.int16), 1, "feff"),
    (np.array([7], np.uint16), 1, "0700"),
    (np.array([-1], np.int32), 2, "ffffffff"),
    (np.array([5], np.uint32), 2, "05000000"),
    (np.array([-1], np.int64), 3, "ff" * 8),
    (np.array([3], np.uint64), 3, le([3], "u8")),
    (np.array([3], np.longlong), 3, le([3], "u8")),
    (np.array([0.5], np.float32), 4, le([0.5], "f4")),
    (np.array([0.25, 4.0], np.float64), 5, le([0.25, 4.0], "f8")),
    (np.array([1 + 2j], np.complex64), 7, le([1 + 2j], "c8")),
    (np.array([1 - 2j], np.complex128), 8, le([1 - 2j], "c16")),
    ("abc", 6, "616263"),
    ("\u00e9", 6, "c3a9"),
    # Arrays in the other byte order reach the server with their values, not their raw bytes.
    (np.array([1.5, -2.0], ">f8"), 5, le([1.5, -2.0], "f8")),
    (np.array([1, -2], ">i4"), 2, le([1, -2], "i4")),
    (np.array([258], ">u2"), 1, le([258], "u2")),
    (np.array([1 + 2j], ">c16"), 8, le([1 + 2j], "c16")),
    (np.array([0.5 - 1j], ">c8"), 7, le([0.5 - 1j], "c8")),
    (np.array([], np.float64), 5, ""),
]


@pytest.mark.parametrize("value, element_type, hex_bytes", VECTOR_TYPES)
def test_set_vector_element_types_and_bytes(daq, sim, value, element_type, hex_bytes):
    daq.setVector(WAVE, value)
    count = len(hex_bytes) // 2 // ELEMENT_SIZE[element_type]
    assert sent(sim, "vectorChunk") == [("vectorChunk", WAVE, (element_type, count, hex_bytes), False)]


def test_set_vector_keeps_the_values_of_a_big_endian_array(daq, sim):
    daq.set(WAVE, np.array([1.5, -2.0, 1e300], ">f8"))
    assert sim.control(cmd="get", path=WAVE)["value"] == {"elementType": 5, "vector": [1.5, -2.0, 1e300]}


@pytest.mark.parametrize("value", [[1.0, 2.0], (1, 2), b"abc"])
def test_set_vector_of_a_sequence_is_an_illegal_type(daq, sim, value):
    with pytest.raises(RuntimeError, match="^Illegal type$"):
        daq.setVector(WAVE, value)
    assert sim.sent() == []


def test_typed_setters(daq, sim, text_node):
    daq.setDouble(DOUBLE_NODE, 3)
    daq.setInt(INT_NODE, -4)
    daq.setComplex(COMPLEX_NODE, 1.5)
    daq.setString(TEXT_NODE, "x\0y")
    daq.setString(TEXT_NODE, b"\xff")
    daq.setByte(TEXT_NODE, "abc")
    daq.setByte(TEXT_NODE, b"\x00\x01")
    assert sent(sim) == [
        ("setDouble", DOUBLE_NODE, 3.0, False), ("setInt", INT_NODE, -4, False),
        ("setComplex", COMPLEX_NODE, [1.5, 0.0], False), ("setBytes", TEXT_NODE, "780079", False),
        ("setBytes", TEXT_NODE, "ff", False), ("setBytes", TEXT_NODE, "616263", False),
        ("setBytes", TEXT_NODE, "0001", False)]


@pytest.mark.parametrize("call, error", [
    ("setByte(TEXT_NODE, 5)", RuntimeError), ("setString(TEXT_NODE, 1.5)", RuntimeError),
    ("setInt(INT_NODE, 1.5)", TypeError), ("setInt(INT_NODE, 2 ** 63)", TypeError),
    ("setDouble(DOUBLE_NODE, 'x')", TypeError),
])
def test_typed_setters_refuse_values_they_cannot_convert(daq, sim, text_node, call, error):
    with pytest.raises(error):
        eval("daq." + call, {"daq": daq, "TEXT_NODE": TEXT_NODE, "INT_NODE": INT_NODE, "DOUBLE_NODE": DOUBLE_NODE})
    assert sim.sent() == []


LONE_SURROGATE = r"^The text cannot be set: its character 2 is U\+DC80, a lone surrogate, which has no UTF-8 form\.$"


TEXT_SETTERS = [
    "daq.setString(TEXT_NODE, TEXT)", "daq.syncSetString(TEXT_NODE, TEXT)", "daq.asyncSetString(TEXT_NODE, TEXT)",
    "daq.setByte(TEXT_NODE, TEXT)", "daq.setVector(WAVE, TEXT)", "daq.set(TEXT_NODE, TEXT)",
    "daq.set([(TEXT_NODE, TEXT)])", "daq.set([(INT_NODE, 1), (TEXT_NODE, TEXT)])",
    "daq.setDeprecated([(TEXT_NODE, TEXT)])",
    "module.set('compiler/sourcestring', TEXT)", "module.set([('compiler/sourcestring', TEXT)])",
]


@pytest.mark.parametrize("call", TEXT_SETTERS)
def test_a_text_with_a_lone_surrogate_is_refused_in_words_by_every_text_setter(daq, sim, text_node, call):
    module = daq.awgModule()
    sim.mark()
    names = {"daq": daq, "module": module, "TEXT_NODE": TEXT_NODE, "INT_NODE": INT_NODE, "WAVE": WAVE,
             "TEXT": "ab\udc80c"}
    with pytest.raises(RuntimeError, match=LONE_SURROGATE):
        eval(call, names)
    assert module.getString("compiler/sourcestring") == ""
    assert sim.sent() == []


@pytest.mark.parametrize("call", TEXT_SETTERS)
def test_a_text_beyond_ascii_leaves_no_copy_of_it_with_the_str_it_came_from(daq, sim, text_node, call):
    # A str asked for its UTF-8 form keeps that form as long as it lives, which its size shows: a second
    # copy of a long program.
    text = "wait(1); // 2 \u00b5s, \u2264 3 \u00b5s\n" * 1000
    size = sys.getsizeof(text)
    module = daq.awgModule()
    eval(call, {"daq": daq, "module": module, "TEXT_NODE": TEXT_NODE, "INT_NODE": INT_NODE, "WAVE": WAVE,
                "TEXT": text})
    assert sys.getsizeof(text) == size


READ_ONLY = "QVAPIServerException with status code: 32787. Attempt to set a read-only node."
NOT_SUPPORTED = ("QVAPIServerException with status code: 32796. Command or provided arguments combination is not "
                 "supported within this context.")
# A refused write raises the status and the text of its code, never the words the server adds (the
# simulated server adds its own to each of these); a refused upload keeps them, as they say which chunk the
# server refused and why: (call, fault of the server or None, message).
WRITE_REFUSALS = {
    "double to a read-only node": ("daq.setDouble('/qv/clockbase', 1)", None, READ_ONLY),
    "integer to a read-only node": ("daq.setInt(D + '/system/fwrevision', 1)", None, READ_ONLY),
    "complex to a read-only node": ("daq.setComplex(D + '/system/fwrevision', 1j)", None, READ_ONLY),
    "synchronous double to a read-only node": ("daq.syncSetDouble('/qv/clockbase', 1)", None, READ_ONLY),
    "double to a text node": ("daq.setDouble(TEXT_NODE, 1)", None, NOT_SUPPORTED),
    "double to a complex node": (
        "daq.setDouble(COMPLEX_NODE, 1)",
        {"type": 8, "status": 0x801C, "text": "Node /dev1234/sigouts/0/gain takes complex values only."},
        NOT_SUPPORTED),
    "vector to a missing path": (
        "daq.setVector(D + '/awgs/0/waveform/waves/7', np.ones(3))", None,
        "QVAPIServerException with status code: 16387 - Value or node not found. Extended information: Path not "
        "found: " + D + "/awgs/0/waveform/waves/7"),
    "vector to a read-only node": (
        "daq.setVector(WAVE, np.ones(3))",
        {"type": 31, "status": 0x8013, "text": "Attempt to set a read-only node: " + WAVE},
        "QVAPIServerException with status code: 32787 - Attempt to set a read-only node. Extended information: "
        "Attempt to set a read-only node: " + WAVE),
}


@pytest.mark.parametrize("kind", sorted(WRITE_REFUSALS))
def test_a_refused_write_raises_its_status_and_a_refused_upload_the_servers_words(daq, sim, text_node, kind):
    call, fault, message = WRITE_REFUSALS[kind]
    if fault is not None:
        sim.control(cmd="fault", on="request", action="error", **fault)
    with pytest.raises(RuntimeError) as refused:
        eval(call, {"daq": daq, "D": D, "np": np, "COMPLEX_NODE": COMPLEX_NODE, "WAVE": WAVE, "TEXT_NODE": TEXT_NODE})
    assert str(refused.value) == message
    assert daq.getDouble(D + "/demods/0/rate") == 1000.0  # the session goes on


def test_sync_setters_return_what_the_device_applied(daq, sim, text_node):
    # The simulated device clamps the filter order to 1..8 and the rate to 1e6.
    assert daq.syncSetInt(D + "/demods/0/order", 20) == 8
    assert daq.syncSetDouble(D + "/demods/0/rate", 5e6) == 1e6
    assert daq.syncSetString(TEXT_NODE, "yy") is None
    assert [name for name, *_ in sent(sim)] == ["syncSetInt", "syncSetDouble", "syncSetBytes"]


def test_async_setters_send_without_waiting(daq, sim, text_node):
    daq.asyncSetDouble(DOUBLE_NODE, 1.25)
    daq.asyncSetInt(INT_NODE, 3)
    daq.asyncSetString(TEXT_NODE, "zz")
    daq.sync()
    assert sent(sim, "setDouble", "setInt", "setBytes") == [
        ("setDouble", DOUBLE_NODE, 1.25, False), ("setInt", INT_NODE, 3, False), ("setBytes", TEXT_NODE, "7a7a", False)]


class TestSetList:
    def test_empty_list_sends_nothing(self, daq, sim):
        daq.set([])
        assert sim.sent() == []

    def test_one_pair_without_transaction(self, daq, sim):
        daq.set([(INT_NODE, 4)])
        assert sent(sim) == [("setInt", INT_NODE, 4, False)]

    def test_two_pairs_in_one_transaction(self, daq, sim, text_node):
        daq.set([(INT_NODE, 4), [DOUBLE_NODE, 2.5], (COMPLEX_NODE, 1j), (TEXT_NODE, "ab\0cd"),
                 (WAVE, np.array([1, 2], np.uint16))])
        assert [(r["name"], r.get("mark")) for r in sim.sent()] == [
            ("transaction", "begin"), ("setInt", None), ("setDouble", None), ("setComplex", None),
            ("setBytes", None), ("vectorChunk", None), ("transaction", "end")]
        assert sent(sim, "setBytes", "vectorChunk") == [
            ("setBytes", TEXT_NODE, "6162", True), ("vectorChunk", WAVE, (1, 2, "01000200"), True)]
        assert daq.getDouble(DOUBLE_NODE) == 2.5

    def test_text_of_a_single_pair_is_cut_at_nul_and_sent_as_bytes(self, daq, sim, text_node):
        daq.set([(TEXT_NODE, "ab\0cd")])
        assert sent(sim) == [("setBytes", TEXT_NODE, "6162", False)]

    def test_path_given_as_a_list_of_str(self, daq, sim):
        daq.set([([D, "/demods/0/trigger"], 6)])
        assert sent(sim) == [("setInt", INT_NODE, 6, False)]

    @pytest.mark.parametrize("reset_path", [D + "/system/shutdown", DEVICE.upper() + "/System/Shutdown/",
                                            D + "/raw/system/restart"])
    def test_reset_nodes_refused_in_a_transaction(self, daq, sim, reset_path):
        with pytest.raises(ValueError) as e:
            daq.set([(INT_NODE, 1), (reset_path, 1)])
        assert str(e.value) == "Nodes that trigger a device reset may not be set within a transaction. "
        assert sim.sent() == []

    def test_reset_node_alone_is_set_without_transaction(self, daq, sim):
        sim.control(cmd="add", path=D + "/system/shutdown", kind="int", value=0)
        sim.mark()
        daq.set([(D + "/system/shutdown", 1)])
        assert sent(sim) == [("setInt", D + "/system/shutdown", 1, False)]

    @pytest.mark.parametrize("items, error, message", [
        ([(INT_NODE, 1), (INT_NODE, 2, 3)], RuntimeError, r"^Path and value must form a pair in the list\.$"),
        ([(INT_NODE, 1), (INT_NODE,)], RuntimeError, r"^Path and value must form a pair in the list\.$"),
        ([(INT_NODE, 1), 5], TypeError, "not iterable"),
        ([(INT_NODE, 1), (b"/dev1234/x", 2)], TypeError, ""),
        ([(INT_NODE, 1), (DOUBLE_NODE, [1, 2])], RuntimeError, "^Illegal type$"),
        ([(INT_NODE, 1), (DOUBLE_NODE, None)], TypeError, "has no len"),
        ([(INT_NODE, 1), (WAVE, np.zeros((2, 2)))], RuntimeError, "Illegal number of dimensions"),
        ([(INT_NODE, 1), (INT_NODE, 2 ** 64)], RuntimeError, "Unable to cast"),
    ])
    def test_bad_pairs_and_values_send_nothing_and_open_no_transaction(self, daq, sim, items, error, message):
        with pytest.raises(error, match=message):
            daq.set(items)
        assert sim.sent() == []
        # No transaction was left open: a later set is applied at once.
        daq.setInt(INT_NODE, 42)
        assert daq.getInt(INT_NODE) == 42

    @pytest.mark.parametrize("unknown", [D + "/demods/0/rat", "/dev9999/demods/0/rate"])
    def test_an_unknown_node_raises_alone_but_not_in_a_transaction(self, daq, sim, unknown):
        # The transaction's writes are not answered one by one: the server's refusal reaches nobody.
        with pytest.raises(RuntimeError, match="Value or node not found"):
            daq.set([(unknown, 1.0)])
        daq.set([(unknown, 1.0), (INT_NODE, 7)])
        assert daq.getInt(INT_NODE) == 7

    def test_failing_setter_ends_the_transaction(self, daq, sim):
        with pytest.raises(RuntimeError, match="Path format invalid"):
            daq.set([(INT_NODE, 1), (D + "/demods/0/bad path", 2), (DOUBLE_NODE, 3.0)])
        assert [(r["name"], r.get("mark"), r.get("path")) for r in sim.sent()] == [
            ("transaction", "begin", None), ("setInt", None, INT_NODE), ("transaction", "end", None)]
        daq.setInt(INT_NODE, 42)
        assert daq.getInt(INT_NODE) == 42

    def test_generator_is_not_a_set_list(self, daq, sim):
        with pytest.raises(TypeError):
            daq.set((p, v) for p, v in [(INT_NODE, 1), (DOUBLE_NODE, 2.0)])
        assert sim.sent() == []

    def test_set_deprecated_sets_every_pair_without_transaction(self, daq, sim):
        daq.setDeprecated([(INT_NODE, 7), (DOUBLE_NODE, 0.5)])
        assert sent(sim) == [("setInt", INT_NODE, 7, False), ("setDouble", DOUBLE_NODE, 0.5, False)]

    def test_a_failing_plain_setter_leaves_the_earlier_pairs_set(self, daq, sim):
        with pytest.raises(RuntimeError, match="Value or node not found|not found"):
            daq.setDeprecated([(INT_NODE, 7), (DOUBLE_NODE, 0.5), (D + "/no/such/node", 1), (INT_NODE, 8)])
        assert [p for _, p, _, _ in sent(sim)] == [INT_NODE, DOUBLE_NODE, D + "/no/such/node"]
        assert daq.getInt(INT_NODE) == 7
