// Command log: entries per style against golden files, the mask gate, enabling and disabling.
#include "session/CommandLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "foundation/Exceptions.h"
#include "session/CommandLogFixture.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using test::CommandLogFixture;

/// One session's worth of entries: every entry kind, awkward values and a transaction.
void writeScriptedSequence(CommandLog& log) {
  // Set before the first entry because the connect line goes out together with the header, ahead
  // of that entry.
  log.setConnection(6, 8004, "localhost");
  const std::string rate = "/dev1234/demods/0/rate";
  // The four values cover different number forms: a whole number, a fraction with no exact binary
  // form, one with endless digits and one small enough to need an exponent.
  log.logDouble(LOG_SET_DOUBLE, rate, 1000);
  log.logDouble(LOG_SET_DOUBLE, rate, 0.1);
  log.logDouble(LOG_SET_DOUBLE, rate, 1.0 / 3.0);
  log.logDouble(LOG_SET_DOUBLE, rate, 1.5e-12);
  log.logInteger(LOG_SET_INT, "/dev1234/sigouts/0/on", -1);
  // The largest 64-bit signed value shows whether integers stay integers: passed through a double
  // it would round up to 9223372036854775808.
  log.logInteger(LOG_SET_INT, "/dev1234/sigouts/0/on", 9223372036854775807LL);
  log.logComplex(LOG_SET_COMPLEX, "/dev1234/oscs/0/value", {1.5, -2});
  log.logVector(LOG_SET_VECTOR, "/dev1234/awgs/0/waveform/waves/0", {QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1024});
  // 42 lies beyond the element types 0 to 8, so this entry takes the fallback for unknown types.
  log.logVector(LOG_SET_VECTOR, "/dev1234/awgs/0/waveform/waves/1", {static_cast<QVVectorElementType_enum>(42), 7});
  log.logText(LOG_SET_STRING, "/dev1234/system/name", "plain");
  // Both quote kinds, a backslash, a newline and a tab in one value, so each style has to show how
  // it writes characters that are special in its own syntax.
  log.logText(LOG_SET_STRING, "/dev1234/system/name", "it's \"q\" a\\b\nc\td");
  // The length of 6 is explicit because the third byte is zero; built from the bare literal, the
  // string would end after two bytes. 0xff can't occur in UTF-8, while the last two bytes form one
  // valid UTF-8 character.
  log.logText(LOG_SET_BYTE, "/dev1234/raw", std::string("\x01\xff\0z\xc3\xa9", 6));
  log.logDouble(LOG_SYNC_SET_DOUBLE, rate, 2e6);
  log.logInteger(LOG_SYNC_SET_INT, "/dev1234/sigouts/0/on", 1);
  for (uint32_t code : {LOG_GET_DOUBLE, LOG_GET_INT, LOG_GET_BYTE, LOG_GET_STRING, LOG_GET_DEMOD, LOG_GET_DIO,
                        LOG_GET_AUXIN, LOG_GET_COMPLEX}) {
    log.logPath(code, "/dev1234/demods/0/sample");
  }
  // 4294967295 sets all 32 flag bits; treated as signed it would come out as -1.
  log.logPathFlags(LOG_GET, "/dev1234/demods/0,/dev1234/sigouts", 4294967295u);
  log.logPathFlags(LOG_LISTNODES, "/dev1234", 7);
  log.logPath(LOG_SUBSCRIBE, "/dev1234/demods/0/sample");
  log.logPath(LOG_UNSUBSCRIBE, "/dev1234/demods/0/sample");
  log.logPath(LOG_GET_AS_EVENT, "/dev1234/sigouts/0/on");
  log.logCommand(LOG_UPDATE);
  log.logCommand(LOG_SYNC);
  log.logPollEvent(LOG_POLL_EVENT, 100);
  log.logPoll(LOG_POLL, 0.1, 100);
  log.logText(LOG_CONNECT_DEVICE, "dev1234", "1GbE");
  log.logPath(LOG_DISCONNECT_DEVICE, "dev1234");
  log.logPath(LOG_ECHO_DEVICE, "dev1234");
  // Begin, sets and end must come in this order: they are pieces of one statement, with the
  // separators between sets depending on what the transaction has already written.
  log.logBeginTransaction(LOG_TRANSACTION);
  log.logTransactionDouble(LOG_TRANSACTION_SET, "/dev1234/a", 1);
  log.logTransactionInteger(LOG_TRANSACTION_SET, "/dev1234/b", -2);
  log.logTransactionComplex(LOG_TRANSACTION_SET, "/dev1234/c", {0.5, 0.25});
  log.logTransactionVector(LOG_TRANSACTION_SET, "/dev1234/d", {QV_VECTOR_ELEMENT_TYPE_UINT8, 3});
  log.logCommand(LOG_TRANSACTION_END);
  // An ordinary entry after the end shows that the log has returned to writing complete
  // statements.
  log.logDouble(LOG_SET_DOUBLE, rate, 7);
}

struct StyleCase {
  int32_t style;
  const char* golden;
};

class CommandLogGolden : public CommandLogFixture, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(CommandLogGolden, ScriptedSequenceMatchesGoldenFile) {
  const auto [style, golden] = GetParam();
  {
    // The enclosing block ends the log's life before the file is read, so the comparison also
    // covers whatever is written up to its destruction.
    CommandLog log(test::fixedLocalTime());
    log.enable(LOG_ALL, file("log.txt"));
    log.setFormat(style);
    writeScriptedSequence(log);
  }
  const std::string actual = readFile(file("log.txt"));
  const std::string goldenPath = std::string(VEXAL_SESSION_TEST_DIR) + "/golden/" + golden;
  // Setting the variable to any value, even an empty one, replaces the golden file with the
  // current output, and the comparison below then reads that same text back. The temporary stream
  // is closed at the end of this statement, so the new content is on hand for that read. Binary
  // mode keeps line ends unchanged.
  if (std::getenv("VEXAL_UPDATE_GOLDEN")) std::ofstream(goldenPath, std::ios::binary) << actual;
  EXPECT_EQ(actual, readFile(goldenPath)) << "golden file " << goldenPath;
}

INSTANTIATE_TEST_SUITE_P(Styles, CommandLogGolden,
                         ::testing::Values(StyleCase{LOG_STYLE_TELNET, "command_log_telnet.txt"},
                                           StyleCase{LOG_STYLE_MATLAB, "command_log_matlab.m"},
                                           StyleCase{LOG_STYLE_PYTHON, "command_log_python.py"},
                                           StyleCase{LOG_STYLE_NET, "command_log_net.cs"}));

// One row of the gate table: the mask passed to enable, the code then logged, and whether anything
// may reach the file.
struct GateCase {
  uint32_t mask;
  uint32_t code;
  bool written;
};

class CommandLogGate : public CommandLogFixture, public ::testing::WithParamInterface<GateCase> {};

// Sends every code through logCommand, whatever entry kind it normally belongs to, since only the
// gate matters here. An empty file proves the entry was held back, because even the header waits
// for the first entry that passes.
TEST_P(CommandLogGate, CodeIsGatedByItsHighestBit) {
  const auto [mask, code, written] = GetParam();
  CommandLog log(test::fixedLocalTime());
  log.enable(mask, file("gate.txt"));
  log.logCommand(code);
  const std::string text = readFile(file("gate.txt"));
  if (written) {
    EXPECT_NE(text, "") << std::hex << "mask " << mask << " code " << code;
  } else {
    EXPECT_EQ(text, "") << std::hex << "mask " << mask << " code " << code;
  }
}

// LOG_TRANSACTION alone lets the set and end codes of a transaction through, while the plain
// double and integer set masks do not. Likewise a mask for the synchronous string set does not
// admit the plain one.
INSTANTIATE_TEST_SUITE_P(Table, CommandLogGate,
                         ::testing::Values(GateCase{LOG_SET_DOUBLE, LOG_SET_DOUBLE, true},
                                           GateCase{LOG_SET_DOUBLE, LOG_SET_INT, false},
                                           GateCase{LOG_ALL, LOG_SET_VECTOR, true},
                                           GateCase{LOG_NONE, LOG_SET_DOUBLE, false},
                                           GateCase{LOG_TRANSACTION, LOG_TRANSACTION_END, true},
                                           GateCase{LOG_TRANSACTION, LOG_TRANSACTION_SET, true},
                                           GateCase{LOG_SET_DOUBLE | LOG_SET_INT, LOG_TRANSACTION_END, false},
                                           GateCase{LOG_SET_INT, LOG_TRANSACTION_SET, false},
                                           GateCase{LOG_SYNC_SET_STRING, LOG_SET_STRING, false},
                                           GateCase{LOG_SET_STRING, LOG_SET_STRING, true},
                                           GateCase{LOG_GET, LOG_GET, true}, GateCase{LOG_GET, LOG_LISTNODES, false}));

// The entry logged before enable is dropped, not queued, and does not use up the header: the file
// later holds the header once and only the second set.
TEST_F(CommandLogFixture, NeverEnabledWritesNothingAndKeepsTheHeaderPending) {
  CommandLog log(test::fixedLocalTime());
  log.logDouble(LOG_SET_DOUBLE, "/dev1/a", 1);
  EXPECT_EQ(log.lastEntry(), "");
  log.enable(LOG_SET_DOUBLE, file("later.txt"));
  log.logDouble(LOG_SET_DOUBLE, "/dev1/a", 1);
  EXPECT_EQ(readFile(file("later.txt")), "# Log sequence recorded on 2021/07/03 09:05:02\nset /dev1/a 1\n");
}

// The format is chosen after enable yet still shapes the header and its imports, since nothing is
// written until the first entry. The connect line reorders the arguments of setConnection: 6,
// 8004, localhost become host, port, level. The integer set is missing because the mask holds only
// LOG_SET_DOUBLE.
TEST_F(CommandLogFixture, OnlyEnabledCodesAreWrittenAfterHeaderAndConnectLine) {
  CommandLog log(test::fixedLocalTime());
  log.setConnection(6, 8004, "localhost");
  log.enable(LOG_SET_DOUBLE, file("set.txt"));
  log.setFormat(LOG_STYLE_PYTHON);
  log.logDouble(LOG_SET_DOUBLE, "/dev1234/demods/0/rate", 1000);
  log.logInteger(LOG_SET_INT, "/dev1234/sigouts/0/on", 1);
  EXPECT_EQ(
      readFile(file("set.txt")),
      "# Log sequence recorded on 2021/07/03 09:05:02\nimport time\nimport numpy as np\nimport vexal.qvPython as qv\n\n"
      "daq = qv.qvDAQServer('localhost', 8004, 6)\n"
      "daq.setDouble('/dev1234/demods/0/rate', 1000)\n");
}

// The Python form is a script that runs: flags are the integers the calls take, and a vector, whose
// elements are not logged, becomes an array of its type and length.
TEST_F(CommandLogFixture, PythonEntriesAreCallsThatRun) {
  CommandLog log(test::fixedLocalTime());
  log.enable(LOG_ALL, file("p.py"));
  log.setFormat(LOG_STYLE_PYTHON);
  struct VectorCase {
    int type;
    const char* value;
  };
  // Types are given as raw numbers so that the table can step past the last known one: 8 still
  // maps to an array type, 9 yields a placeholder name. Type 6 becomes a string of three blanks
  // instead of an array.
  const VectorCase vectors[] = {
      {0, "np.zeros(3, np.uint8)"},
      {1, "np.zeros(3, np.uint16)"},
      {2, "np.zeros(3, np.uint32)"},
      {3, "np.zeros(3, np.uint64)"},
      {4, "np.zeros(3, np.float32)"},
      {5, "np.zeros(3, np.float64)"},
      {6, "' ' * 3"},
      {7, "np.zeros(3, np.complex64)"},
      {8, "np.zeros(3, np.complex128)"},
      {9, "vector_unknown_3"},
  };
  for (const VectorCase& c : vectors) {
    log.logVector(LOG_SET_VECTOR, "/dev1/v", {static_cast<QVVectorElementType_enum>(c.type), 3});
    EXPECT_EQ(log.lastEntry(), std::string("daq.setVector('/dev1/v', ") + c.value + ")") << c.type;
  }
  log.logPathFlags(LOG_GET, "/dev1/a,/dev1/b", 4294967295u);
  EXPECT_EQ(log.lastEntry(), "daq.get('/dev1/a,/dev1/b', False, 4294967295)");
  log.logPathFlags(LOG_LISTNODES, "/dev1", 8);
  EXPECT_EQ(log.lastEntry(), "daq.listNodes('/dev1', 8)");
  // MATLAB flags come out in floating-point form with eight significant digits, so 4294967295 is
  // shown as 4.2949673e+09, whereas Python keeps the integer.
  log.setFormat(LOG_STYLE_MATLAB);
  log.logPathFlags(LOG_LISTNODES, "/dev1", 4294967295u);
  EXPECT_EQ(log.lastEntry(), "qvDAQ('listNodes', '/dev1', 4.2949673e+09);");
}

// While a file is open, a second enable ignores its file name and replaces the mask instead of
// adding to it: the double set is now dropped and the integer set lands in first.txt.
TEST_F(CommandLogFixture, SecondEnableChangesOnlyTheMask) {
  CommandLog log(test::fixedLocalTime());
  log.enable(LOG_SET_DOUBLE, file("first.txt"));
  log.enable(LOG_SET_INT, file("second.txt"));
  log.logDouble(LOG_SET_DOUBLE, "/dev1/a", 1);
  log.logInteger(LOG_SET_INT, "/dev1/b", 2);
  EXPECT_FALSE(std::filesystem::exists(file("second.txt")));
  EXPECT_EQ(readFile(file("first.txt")), "# Log sequence recorded on 2021/07/03 09:05:02\nset /dev1/b 2\n");
}

// The parent folders do not exist and enable does not create them, so opening fails. The mask must
// still be LOG_NONE afterwards, or later calls would pass the gate with no file behind them.
TEST_F(CommandLogFixture, UnopenableFileThrowsAndKeepsTheMask) {
  CommandLog log(test::fixedLocalTime());
  try {
    log.enable(LOG_ALL, file("missing/dir/log.txt"));
    FAIL() << "no exception";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Cannot open log file.");
    EXPECT_EQ(e.errorCode(), 0x8000);
  }
  EXPECT_EQ(log.mask(), LOG_NONE);
  EXPECT_FALSE(log.fileOpen());
}

// Disable closes the file but leaves the mask at LOG_ALL, so entries logged in between pass the
// gate and are lost. The header counts as written for the life of the log, not per file, which is
// why two.txt starts directly with its entry.
TEST_F(CommandLogFixture, DisableThenEnableIntoNewFileWritesNoHeader) {
  CommandLog log(test::fixedLocalTime());
  log.setConnection(1, 8005, "h");
  log.enable(LOG_ALL, file("one.txt"));
  log.logCommand(LOG_SYNC);
  log.disable();
  EXPECT_EQ(log.mask(), LOG_ALL);
  EXPECT_FALSE(log.fileOpen());
  log.logCommand(LOG_SYNC);  // fails on the closed file
  log.logCommand(LOG_UPDATE);
  log.enable(LOG_ALL, file("two.txt"));
  log.logCommand(LOG_UPDATE);
  // The blank line is the connect line in telnet style, present because setConnection was called.
  EXPECT_EQ(readFile(file("one.txt")), "# Log sequence recorded on 2021/07/03 09:05:02\n\n# sync\n");
  EXPECT_EQ(readFile(file("two.txt")), "update\n");
}

// Disable raises the mask from LOG_NONE to LOG_ALL even when no file was ever opened.
TEST_F(CommandLogFixture, DisableWithoutFileSetsTheMaskOnly) {
  CommandLog log(test::fixedLocalTime());
  log.disable();
  EXPECT_EQ(log.mask(), LOG_ALL);
  EXPECT_FALSE(log.fileOpen());
}

// Begin writes "daq.set([", each set adds a bracketed pair, and end adds "])" and the newline. The
// separator goes before the second pair, not after the first; its nine blanks match the nine
// characters of the opening, which lines the pairs up.
TEST_F(CommandLogFixture, PythonTransactionOfTwoSetsIsOneStatementOnTwoLines) {
  CommandLog log(test::fixedLocalTime());
  log.enable(LOG_ALL, file("t.py"));
  log.setFormat(LOG_STYLE_PYTHON);
  log.logCommand(LOG_SYNC);
  log.logBeginTransaction(LOG_TRANSACTION);
  log.logTransactionDouble(LOG_TRANSACTION_SET, "/dev1234/a", 1);
  log.logTransactionDouble(LOG_TRANSACTION_SET, "/dev1234/b", 2);
  log.logCommand(LOG_TRANSACTION_END);
  const std::string text = readFile(file("t.py"));
  EXPECT_NE(text.find("daq.sync()\ndaq.set([['/dev1234/a', 1], \n         ['/dev1234/b', 2]])\n"), std::string::npos)
      << text;
}

// Telnet has no transaction form, so begin and end each appear as "# unknown", the end directly
// behind the last pair. The separator has no comma here, leaving a blank before the line break.
TEST_F(CommandLogFixture, TelnetTransactionUsesUnknownTexts) {
  CommandLog log(test::fixedLocalTime());
  log.enable(LOG_TRANSACTION, file("t.txt"));
  log.logBeginTransaction(LOG_TRANSACTION);
  log.logTransactionDouble(LOG_TRANSACTION_SET, "/dev1234/a", 1);
  log.logTransactionDouble(LOG_TRANSACTION_SET, "/dev1234/b", 2);
  log.logCommand(LOG_TRANSACTION_END);
  EXPECT_EQ(readFile(file("t.txt")), "# Log sequence recorded on 2021/07/03 09:05:02\n"
                                     "# unknown[/dev1234/a 1] \n         [/dev1234/b 2]# unknown\n");
}

// A text set is written as a whole entry with its own newline, even in the middle of a
// transaction. The transaction stays open, so the next set still starts with the separator, giving
// a line with a single blank before /dev1234/c.
TEST_F(CommandLogFixture, ByteSetInsideTransactionIsACompleteEntryInTheOpenText) {
  CommandLog log(test::fixedLocalTime());
  log.enable(LOG_ALL, file("t.txt"));
  log.logCommand(LOG_SYNC);
  log.logBeginTransaction(LOG_TRANSACTION);
  log.logTransactionDouble(LOG_TRANSACTION_SET, "/dev1234/a", 1);
  log.logText(LOG_TRANSACTION_SET, "/dev1234/b", "xy");
  log.logTransactionDouble(LOG_TRANSACTION_SET, "/dev1234/c", 2);
  log.logCommand(LOG_TRANSACTION_END);
  EXPECT_EQ(readFile(file("t.txt")), "# Log sequence recorded on 2021/07/03 09:05:02\n# sync\n"
                                     "# unknown[/dev1234/a 1]# unknown /dev1234/b xy\n"
                                     " \n         [/dev1234/c 2]# unknown\n");
}

// Python is selected first so that the fallback can be told from keeping the previous style: the
// output has neither the Python imports nor its call syntax.
TEST_F(CommandLogFixture, UnknownStyleLogsAnErrorAndFallsBackToTelnet) {
  test::LogCapture records;
  CommandLog log(test::fixedLocalTime());
  log.enable(LOG_ALL, file("s.txt"));
  log.setFormat(LOG_STYLE_PYTHON);
  log.setFormat(7);
  log.logCommand(LOG_SYNC);
  EXPECT_TRUE(records.contains(logging::Severity::error, "Unknown format type for logger. Will fall back to default."));
  EXPECT_EQ(readFile(file("s.txt")), "# Log sequence recorded on 2021/07/03 09:05:02\n# sync\n");
}

TEST_F(CommandLogFixture, SuppressionKeepsEntriesOutEvenUnderLogAll) {
  CommandLog log(test::fixedLocalTime());
  log.enable(LOG_ALL, file("s.txt"));
  {
    // Entries are held back for as long as this guard lives. The suppressed entry leaves the
    // header pending too, so the file stays empty until the sync after the block.
    CommandLog::Suppression quiet(log);
    log.logText(LOG_SET_BYTE, "/QV/RAW/SYSTEM/USAGEEVENT", "{}");
  }
  EXPECT_EQ(readFile(file("s.txt")), "");
  log.logCommand(LOG_SYNC);
  EXPECT_EQ(readFile(file("s.txt")), "# Log sequence recorded on 2021/07/03 09:05:02\n# sync\n");
}

// Whether the header was written is remembered per log and not per style, so after the switch only
// the entry itself changes its form.
TEST_F(CommandLogFixture, HeaderWrittenInOneStyleIsNotRepeatedInAnother) {
  CommandLog log(test::fixedLocalTime());
  log.enable(LOG_ALL, file("s.txt"));
  log.logCommand(LOG_SYNC);
  log.setFormat(LOG_STYLE_MATLAB);
  log.logCommand(LOG_SYNC);
  EXPECT_EQ(readFile(file("s.txt")), "# Log sequence recorded on 2021/07/03 09:05:02\n# sync\nqvDAQ('sync');\n");
}

TEST(VectorLogName, NamesTypeAndCount) {
  // The name joins type and element count, here double and 1024. Values on either side of the
  // known range, 9 and -1, both become "unknown", and a count of zero is still printed.
  EXPECT_EQ(makeVectorDummyVar({QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1024}), "vector_double_1024");
  EXPECT_EQ(makeVectorDummyVar({static_cast<QVVectorElementType_enum>(9), 3}), "vector_unknown_3");
  EXPECT_EQ(makeVectorDummyVar({static_cast<QVVectorElementType_enum>(-1), 0}), "vector_unknown_0");
  EXPECT_EQ(elementTypeToString(static_cast<QVVectorElementType_enum>(8), nullptr), "complex_double");
}

}  // namespace
}  // namespace vexal
