// Docstrings of the class qvDAQServer, its constructors, methods and property.
#pragma once

namespace vexal::python::docs {

// Shared by the four docstrings that take a severity. It is a macro because adjacent string
// literals are joined at compile time, which a `const char*` constant would not allow. The text
// ends with a full stop and no newline, so `kWriteDebugLog` adds one before its next argument. The
// bindings cast the number to `logging::Severity`, so this list must follow that enumeration.
#define VEXAL_SEVERITY_LINES                                                                                           \
  "    severity: Debug level (trace:0, debug:1, info:2, status:3, warning:4,\n"                                        \
  "              error:5, fatal:6)."
// The indent is part of the text, so it can follow a heading line, as in `kAsyncSet`, or stand
// alone, as in `kPathValue`. It ends without a newline because it is the last part of both.
#define VEXAL_PATH_VALUE_LINES                                                                                         \
  "    path:  Path string of the node.\n"                                                                              \
  "    value: Value of the node."
// Subscribing and unsubscribing accept the same forms of path, so they share this part. It starts
// with its own indent: the text in front has to end with a newline, or the argument would run on
// from the last sentence.
#define VEXAL_SUBSCRIBE_PATH_LINES                                                                                     \
  "    path: Path string of the node. Use wild card to\n"                                                              \
  "          select all. Alternatively also a list of path\n"                                                          \
  "          strings can be specified."

// Handed to the constructor of the pybind11 class, this becomes the `__doc__` of the Python type;
// the constructors carry their own texts.
inline constexpr const char* kClass = "Class to connect with a Tessaline data server.";

// Common to both constructors and undefined right after its second use, so that the name does not
// reach the files that include this header. There is no newline at the end, because for the
// shorter form the text ends here.
#define VEXAL_INIT_LINES                                                                                               \
  "Connect to the server by using host address and port number.\n"                                                     \
  "    host: Host string e.g. '127.0.0.1' for localhost.\n"                                                            \
  "    port: Port number e.g. 8004 for the qvDataServer."
// pybind11 lists the forms of an overloaded method one after the other under a single `__doc__`,
// each with its signature, so each text has to be complete in itself.
inline constexpr const char* kInitHostPort = VEXAL_INIT_LINES;
// The leading newline closes the port line of the shared part. The result has four lines: the
// summary, then host, port and api_level.
inline constexpr const char* kInitApiLevel = VEXAL_INIT_LINES "\n    api_level: API level number.";
#undef VEXAL_INIT_LINES

// The reset makes the order of calls matter. By this text, level 2 here followed by level 4 for
// the console leaves the file at 2 and the console at 4, while the reverse order ends with both at
// 2.
inline constexpr const char* kSetDebugLevel =
    "Enables debug log and sets the debug level (resets the debug levels for\n"
    "individual sinks).\n" VEXAL_SEVERITY_LINES;
// "Enables" holds for this text and its two neighbours because their bindings share one template,
// which starts the session's log before it sets a level.
inline constexpr const char* kSetDebugLevelConsole =
    "Enables debug log and sets the debug level for the console output.\n" VEXAL_SEVERITY_LINES;
inline constexpr const char* kSetDebugLevelFile =
    "Enables debug log and sets the debug level for the file output.\n" VEXAL_SEVERITY_LINES;
// The binding does not start the log itself, which is why the text speaks of a restart only for a
// log that is already on.
inline constexpr const char* kSetDebugLogpath =
    "Sets the path where logfiles are stored. Note, it will restart logging\n"
    "if it was already enabled via setDebugLevel().\n"
    "    path: Path to the directory where logfiles are stored.";
// An empty string is thus a regular answer and not an error, so a script has to test for it before
// it builds a file name from the result.
inline constexpr const char* kGetDebugLogpath = "Returns the path where logfiles are stored. Note, it will return an\n"
                                                "empty string if the path has not been set or logging is not enabled.";
// "If enabled" is meant literally: unlike the level setters, this method does not start the
// session's log first, and a message that no record accepts is dropped without an exception.
inline constexpr const char* kWriteDebugLog =
    "Outputs message to the debug log (if enabled).\n" VEXAL_SEVERITY_LINES "\n"
    "    message:  Message to output to the log.";

// Each named flag from LOG_SET_DOUBLE to LOG_POLL is a single bit, so flags are combined by or:
// 0x00000001 with 0x00000010 gives 0x00000011, which logs both the plain and the synchronous
// setting of doubles. Together the named bits make 0x007fffff; LOG_ALL also sets the unnamed ones
// above and needs the unsigned 32-bit parameter of the binding. Styles are plain numbers, not
// bits, and the default named here must agree with the one in the binding.
inline constexpr const char* kLogOn = "Enables logging of commands sent to a server.\n"
                                      "    flags: Flags (LOG_NONE:             0x00000000\n"
                                      "                  LOG_SET_DOUBLE:       0x00000001\n"
                                      "                  LOG_SET_INT:          0x00000002\n"
                                      "                  LOG_SET_BYTE:         0x00000004\n"
                                      "                  LOG_SET_STRING:       0x00000008\n"
                                      "                  LOG_SYNC_SET_DOUBLE:  0x00000010\n"
                                      "                  LOG_SYNC_SET_INT:     0x00000020\n"
                                      "                  LOG_SYNC_SET_BYTE:    0x00000040\n"
                                      "                  LOG_SYNC_SET_STRING:  0x00000080\n"
                                      "                  LOG_GET_DOUBLE:       0x00000100\n"
                                      "                  LOG_GET_INT:          0x00000200\n"
                                      "                  LOG_GET_BYTE:         0x00000400\n"
                                      "                  LOG_GET_STRING:       0x00000800\n"
                                      "                  LOG_GET_DEMOD:        0x00001000\n"
                                      "                  LOG_GET_DIO:          0x00002000\n"
                                      "                  LOG_GET_AUXIN:        0x00004000\n"
                                      "                  LOG_GET_COMPLEX:      0x00008000\n"
                                      "                  LOG_LISTNODES:        0x00010000\n"
                                      "                  LOG_SUBSCRIBE:        0x00020000\n"
                                      "                  LOG_UNSUBSCRIBE:      0x00040000\n"
                                      "                  LOG_GET_AS_EVENT:     0x00080000\n"
                                      "                  LOG_UPDATE:           0x00100000\n"
                                      "                  LOG_POLL_EVENT:       0x00200000\n"
                                      "                  LOG_POLL:             0x00400000\n"
                                      "                  LOG_ALL :             0xffffffff)\n"
                                      "    filename: Log file name.\n"
                                      "    style: Log style (LOG_STYLE_TELNET: 0, LOG_STYLE_MATLAB: 1,\n"
                                      "           LOG_STYLE_PYTHON: 2 (default)).";
inline constexpr const char* kLogOff = "Disables logging of commands sent to a server.";
// Like the revision, this describes the client library: the binding does not ask the session, so
// the answer cannot be used to tell which server is connected.
inline constexpr const char* kVersion = "Get version string of the Python interface of Tessaline.";
inline constexpr const char* kRevision = "Get the revision number of the Python interface of Tessaline.";

// The parts the two listing methods share.
#define VEXAL_LISTING_ARGUMENTS                                                                                        \
  "Positional arguments:\n"                                                                                            \
  "    path:  Path for which the nodes should be listed. The path may\n"                                               \
  "           contain wildcards so that the returned nodes do not\n"                                                   \
  "           necessarily have to have the same parents.\n"                                                            \
  "Optional positional arguments:\n"                                                                                   \
  "    flags: Flags specifying how the selected nodes are listed\n"                                                    \
  "           (see qvPython.qvListEnum). Flags can also specified by\n"                                                \
  "           the keyword arguments below"
// Holds just the filters that both listing methods accept. `recursive`, `absolute` and
// `leavesonly` stay out, because `listNodesJSON` enforces them and must not offer them as a
// choice. A filter added here shows up in both docstrings. It ends without a newline, as both
// texts end with it.
#define VEXAL_LISTING_FILTER_KEYWORDS                                                                                  \
  "    settingsonly: Returns only nodes which are marked as setting\n"                                                 \
  "           (default: False).\n"                                                                                     \
  "    streamingonly: Returns only streaming nodes (default: False).\n"                                                \
  "    subscribedonly: Returns only subscribed nodes (default: False).\n"                                              \
  "    basechannelonly: Return only one instance of a node in case of\n"                                               \
  "           multiple channels (default: False).\n"                                                                   \
  "    excludestreaming: Exclude streaming nodes (default: False).\n"                                                  \
  "    excludevectors: Exclude vector nodes (default: False)."

// The shared arguments stop without a full stop, so that each method can finish the sentence in
// its own way; here the literal "." does it. `all` and the three keywords that only this method
// offers are written out between the two shared parts.
inline constexpr const char* kListNodes =
    "This function returns a list of node names found at the specified path.\n"
    "\n" VEXAL_LISTING_ARGUMENTS ".\n"
    "\n"
    "Keyword arguments:\n"
    "    all: Return all nodes (resets flags if set to True).\n"
    "    recursive: Returns the nodes recursively (default: False)\n"
    "    absolute: Returns absolute paths (default: True)\n"
    "    leavesonly: Returns only nodes that are leaves, which means they\n"
    "           are at the outermost level of the tree (default: False).\n" VEXAL_LISTING_FILTER_KEYWORDS;
// Here the shared sentence ends with a full stop and continues on the same line with the
// difference from `listNodes`. The lines after it repeat the deeper indent of the flags entry, so
// that they still read as part of it.
inline constexpr const char* kListNodesJSON =
    "Returns a list of nodes with description found at the specified path.\n"
    "ARVEL devices do not support this functionality.\n"
    "\n" VEXAL_LISTING_ARGUMENTS ". They are the same as for\n"
    "           listNodes(), except that recursive, absolute, and leavesonly\n"
    "           are enforced.\n"
    "\n"
    "Keyword arguments:\n"
    "    all: Return all nodes (resets flags if set to True).\n" VEXAL_LISTING_FILTER_KEYWORDS;
#undef VEXAL_LISTING_ARGUMENTS
#undef VEXAL_LISTING_FILTER_KEYWORDS
// The path is explained separately from the listing macro, because here nodes are described and
// not listed, and because that macro would bring along a flags argument that this text does not
// offer.
inline constexpr const char* kHelp = "Returns a well-formatted description of a node. Only BRALO and CIMRA devices\n"
                                     "support this functionality.\n"
                                     "    path: Path for which the nodes should be described. The path may\n"
                                     "          contain wildcards so that the returned nodes do not\n"
                                     "          necessarily have to have the same parents.";

// The typed getters have a text each, although only the type differs, because the type is what
// tells a reader which one to choose.
inline constexpr const char* kGetDouble =
    "Get a double value from the specified node.\n    path: Path string of the node.";
inline constexpr const char* kGetComplex =
    "Get a complex double value from the specified node.\n    path: Path string of the node.";
inline constexpr const char* kGetInt =
    "Get a integer value from the specified node.\n    path: Path string of the node.";
inline constexpr const char* kGetByte =
    "Get a byte array (string) value from the specified node.\n    path: Path string of the node.";
inline constexpr const char* kGetString =
    "Get a string value from the specified node.\n    path: Path string of the node.";
// The promise of equal results holds by construction: this name and `getString` are bound to the
// same function, so a change to one changes the other.
inline constexpr const char* kGetStringUnicode =
    "Get a unicode string value from the specified node.\n"
    "The result is a unicode string. This method only matters for Python\n"
    "versions before 3.0; since then every string is unicode and getString\n"
    "returns the same value.\n"
    "    path: Path string of the node.";
// The intended sequence is sync, subscribe, poll. With the sync left out, the first poll may still
// deliver data that was buffered before. The last line ends with a newline because the shared path
// argument follows it directly.
inline constexpr const char* kSubscribe =
    "Subscribe to one or several nodes. Fetch data with the poll\n"
    "command. In order to avoid fetching old data that is still buffered\n"
    "execute a sync command before subscribing to data streams.\n" VEXAL_SUBSCRIBE_PATH_LINES;
// Matters to other commands too: a subscription that nobody polls keeps filling buffers, so a
// script should end it as soon as recording is over and not just stop polling.
inline constexpr const char* kUnsubscribe =
    "Unsubscribe data streams. Use this command after recording to avoid\n"
    "buffer overflows that may increase the latency of other commands.\n" VEXAL_SUBSCRIBE_PATH_LINES;
// The path rule is stricter than for subscribing, whose text invites wildcards, so the shared path
// lines cannot be used here. A call without a later poll leaves its data unread.
inline constexpr const char* kGetAsEvent = "Trigger an event on the specified node. The node data is returned by a\n"
                                           "subsequent poll command.\n"
                                           "    path: Path string of the node. Note: Wildcards and paths referring\n"
                                           "          to streaming nodes are not permitted.";

// Used by the plain and the synchronous setters for doubles, integers and strings, and by those
// for complex and byte values. It therefore says nothing about the value's type or about waiting,
// since such a sentence would be wrong for some of them.
inline constexpr const char* kPathValue = VEXAL_PATH_VALUE_LINES;
// The warning stands before the arguments because a failed write raises nothing: a script that has
// to know whether the value arrived must read it back or use one of the other setters.
inline constexpr const char* kAsyncSet =
    "Use with care: returns immediately, any errors silently ignored.\n" VEXAL_PATH_VALUE_LINES;
// Lists the element types of a vector, which the shared path and value lines leave open; hence a
// text of its own. A string is accepted as well as an array.
inline constexpr const char* kSetVector = "    path:  Path string of the node.\n"
                                          "    value: Vector ((u)int8, (u)int16, (u)int32, (u)int64, float, double)\n"
                                          "           or string to write.";
// Takes the same list as the one-argument form of `set`, but promises no transaction; that is the
// difference a reader has to see between the two texts.
inline constexpr const char* kSetDeprecated = "Set multiple nodes.\n    items: A list of path/value pairs.";
// By this rule a list with one pair is a plain set, while a list of two or more goes out as one
// transaction. The text belongs to the one-argument form of `set` and appears in Python next to
// the text of the other form.
inline constexpr const char* kSetItems = "Set multiple nodes. A transaction is used if more than a single\n"
                                         "path/value pair is specified.\n"
                                         "    items: A list of path/value pairs.";
// The two-argument form of `set`. It names the accepted types because, unlike the typed setters,
// the method's name does not tell them.
inline constexpr const char* kSetPathValue = "    path: Path string of the node.\n"
                                             "    value: (u)int8, (u)int16, (u)int32, (u)int64, float, double\n"
                                             "           or string to write.";

// Three rules of precedence meet here. `flat` wins over the older `flat_`, keywords win over
// positional flags, and `all` is evaluated before the other keywords, so it clears the flags first
// and the others act on the cleared value. Note the default of `settingsonly`: it is True here but
// False in the listing methods, so the closing reference to listNodes() covers the names of the
// flags and not this default.
inline constexpr const char* kGet = "Return a dict with all nodes from the specified sub-tree.\n"
                                    "Note: Flags are ignored for a path that specifies one or more leaf nodes.\n"
                                    "      Specifying flags, either as positional or keyword argument is\n"
                                    "      mandatory if an empty set would be returned given the\n"
                                    "      default flags (settingsonly).\n"
                                    "      High-speed streaming nodes (e.g. /devN/demods/0/sample) are\n"
                                    "      are never returned.\n"
                                    "\n"
                                    "Positional arguments:\n"
                                    "    paths: Path string of the node. Multiple paths can be specified\n"
                                    "           as a comma-separated list. Wild cards are supported to\n"
                                    "           select multiple matching nodes.\n"
                                    "Optional positional arguments:\n"
                                    "    flat_: Superseded by keyword argument `flat` which takes\n"
                                    "           precedence (see below).\n"
                                    "    flags: Flags to specify which type of nodes to include in the\n"
                                    "           result (see vexal.qvListEnum). Flags specified as\n"
                                    "           keyword arguments take precedence (see below).\n"
                                    "\n"
                                    "Keyword arguments:\n"
                                    "    flat:  Specify which type of data structure to return.\n"
                                    "           Return data either as a flat dict (True) or as a nested\n"
                                    "           dict tree (False, default).\n"
                                    "    all:   Return all nodes. Is evaluated first and resets the flags if\n"
                                    "           set to True (default: False).\n"
                                    "    settingsonly: Return only nodes which are marked as setting\n"
                                    "           (default: True).\n"
                                    "Moreover, all flags supported by listNodes() can be used.";
// The two values explain each other: 0x08 is the one filter bit and 0x00 is no filter, hence all
// nodes. The default is written a second time in the binding as the decimal 8, and the two must
// stay equal.
inline constexpr const char* kGetList = "DEPRECATED: superseded by get(...).\n"
                                        "Return a list with all nodes from the specified sub-tree.\n"
                                        "    path:  Path string of the node. Use wild card to\n"
                                        "           select all.\n"
                                        "    flags: Specify which type of nodes to include in the\n"
                                        "           result. Allowed:\n"
                                        "           QV_LIST_NODES_SETTINGSONLY = 0x08 (default)\n"
                                        "           QV_LIST_NODES_ALL = 0x00 (all nodes)";

// Identical in the strict sense, as both names are bound to the same session member; no separate
// behaviour has to be maintained for flush.
inline constexpr const char* kFlush =
    "Deprecated, see the 'sync' command.\nThe flush command is identical to the sync command.";
// Narrower than sync: it waits for the one device named, not for all data paths. The wait runs
// with the interpreter lock released, so other Python threads go on meanwhile.
inline constexpr const char* kEchoDevice = "Deprecated, see the 'sync' command.\n"
                                           "Sends an echo command to a device and blocks until the answer is\n"
                                           "received. This is useful to flush all buffers between the API and\n"
                                           "the device.\n"
                                           "    dev: Device string e.g. 'dev100'.";
// Needed between a change and its measurement: after set, sync, poll the data come from after the
// new setting, whereas without the sync a poll may still return samples taken under the old one.
inline constexpr const char* kSync = "Synchronize all data paths. Ensures that get and poll commands return\n"
                                     "data which was recorded after the setting changes in front of the sync\n"
                                     "command. This sync command replaces the functionality of all syncSet,\n"
                                     "flush, and echoDevice commands.";
// One call gives one sample, so a loop over this method pays for a request each time and leaves
// gaps between samples; the text therefore points to subscribing.
inline constexpr const char* kGetSample = "Returns a single demodulator sample (including DIO and AuxIn). For more\n"
                                          "efficient data recording use subscribe and poll methods.\n"
                                          "    path: Path string";
inline constexpr const char* kGetDIO = "Returns a single DIO sample.\n    path: Path string";
// Because of the averaging, a value from here need not equal the auxin value inside a demodulator
// sample taken at the same moment.
inline constexpr const char* kGetAuxInSample =
    "Returns a single auxin sample. The auxin data is averaged in contrast to\n"
    "the auxin data embedded in the demodulator sample.\n"
    "    path: Path string";
// An empty dict marks the regular end of the loop that the text describes, not a failure. Each
// call yields the data of a single node, so one call is not enough when several nodes are
// subscribed.
inline constexpr const char* kPollEvent = "Return a dict, `{path: data}`, of changes that occurred in one single \n"
                                          "subscribed node. This is a low-level function to obtain a single event\n"
                                          "from the data server connection. To get all data waiting in the\n"
                                          "buffers, this command should be executed continuously until an empty\n"
                                          "dict is returned. The poll() function is better suited in many cases,\n"
                                          "as it returns the data accumulated over some time period.\n"
                                          "    timeout_ms: Poll timeout in [ms]. Recommended value is 500ms.";
// The two times have different units: 0.5 and 500 both mean half a second, and with these values a
// poll that sees no change ends after about one second by this text. Flags are bits to be
// combined: FILL with THROW is 0x0005, DETECT with THROW is 0x000C, and THROW alone has no loss
// detection to act on. The defaults, flags 0 and a nested result, are set in the binding and have
// to match.
inline constexpr const char* kPoll = "Continuously check for value changes (by calling pollEvent) in all\n"
                                     "subscribed nodes for the specified duration and return the data. If\n"
                                     "no value change occurs in subscribed nodes before duration + timeout,\n"
                                     "poll returns no data. This function call is blocking (it is\n"
                                     "synchronous). However, since all value changes are returned since\n"
                                     "either subscribing to the node or the last poll (assuming no buffer\n"
                                     "overflow has occurred on the Data Server), this function may be used\n"
                                     "in a quasi-asynchronous manner to return data spanning a much longer\n"
                                     "time than the specified duration. The timeout parameter is only\n"
                                     "relevant when communicating in a slow network. In this case it may be\n"
                                     "set to a value larger than the expected round-trip time in the\n"
                                     "network.\n"
                                     "Poll returns a dict tree containing the recorded data (see `flat`).\n"
                                     "    recording_time_s: Recording time in [s]. The function will block\n"
                                     "          during that time.\n"
                                     "    timeout_ms: Poll timeout in [ms]. Recommended value is 500ms.\n"
                                     "    flags: Poll flags.\n"
                                     "          DEFAULT = 0x0000: Default.\n"
                                     "          FILL    = 0x0001: Fill holes.\n"
                                     "          THROW   = 0x0004: Throw EOFError exception if sample\n"
                                     "                            loss is detected (only possible in\n"
                                     "                            combination with DETECT or FILL).\n"
                                     "          DETECT  = 0x0008: Detect data loss holes.\n"
                                     "    flat: Specify which type of data structure to return.\n"
                                     "          Return data either as a flat dict (True) or as a nested\n"
                                     "          dict tree (False). Default = False.";

inline constexpr const char* kGetConnectionAPILevel = "Returns qvAPI level used for the active connection.";
inline constexpr const char* kUpdate = "Check if additional devices are attached. This function is not needed\n"
                                       "for servers running under Windows as devices will be detected\n"
                                       "automatically.";
// Since the call blocks until the device is ready, its binding releases the interpreter lock for
// the whole wait. `params` is optional because the binding fills in an empty string.
inline constexpr const char* kConnectDevice = "Connect with the data server to a specified device over the specified\n"
                                              "interface. The device must be visible to the server. If the device is\n"
                                              "already connected the call will be ignored. The function will block\n"
                                              "until the device is connected and the device is ready to use. This\n"
                                              "method is useful for BRALO devices which can be connected over\n"
                                              "different interfaces.\n"
                                              "    dev: Device serial.\n"
                                              "    interface: Device interface.\n"
                                              "    params: Optional interface parameters string.";
// The opposite of connecting in this respect: a return does not prove that the device is free, so
// a script that reconnects at once, perhaps over another interface, must allow for a disconnection
// still in progress.
inline constexpr const char* kDisconnectDevice =
    "Disconnect a device on the data server. This function will return\n"
    "immediately. The disconnection of the device may not yet be finished.\n"
    "    dev: Device serial string of device to disconnect.";
// The binding takes the arguments by these names and in this order, and both are strings, so
// swapping them raises no type error.
inline constexpr const char* kProgramRT =
    "Program RT.\n    dev: Device identifier e.g. 'dev99'.\n    filename: File name of the RT program.";
// One text serves reading and writing, because the getter and the setter are bound together as a
// single property.
inline constexpr const char* kDebugProperty = "Nodes return additional debug information if enabled.";

#undef VEXAL_SEVERITY_LINES
#undef VEXAL_PATH_VALUE_LINES
#undef VEXAL_SUBSCRIBE_PATH_LINES

}  // namespace vexal::python::docs
