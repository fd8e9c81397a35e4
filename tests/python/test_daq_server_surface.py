"""The Python surface of qvDAQServer and qvListEnum: methods in order, argument names, defaults and
docstrings, as a user sees them with help()."""
import pydoc

import pytest

import vexal.qvPython as q

SELF = "self: vexal.qvPython.qvDAQServer"

# Every method and the property in definition order, with the signatures of its overloads in the
# order they are tried.
SIGNATURES = [
    ("setDebugLevel", ["severity: int) -> None"]),
    ("setDebugLevelConsole", ["severity: int) -> None"]),
    ("setDebugLevelFile", ["severity: int) -> None"]),
    ("setDebugLogpath", ["path: str) -> None"]),
    ("getDebugLogpath", [") -> str"]),
    ("writeDebugLog", ["severity: int, message: str) -> None"]),
    ("logOn", ["flags: int, filename: str, style: int = 2) -> None"]),
    ("logOff", [") -> None"]),
    ("version", [") -> str"]),
    ("revision", [") -> int"]),
    ("listNodes", ["path: str, *args, **kwargs) -> list"]),
    ("listNodesJSON", ["path: str, *args, **kwargs) -> str"]),
    ("help", ["path: str) -> None"]),
    ("getDouble", ["path: str) -> float"]),
    ("getComplex", ["path: str) -> complex"]),
    ("getInt", ["path: str) -> int"]),
    ("getByte", ["path: str) -> str"]),
    ("getString", ["path: str) -> str"]),
    ("getStringUnicode", ["path: str) -> str"]),
    ("subscribe", ["path: object) -> None"]),
    ("unsubscribe", ["path: object) -> None"]),
    ("getAsEvent", ["path: str) -> None"]),
    ("syncSetDouble", ["path: str, value: float) -> float"]),
    ("syncSetInt", ["path: str, value: int) -> int"]),
    ("syncSetString", ["path: str, value: object) -> None"]),
    ("asyncSetDouble", ["path: str, value: float) -> None"]),
    ("asyncSetInt", ["path: str, value: int) -> None"]),
    ("asyncSetString", ["path: str, value: object) -> None"]),
    ("setDouble", ["path: str, value: float) -> None"]),
    ("setComplex", ["path: str, value: complex) -> None"]),
    ("setInt", ["path: str, value: int) -> None"]),
    ("setByte", ["path: str, value: object) -> None"]),
    ("setString", ["path: str, value: object) -> None"]),
    ("setVector", ["path: str, value: object) -> None"]),
    ("setDeprecated", ["items: object) -> None"]),
    ("set", ["items: object) -> None", "path: str, value: object) -> None"]),
    ("get", ["paths: str, *args, **kwargs) -> object"]),
    ("getList", ["path: str, flags: int = 8) -> list"]),
    ("flush", [") -> None"]),
    ("echoDevice", ["dev: str) -> None"]),
    ("sync", [") -> None"]),
    ("getSample", ["path: str) -> dict"]),
    ("getDIO", ["path: str) -> dict"]),
    ("getAuxInSample", ["path: str) -> dict"]),
    ("pollEvent", ["timeout_ms: int) -> dict"]),
    ("poll", ["recording_time_s: float, timeout_ms: int, flags: int = 0, flat: bool = False) -> object"]),
    ("connect", [") -> None"]),
    ("getConnectionAPILevel", [") -> int"]),
    ("disconnect", [") -> None"]),
    ("update", [") -> None"]),
    ("connectDevice", ["dev: str, interface: str, params: str = '') -> None"]),
    ("disconnectDevice", ["dev: str) -> None"]),
    ("programRT", ["dev: str, filename: str) -> None"]),
    ("_debug", None),
    ("sweep", [") -> vexal.qvPython.SweeperModule", "timeout_ms: int) -> vexal.qvPython.SweeperModule"]),
    ("zoomFFT", [") -> vexal.qvPython.ZoomFFTModule", "timeout_ms: int) -> vexal.qvPython.ZoomFFTModule"]),
    ("record", [") -> vexal.qvPython.RecorderModule",
                "duration_s: float, timeout_ms: int, flags: int = 1) -> vexal.qvPython.RecorderModule"]),
    ("pidAdvisor", [") -> vexal.qvPython.PidAdvisorModule", "timeout_ms: int) -> vexal.qvPython.PidAdvisorModule"]),
    ("deviceSettings", [") -> vexal.qvPython.DeviceSettingsModule",
                        "timeout_ms: int) -> vexal.qvPython.DeviceSettingsModule"]),
    ("awgModule", [") -> vexal.qvPython.AwgModule"]),
    ("precompensationAdvisor", [") -> vexal.qvPython.PrecompensationAdvisorModule"]),
    ("impedanceModule", [") -> vexal.qvPython.ImpedanceModule"]),
    ("scopeModule", [") -> vexal.qvPython.ScopeModule"]),
    ("multiDeviceSyncModule", [") -> vexal.qvPython.MultiDeviceSyncModule"]),
    ("quantumAnalyzerModule", [") -> vexal.qvPython.QuantumAnalyzerModule"]),
    ("dataAcquisitionModule", [") -> vexal.qvPython.DataAcquisitionModule"]),
]

PATH_VALUE = "    path:  Path string of the node.\n    value: Value of the node."
ASYNC = "Use with care: returns immediately, any errors silently ignored.\n" + PATH_VALUE
SEVERITY = ("    severity: Debug level (trace:0, debug:1, info:2, status:3, warning:4,\n"
            "              error:5, fatal:6).")

LISTING_ARGUMENTS = [
    "Positional arguments:",
    "    path:  Path for which the nodes should be listed. The path may",
    "           contain wildcards so that the returned nodes do not",
    "           necessarily have to have the same parents.",
    "Optional positional arguments:",
    "    flags: Flags specifying how the selected nodes are listed",
    "           (see qvPython.qvListEnum). Flags can also specified by",
]
LISTING_FILTER_KEYWORDS = [
    "    settingsonly: Returns only nodes which are marked as setting",
    "           (default: False).",
    "    streamingonly: Returns only streaming nodes (default: False).",
    "    subscribedonly: Returns only subscribed nodes (default: False).",
    "    basechannelonly: Return only one instance of a node in case of",
    "           multiple channels (default: False).",
    "    excludestreaming: Exclude streaming nodes (default: False).",
    "    excludevectors: Exclude vector nodes (default: False).",
]

# Docstrings given whole.
WHOLE = {
    "setDebugLevel": "Enables debug log and sets the debug level (resets the debug levels for\n"
                     "individual sinks).\n" + SEVERITY,
    "setDebugLevelConsole": "Enables debug log and sets the debug level for the console output.\n" + SEVERITY,
    "setDebugLevelFile": "Enables debug log and sets the debug level for the file output.\n" + SEVERITY,
    "logOff": "Disables logging of commands sent to a server.",
    "version": "Get version string of the Python interface of Tessaline.",
    "revision": "Get the revision number of the Python interface of Tessaline.",
    "syncSetDouble": PATH_VALUE, "syncSetInt": PATH_VALUE, "syncSetString": PATH_VALUE,
    "asyncSetDouble": ASYNC, "asyncSetInt": ASYNC, "asyncSetString": ASYNC,
    "setDouble": PATH_VALUE, "setComplex": PATH_VALUE, "setInt": PATH_VALUE, "setByte": PATH_VALUE,
    "setString": PATH_VALUE,
    "setVector": "    path:  Path string of the node.\n"
                 "    value: Vector ((u)int8, (u)int16, (u)int32, (u)int64, float, double)\n"
                 "           or string to write.",
    "setDeprecated": "Set multiple nodes.\n    items: A list of path/value pairs.",
    "flush": "Deprecated, see the 'sync' command.\nThe flush command is identical to the sync command.",
    "getDIO": "Returns a single DIO sample.\n    path: Path string",
    "getConnectionAPILevel": "Returns qvAPI level used for the active connection.",
    "programRT": "Program RT.\n    dev: Device identifier e.g. 'dev99'.\n    filename: File name of the RT program.",
    "logOn": "\n".join([
        "Enables logging of commands sent to a server.",
        "    flags: Flags (LOG_NONE:             0x00000000",
        "                  LOG_SET_DOUBLE:       0x00000001",
        "                  LOG_SET_INT:          0x00000002",
        "                  LOG_SET_BYTE:         0x00000004",
        "                  LOG_SET_STRING:       0x00000008",
        "                  LOG_SYNC_SET_DOUBLE:  0x00000010",
        "                  LOG_SYNC_SET_INT:     0x00000020",
        "                  LOG_SYNC_SET_BYTE:    0x00000040",
        "                  LOG_SYNC_SET_STRING:  0x00000080",
        "                  LOG_GET_DOUBLE:       0x00000100",
        "                  LOG_GET_INT:          0x00000200",
        "                  LOG_GET_BYTE:         0x00000400",
        "                  LOG_GET_STRING:       0x00000800",
        "                  LOG_GET_DEMOD:        0x00001000",
        "                  LOG_GET_DIO:          0x00002000",
        "                  LOG_GET_AUXIN:        0x00004000",
        "                  LOG_GET_COMPLEX:      0x00008000",
        "                  LOG_LISTNODES:        0x00010000",
        "                  LOG_SUBSCRIBE:        0x00020000",
        "                  LOG_UNSUBSCRIBE:      0x00040000",
        "                  LOG_GET_AS_EVENT:     0x00080000",
        "                  LOG_UPDATE:           0x00100000",
        "                  LOG_POLL_EVENT:       0x00200000",
        "                  LOG_POLL:             0x00400000",
        "                  LOG_ALL :             0xffffffff)",
        "    filename: Log file name.",
        "    style: Log style (LOG_STYLE_TELNET: 0, LOG_STYLE_MATLAB: 1,",
        "           LOG_STYLE_PYTHON: 2 (default)).",
    ]),
    "listNodes": "\n".join(
        ["This function returns a list of node names found at the specified path.", ""] + LISTING_ARGUMENTS +
        ["           the keyword arguments below.",
         "",
         "Keyword arguments:",
         "    all: Return all nodes (resets flags if set to True).",
         "    recursive: Returns the nodes recursively (default: False)",
         "    absolute: Returns absolute paths (default: True)",
         "    leavesonly: Returns only nodes that are leaves, which means they",
         "           are at the outermost level of the tree (default: False)."] + LISTING_FILTER_KEYWORDS),
    "listNodesJSON": "\n".join(
        ["Returns a list of nodes with description found at the specified path.",
         "ARVEL devices do not support this functionality.", ""] + LISTING_ARGUMENTS +
        ["           the keyword arguments below. They are the same as for",
         "           listNodes(), except that recursive, absolute, and leavesonly",
         "           are enforced.",
         "",
         "Keyword arguments:",
         "    all: Return all nodes (resets flags if set to True)."] + LISTING_FILTER_KEYWORDS),
    "get": "\n".join([
        "Return a dict with all nodes from the specified sub-tree.",
        "Note: Flags are ignored for a path that specifies one or more leaf nodes.",
        "      Specifying flags, either as positional or keyword argument is",
        "      mandatory if an empty set would be returned given the",
        "      default flags (settingsonly).",
        "      High-speed streaming nodes (e.g. /devN/demods/0/sample) are",
        "      are never returned.",
        "",
        "Positional arguments:",
        "    paths: Path string of the node. Multiple paths can be specified",
        "           as a comma-separated list. Wild cards are supported to",
        "           select multiple matching nodes.",
        "Optional positional arguments:",
        "    flat_: Superseded by keyword argument `flat` which takes",
        "           precedence (see below).",
        "    flags: Flags to specify which type of nodes to include in the",
        "           result (see vexal.qvListEnum). Flags specified as",
        "           keyword arguments take precedence (see below).",
        "",
        "Keyword arguments:",
        "    flat:  Specify which type of data structure to return.",
        "           Return data either as a flat dict (True) or as a nested",
        "           dict tree (False, default).",
        "    all:   Return all nodes. Is evaluated first and resets the flags if",
        "           set to True (default: False).",
        "    settingsonly: Return only nodes which are marked as setting",
        "           (default: True).",
        "Moreover, all flags supported by listNodes() can be used.",
    ]),
    "getList": "\n".join([
        "DEPRECATED: superseded by get(...).",
        "Return a list with all nodes from the specified sub-tree.",
        "    path:  Path string of the node. Use wild card to",
        "           select all.",
        "    flags: Specify which type of nodes to include in the",
        "           result. Allowed:",
        "           QV_LIST_NODES_SETTINGSONLY = 0x08 (default)",
        "           QV_LIST_NODES_ALL = 0x00 (all nodes)",
    ]),
    "poll": "\n".join([
        "Continuously check for value changes (by calling pollEvent) in all",
        "subscribed nodes for the specified duration and return the data. If",
        "no value change occurs in subscribed nodes before duration + timeout,",
        "poll returns no data. This function call is blocking (it is",
        "synchronous). However, since all value changes are returned since",
        "either subscribing to the node or the last poll (assuming no buffer",
        "overflow has occurred on the Data Server), this function may be used",
        "in a quasi-asynchronous manner to return data spanning a much longer",
        "time than the specified duration. The timeout parameter is only",
        "relevant when communicating in a slow network. In this case it may be",
        "set to a value larger than the expected round-trip time in the",
        "network.",
        "Poll returns a dict tree containing the recorded data (see `flat`).",
        "    recording_time_s: Recording time in [s]. The function will block",
        "          during that time.",
        "    timeout_ms: Poll timeout in [ms]. Recommended value is 500ms.",
        "    flags: Poll flags.",
        "          DEFAULT = 0x0000: Default.",
        "          FILL    = 0x0001: Fill holes.",
        "          THROW   = 0x0004: Throw EOFError exception if sample",
        "                            loss is detected (only possible in",
        "                            combination with DETECT or FILL).",
        "          DETECT  = 0x0008: Detect data loss holes.",
        "    flat: Specify which type of data structure to return.",
        "          Return data either as a flat dict (True) or as a nested",
        "          dict tree (False). Default = False.",
    ]),
}

# Docstrings of which the beginning is fixed, and the argument lines that follow.
BEGINNINGS = {
    "setDebugLogpath": ("Sets the path where logfiles are stored. Note, it will restart logging\n"
                        "if it was already enabled via setDebugLevel().\n    path:"),
    "getDebugLogpath": "Returns the path where logfiles are stored.",
    "writeDebugLog": "Outputs message to the debug log (if enabled).\n" + SEVERITY,
    "help": "Returns a well-formatted description of a node. Only BRALO and CIMRA devices\n"
            "support this functionality.\n    path:",
    "getDouble": "Get a double value from the specified node.\n    path:",
    "getComplex": "Get a complex double value from the specified node.\n    path:",
    "getInt": "Get a integer value from the specified node.\n    path:",
    "getByte": "Get a byte array (string) value from the specified node.\n    path:",
    "getString": "Get a string value from the specified node.\n    path:",
    "getStringUnicode": "Get a unicode string value from the specified node.",
    "subscribe": "Subscribe to one or several nodes.",
    "unsubscribe": "Unsubscribe data streams.",
    "getAsEvent": "Trigger an event on the specified node.",
    "echoDevice": "Deprecated, see the 'sync' command.",
    "sync": "Synchronize all data paths.",
    "getSample": "Returns a single demodulator sample (including DIO and AuxIn).",
    "getAuxInSample": "Returns a single auxin sample.",
    "pollEvent": "Return a dict, `{path: data}`, of changes that occurred in one single \nsubscribed node.",
    "update": "Check if additional devices are attached.",
    "connectDevice": "Connect with the data server to a specified device over the specified\ninterface.",
    "disconnectDevice": "Disconnect a device on the data server.",
}
ENDINGS = {
    "writeDebugLog": "    message:  Message to output to the log.",
    "getSample": "    path: Path string", "getAuxInSample": "    path: Path string",
    "pollEvent": "    timeout_ms: Poll timeout in [ms]. Recommended value is 500ms.",
    "echoDevice": "    dev: Device string e.g. 'dev100'.",
    "connectDevice": "    dev: Device serial.\n    interface: Device interface.\n"
                     "    params: Optional interface parameters string.",
    "disconnectDevice": "    dev: Device serial string of device to disconnect.",
}

SET_ITEMS_DOC = ("Set multiple nodes. A transaction is used if more than a single\n"
                 "path/value pair is specified.\n    items: A list of path/value pairs.")
SET_PATH_VALUE_DOC = ("    path: Path string of the node.\n"
                      "    value: (u)int8, (u)int16, (u)int32, (u)int64, float, double\n"
                      "           or string to write.")
INIT_DOC = ("Connect to the server by using host address and port number.\n"
            "    host: Host string e.g. '127.0.0.1' for localhost.\n"
            "    port: Port number e.g. 8004 for the qvDataServer.")


def overloads(name):
    """(signature, docstring) of each overload of a method, as pybind11 writes them into __doc__."""
    doc = getattr(q.qvDAQServer, name).__doc__
    if not doc.startswith(name + "(*args, **kwargs)\nOverloaded function."):
        signature, _, text = doc.partition("\n")
        return [(signature, text[1:].rstrip("\n"))]
    parts = doc.rstrip("\n").split("\n\n")[1:]  # the deprecated record text ends with a line feed
    return [(parts[i][3:], parts[i + 1].rstrip("\n")) for i in range(0, len(parts), 2)]


def test_class_and_module():
    assert q.qvDAQServer.__doc__ == "Class to connect with a Tessaline data server."
    assert [b.__name__ for b in q.qvDAQServer.__mro__[1:]] == ["pybind11_object", "object"]
    names = list(vars(q))
    assert names.index("qvDiscovery") < names.index("qvDAQServer") < names.index("qvListEnum")


def test_methods_in_definition_order_with_their_signatures():
    own = [n for n in vars(q.qvDAQServer) if not n.startswith("__")]
    assert own == [name for name, _ in SIGNATURES]
    for name, signatures in SIGNATURES:
        if signatures is None:
            continue
        got = [sig for sig, _ in overloads(name)]
        assert got == ["%s(%s%s%s" % (name, SELF, ", " if not s.startswith(")") else "", s) for s in signatures], name


def test_constructors_in_the_order_they_are_tried():
    assert overloads("__init__") == [
        ("__init__(%s, host: str, port: int) -> None" % SELF, INIT_DOC),
        ("__init__(%s, host: str, port: int, api_level: int, **kwargs) -> None" % SELF,
         INIT_DOC + "\n    api_level: API level number."),
    ]


@pytest.mark.parametrize("name", sorted(WHOLE))
def test_whole_docstrings(name):
    [(_, doc)] = overloads(name)
    assert doc == WHOLE[name]


@pytest.mark.parametrize("name", sorted(BEGINNINGS))
def test_docstring_beginnings_and_argument_lines(name):
    [(_, doc)] = overloads(name)
    assert doc.startswith(BEGINNINGS[name])
    assert doc.endswith(ENDINGS.get(name, ""))


def test_set_overload_docstrings_and_the_property():
    assert [doc for _, doc in overloads("set")] == [SET_ITEMS_DOC, SET_PATH_VALUE_DOC]
    assert q.qvDAQServer._debug.__doc__ == "Nodes return additional debug information if enabled."
    assert [doc for _, doc in overloads("connect")] == [""]


def test_help_shows_the_docstrings():
    text = pydoc.render_doc(q.qvDAQServer, renderer=pydoc.plaintext)
    for fragment in ("Class to connect with a Tessaline data server.", "LOG_STYLE_PYTHON: 2 (default)).",
                     "    flat_: Superseded by keyword argument `flat` which takes"):
        assert fragment in text


@pytest.mark.parametrize("args", [("127.0.0.1", 70000), ("127.0.0.1", 8004.0), ("127.0.0.1", 8004, -1),
                                  ("127.0.0.1",), (8004, 8004, 6)])
def test_constructor_arguments_that_bind_to_no_form(args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        q.qvDAQServer(*args)


class TestListEnum:
    def test_members_values_and_docstrings(self):
        e = q.qvListEnum
        assert {name: int(m) for name, m in e.__members__.items()} == {
            "all": 0, "none": 0, "recursive": 1, "absolute": 2, "leavesonly": 4, "leafsonly": 4,
            "settingsonly": 8, "streamingonly": 0x10, "subscribedonly": 0x20, "basechannel": 0x40,
            "getonly": 0x80, "excludestreaming": 0x100000, "excludevectors": 0x1000000}
        assert e.__doc__.startswith("Enumeration for listNodes")
        assert "  leavesonly : Returns only nodes that are leaves, which means the they are at\n" \
               "the outermost level of the tree." in e.__doc__
        assert "  getonly : Returns only only nodes which can be used with the get command." in e.__doc__

    def test_arithmetic_and_aliases(self):
        e = q.qvListEnum
        assert e.none == e.all == 0 and e.leafsonly == e.leavesonly == 4
        assert e.none.name == "all" and e.leafsonly.name == "leavesonly"
        assert e.recursive | e.absolute == 3 and type(e.recursive | e.absolute) is int
        assert e.excludevectors | e.settingsonly == (1 << 24) | (1 << 3)
        assert e(8) == e.settingsonly and e.settingsonly.value == 8
        assert not hasattr(q, "recursive")


class TestDiscoveryClass:
    def test_methods_signatures_and_docstrings(self):
        d = q.qvDiscovery
        assert d.__doc__ == "Class to find devices and get their connectivity properties."
        assert [n for n in vars(d) if not n.startswith("__")] == ["findAll", "find", "get", "setDebugLevel"]
        self_arg = "self: vexal.qvPython.qvDiscovery"
        assert d.__init__.__doc__ == "__init__(%s) -> None\n" % self_arg
        assert d.findAll.__doc__ == "findAll(%s) -> object\n\nReturn a list of all discoverable devices.\n\n" % self_arg
        assert d.find.__doc__ == ("find(%s, dev: str) -> str\n\nReturn the device id for a given device address.\n"
                                  "    dev: Device address string e.g. BRALO-DEV2000.\n" % self_arg)
        assert d.get.__doc__ == ("get(%s, dev: str) -> object\n\nReturn the device properties for a given device id.\n"
                                 "    dev: Device id string e.g. DEV2000.\n" % self_arg)
        assert d.setDebugLevel.__doc__ == ("setDebugLevel(%s, severity: int) -> None\n\nSet debug level.\n"
                                           "    severity: debug level.\n" % self_arg)

    def test_get_of_a_device_no_search_has_seen(self):
        # Asks no network: only devices a search found have records.
        with pytest.raises(RuntimeError, match="^Device not found.$"):
            q.qvDiscovery().get("dev2000")

    @pytest.mark.parametrize("address", ["", "myhost:", "a:b:1"])
    def test_find_of_an_address_that_names_no_device(self, address):
        # Refused while the address is read, before any search.
        with pytest.raises(RuntimeError, match="^No valid device serial string.$"):
            q.qvDiscovery().find(address)

    def test_negative_debug_level_is_a_type_error(self):
        with pytest.raises(TypeError):
            q.qvDiscovery().setDebugLevel(-1)
