// Client session: connection, typed gets and sets, transactions, usage events, time bases, samples,
// device commands and program upload, over the scripted fake connection.
#include "session/ClientSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "session/SessionFixture.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using test::SessionFixture;

// Runs ClientSession against a fake connection that notes each call as a line of text, and
// compares those lines and the log file with exact expected text. Answers are scripted by filling
// the fake's maps before the session asks, and a missing answer makes the fake throw.
// connectAndLog connects, opens the log and leaves the call list empty, so a test sees only its
// own calls. The header below opens the log file, but it is written with the first entry, so a log
// without entries is an empty text.
const char* const kHeader = "# Log sequence recorded on 2021/07/03 09:05:02\n\n";

// Construction and connection

TEST_F(SessionFixture, ConstructionSendsNothing) {
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(session_->getApiLevel(), QV_API_VERSION_6);
}

TEST_F(SessionFixture, ConnectOnOpenConnectionSendsNothingAndKeepsTheConnectRecord) {
  session_->connect();
  EXPECT_EQ(fake().calls, std::vector<std::string>{"connect localhost 8004 6"});
  session_->connect();
  EXPECT_EQ(fake().count("connect"), 1u);
  // The log is opened after the connection was made and its style is changed after that, yet the
  // connect line must still appear, in Python form, ahead of the first entry.
  session_->enableLogging(LOG_ALL, file("log.txt"));
  session_->setLogStyle(LOG_STYLE_PYTHON);
  session_->sync();
  EXPECT_NE(logText().find("daq = qv.qvDAQServer('localhost', 8004, 6)\ndaq.sync()\n"), std::string::npos);
}

// One way for the fake's connect to fail, paired with the whole text the session must report for
// it.
struct ConnectFailure {
  std::function<void()> raise;
  std::string message;
};

TEST_F(SessionFixture, ConnectFailuresBecomeApiExceptionsWithHostPortAndLevel) {
  const std::string unreachable =
      "Could not connect to a Tessaline data server on host 'localhost' and port 8004. Make sure that the server is "
      "running, host / port names are correct, API / DataServer versions match.";
  // A wrong API level has its own text. The other failures share the unreachable text, and a plain
  // exception adds its own message after a space, giving "... match. boom".
  const std::vector<ConnectFailure> cases = {
      {[] { VEXAL_THROW(ApiLevelException()); },
       "Unsupported API level for specified server on host 'localhost' and port 8004. Make sure that the selected "
       "API level 6 is supported."},
      {[] { VEXAL_THROW(ApiConnectionException()); }, unreachable},
      {[] { throw std::runtime_error("boom"); }, unreachable + " boom"},
  };
  for (const auto& c : cases) {
    // One session serves all rows. A failed attempt must leave it unconnected, or the next connect
    // would return early and hit ADD_FAILURE.
    fake().connectAction = c.raise;
    try {
      session_->connect();
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.errorCode(), 0x8000);
    }
  }
}

TEST_F(SessionFixture, FailedConnectStillClosesOnceAtDestruction) {
  fake().connectAction = [] { VEXAL_THROW(ApiConnectionException()); };
  EXPECT_THROW(session_->connect(), QVAPIException);
  // The journal pointer is copied before the reset, so the calls made during destruction can still
  // be read once the session is gone.
  const auto journal = fake().journal;
  session_.reset();
  EXPECT_EQ(std::count(journal->begin(), journal->end(), "disconnectAndClear"), 1);
}

TEST_F(SessionFixture, DisconnectTwiceClosesOnce) {
  session_->connect();
  session_->disconnect();
  session_->disconnect();
  EXPECT_EQ(fake().count("disconnectAndClear"), 1u);
  // Disconnecting does not end the session's use: a later connect must reach the connection a
  // second time.
  session_->connect();
  EXPECT_EQ(fake().count("connect "), 2u);
}

TEST_F(SessionFixture, CallbacksAndCapabilitiesComeFromTheConnection) {
  struct Cancel : CancelCallback {
    bool cancel() override { return false; }
  };
  struct Progress : ProgressCallback {
    void progress(double) override {}
  };
  session_->setCancelCallback(std::make_shared<Cancel>());
  session_->setProgressCallback(std::make_shared<Progress>());
  EXPECT_EQ(fake().calls, (std::vector<std::string>{"setCancelCallback", "setProgressCallback"}));
  fake().level = QV_API_VERSION_4;
  fake().usageEvent = false;
  // The connection's level and the session's level are separate values. The fake now answers 4,
  // while getApiLevel keeps the 6 the session was set up with.
  EXPECT_EQ(session_->getConnectionAPILevel(), QV_API_VERSION_4);
  EXPECT_EQ(session_->getApiLevel(), QV_API_VERSION_6);
  EXPECT_FALSE(session_->supportsUsageEvent());
  EXPECT_FALSE(session_->supportsServerRevisionCheck());
}

TEST_F(SessionFixture, DisableLoggingWithoutFileLetsEverythingThroughTheMask) {
  session_->disableLogging();
  EXPECT_FALSE(session_->isLoggingFileOpen());
  session_->sync();  // goes nowhere, and must not fail
  EXPECT_EQ(fake().count("sync"), 1u);
}

// Gets and sets: the log entry, then one connection call

struct OperationCase {
  // Printed when a row's calls differ, to tell which operation failed.
  const char* name;
  std::function<void(ClientSession&)> run;
  // The one line the fake must note for the operation, with its arguments.
  std::string call;
  // The expected log line without its line break, which the loop adds.
  std::string entry;
};

TEST_F(SessionFixture, EveryOperationLogsThenCallsTheConnection) {
  fake().doubles["/dev1/d"] = 2.5;
  fake().integers["/dev1/i"] = -7;
  fake().complexes["/dev1/c"] = {1, 2};
  fake().bytes["/dev1/b"] = {'a', 'b'};
  const double data[3] = {1, 2, 3};
  // The mode number in the call text tells the set variants apart: 0 is the plain set, 1 the
  // synchronous and 2 the asynchronous one. The log is less exact: asynchronous sets are logged as
  // plain ones, and syncSet appears only for doubles and integers, while synchronous string and
  // byte sets are logged as set.
  const std::vector<OperationCase> cases = {
      {"getDouble", [](ClientSession& s) { EXPECT_EQ(s.getDouble("/dev1/d"), 2.5); }, "getDoubleData /dev1/d",
       "? /dev1/d"},
      {"getInt", [](ClientSession& s) { EXPECT_EQ(s.getInt("/dev1/i"), -7); }, "getIntegerData /dev1/i", "? /dev1/i"},
      {"getComplex", [](ClientSession& s) { EXPECT_EQ(s.getComplex("/dev1/c"), std::complex<double>(1, 2)); },
       "getComplexData /dev1/c", "? /dev1/c"},
      {"getByte", [](ClientSession& s) { EXPECT_EQ(s.getByte("/dev1/b").size(), 2u); }, "getBinaryData /dev1/b",
       "? /dev1/b"},
      {"getString", [](ClientSession& s) { EXPECT_EQ(s.getString(NodePath("/dev1/b")), "ab"); },
       "getBinaryData /dev1/b", "? /dev1/b"},
      {"setDouble", [](ClientSession& s) { s.setDouble("/dev1/d", 1000); }, "setDoubleData /dev1/d 1000 mode=0",
       "set /dev1/d 1000"},
      {"asyncSetDouble", [](ClientSession& s) { s.asyncSetDouble("/dev1/d", 0.5); }, "setDoubleData /dev1/d 0.5 mode=2",
       "set /dev1/d 0.5"},
      {"syncSetDouble", [](ClientSession& s) { s.syncSetDouble("/dev1/d", 3); }, "setDoubleData /dev1/d 3 mode=1",
       "syncSet /dev1/d 3"},
      {"setInt", [](ClientSession& s) { s.setInt("/dev1/i", -4); }, "setIntegerData /dev1/i -4 mode=0",
       "set /dev1/i -4"},
      {"asyncSetInt", [](ClientSession& s) { s.asyncSetInt("/dev1/i", 4); }, "setIntegerData /dev1/i 4 mode=2",
       "set /dev1/i 4"},
      {"syncSetInt", [](ClientSession& s) { s.syncSetInt("/dev1/i", 5); }, "setIntegerData /dev1/i 5 mode=1",
       "syncSet /dev1/i 5"},
      {"setComplex",
       [](ClientSession& s) {
         // The log joins both parts with a plus sign whatever the sign of the imaginary part,
         // hence "1.5 + -2i".
         s.setComplex("/dev1/c", {1.5, -2});
       },
       "setComplexData /dev1/c 1.5,-2 mode=0", "set /dev1/c 1.5 + -2i"},
      {"setString", [](ClientSession& s) { s.setString("/dev1/s", "abc"); }, "setBinaryData /dev1/s 3 mode=0",
       "set /dev1/s abc"},
      {"asyncSetString", [](ClientSession& s) { s.asyncSetString("/dev1/s", "abc"); }, "setBinaryData /dev1/s 3 mode=2",
       "set /dev1/s abc"},
      {"syncSetString", [](ClientSession& s) { s.syncSetString("/dev1/s", "ab"); }, "setBinaryData /dev1/s 2 mode=1",
       "set /dev1/s ab"},
      {"setByte",
       [](ClientSession& s) {
         // The log shows the bytes as text, "xy", while the fake's line gives only their number,
         // 2.
         s.setByte("/dev1/b", {'x', 'y'});
       },
       "setBinaryData /dev1/b 2 mode=0", "set /dev1/b xy"},
      {"asyncSetByte", [](ClientSession& s) { s.asyncSetByte("/dev1/b", {'x'}); }, "setBinaryData /dev1/b 1 mode=2",
       "set /dev1/b x"},
      {"syncSetByte", [](ClientSession& s) { s.syncSetByte("/dev1/b", {'x'}); }, "setBinaryData /dev1/b 1 mode=1",
       "set /dev1/b x"},
      {"setVector", [&data](ClientSession& s) { s.setVector("/dev1/v", data, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 3); },
       "setVector /dev1/v 5 3 mode=0", "set /dev1/v vector_double_3"},
      {"subscribe", [](ClientSession& s) { s.subscribe("/dev1/demods/0/sample"); },
       "subscribe /dev1/demods/0/sample true", "subs /dev1/demods/0/sample"},
      {"unsubscribe", [](ClientSession& s) { s.unsubscribe("/dev1/demods/0/sample"); },
       "subscribe /dev1/demods/0/sample false", "unsubs /dev1/demods/0/sample"},
      {"asyncSubscribe", [](ClientSession& s) { s.asyncSubscribe("/dev1/demods/0/sample", 9); },
       "asyncSubscribe /dev1/demods/0/sample true 9", "subs /dev1/demods/0/sample"},
      {"asyncUnsubscribe", [](ClientSession& s) { s.asyncUnsubscribe("/dev1/demods/0/sample", 9); },
       "asyncSubscribe /dev1/demods/0/sample false 9", "unsubs /dev1/demods/0/sample"},
      {"getAsEvent", [](ClientSession& s) { s.getAsEvent("/dev1/d"); }, "getValueAsPollData /dev1/d",
       "# getAsEvent /dev1/d"},
      {"asyncGetAsEvent", [](ClientSession& s) { EXPECT_TRUE(s.asyncGetAsEvent("/dev1/d", 3)); },
       "asyncGetValueAsPollData /dev1/d 3", "# getAsEvent /dev1/d"},
      {"sync", [](ClientSession& s) { s.sync(); }, "sync", "# sync"},
      {"echoDevice", [](ClientSession& s) { s.echoDevice("dev1"); }, "echoDevice dev1", "# echoDevice dev1"},
      {"connectDevice", [](ClientSession& s) { s.connectDevice("dev1", "1GbE", "p"); }, "connectDevice dev1 1GbE p",
       "# connectDevice dev1 1GbE"},
      {"disconnectDevice", [](ClientSession& s) { s.disconnectDevice("dev1"); }, "disconnectDevice dev1",
       "# disconnectDevice dev1"},
      {"updateDevices", [](ClientSession& s) { s.updateDevices(); }, "updateDevices", "update"},
      {"listNodesJSON", [](ClientSession& s) { s.listNodesJSON("/dev1", 4294967295u); },
       "listNodesJson /dev1 4294967295", "ls /dev1 4.2949673e+09"},
  };
  connectAndLog();
  std::string expectedLog = kHeader;
  for (const auto& c : cases) {
    // The calls are cleared for each row but the log is not. The comparison after the loop
    // therefore also checks the order of the entries and that the header is written just once.
    fake().calls.clear();
    c.run(*session_);
    EXPECT_EQ(fake().calls, std::vector<std::string>{c.call}) << c.name;
    expectedLog += c.entry + "\n";
  }
  EXPECT_EQ(logText(), expectedLog);
}

TEST_F(SessionFixture, SynchronousSetsReturnTheAcknowledgedOrTheRequestedValue) {
  session_->connect();
  EXPECT_EQ(session_->syncSetDouble("/dev1/d", 0.1), 0.1);
  EXPECT_EQ(session_->syncSetInt("/dev1/i", 7), 7);
  // Until here the fake had no acknowledged value, so the session returned the requested one. From
  // now on the server's value wins: a request for 0.1 returns 0.125.
  fake().acknowledgedDouble = 0.125;
  fake().acknowledgedInteger = 8;
  EXPECT_EQ(session_->syncSetDouble("/dev1/d", 0.1), 0.125);
  EXPECT_EQ(session_->syncSetInt("/dev1/i", 7), 8);
}

TEST_F(SessionFixture, EmptyStringAndTrailingZeroByteTravelUnchanged) {
  session_->connect();
  // An empty string must still cause a write with an empty payload instead of being skipped.
  session_->setString("/dev1/s", "");
  ASSERT_EQ(fake().sentBytes.size(), 1u);
  EXPECT_TRUE(fake().sentBytes[0].empty());
  fake().bytes["/dev1/s"] = {'o', 'k', 0};
  // The length 3 is given explicitly because a string built from the literal alone would end
  // before the zero byte.
  EXPECT_EQ(session_->getString(NodePath("/dev1/s")), std::string("ok\0", 3));
}

TEST_F(SessionFixture, InvalidPathIsRefusedBeforeAnythingIsSent) {
  connectAndLog();
  // The empty segment between the two slashes makes the path illegal, and the check must come
  // before the connection is called.
  EXPECT_THROW(session_->setDouble("/dev1//x", 1), QVIllegalPathException);
  EXPECT_TRUE(fake().calls.empty());
}

TEST_F(SessionFixture, ASessionThatRefusesNonNumbersSendsNoneOfThem) {
  connectAndLog();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each row takes a different route to a write. The complex rows put the bad part once in the
  // imaginary and once in the real half, so checking one half alone would not pass.
  const std::vector<std::pair<std::string, std::function<void(ClientSession&)>>> writes = {
      {"setDouble NaN", [&](ClientSession& s) { s.setDouble("/dev1/d", nan); }},
      {"asyncSetDouble -inf", [&](ClientSession& s) { s.asyncSetDouble("/dev1/d", -inf); }},
      {"syncSetDouble inf", [&](ClientSession& s) { s.syncSetDouble("/dev1/d", inf); }},
      {"transactionalSetDouble NaN", [&](ClientSession& s) { s.transactionalSetDouble("/dev1/d", nan); }},
      {"setComplex NaN imaginary",
       [&](ClientSession& s) {
         s.setComplex("/dev1/c", {1.0, nan});
       }},
      {"transactionalSetComplex inf real",
       [&](ClientSession& s) {
         s.transactionalSetComplex("/dev1/c", {inf, 0});
       }},
  };
  // A session of a caller sends what it is given.
  session_->setDouble("/dev1/d", nan);
  EXPECT_EQ(fake().calls.size(), 1u);
  fake().calls.clear();
  // The refusal is off by default and applies from this call on, to plain, asynchronous,
  // synchronous and transactional writes alike.
  session_->refuseNonNumbers();
  for (const auto& [name, write] : writes) {
    EXPECT_THROW(write(*session_), QVOutOfRangeException) << name;
    EXPECT_TRUE(fake().calls.empty()) << name;
  }
  EXPECT_EQ(test::thrownText<QVOutOfRangeException>([&] { session_->setDouble("/dev1/d", nan); }),
            "Value for /dev1/d is not a finite number; nothing was written.");
  // A finite value still goes through, so the switch blocks only NaN and the infinities.
  session_->setDouble("/dev1/d", 2.5);
  EXPECT_EQ(fake().calls.size(), 1u);
}

// Transactions

TEST_F(SessionFixture, TransactionsWithSupportUseTheTransactionalMode) {
  connectAndLog();
  const uint8_t vector[2] = {1, 2};
  session_->beginTransaction();
  session_->transactionalSetDouble("/dev1/a", 1);
  session_->transactionalSetInt("/dev1/b", 2);
  session_->transactionalSetComplex("/dev1/c", {0, 1});
  session_->transactionalSetVector("/dev1/d", vector, QV_VECTOR_ELEMENT_TYPE_UINT8, 2);
  session_->endTransaction();
  // Inside a transaction the sets carry mode=3 in place of the plain set's 0, between the begin
  // and end calls.
  EXPECT_EQ(fake().calls, (std::vector<std::string>{
                              "beginTransaction", "setDoubleData /dev1/a 1 mode=3", "setIntegerData /dev1/b 2 mode=3",
                              "setComplexData /dev1/c 0,1 mode=3", "setVector /dev1/d 0 2 mode=3", "endTransaction"}));
  // The transaction forms one entry over several lines: the first set follows the opening text
  // directly, each later set starts an indented line, and the closing text ends the last one.
  EXPECT_EQ(logText(), std::string(kHeader) +
                           "# unknown[/dev1/a 1] \n         [/dev1/b 2] \n         [/dev1/c 0 + 1i] \n"
                           "         [/dev1/d vector_uint8_2]# unknown\n");
}

TEST_F(SessionFixture, TransactionsWithoutSupportAreOrdinarySets) {
  fake().transactions = false;
  connectAndLog();
  session_->beginTransaction();
  session_->transactionalSetInt("/dev1/b", 2);
  session_->transactionalSetByte("/dev1/e", {'z'});
  session_->endTransaction();
  // Without support, begin and end reach neither the connection nor the log, and the sets fall
  // back to mode=0 with ordinary entries.
  EXPECT_EQ(fake().calls,
            (std::vector<std::string>{"setIntegerData /dev1/b 2 mode=0", "setBinaryData /dev1/e 1 mode=0"}));
  EXPECT_EQ(logText(), std::string(kHeader) + "set /dev1/b 2\nset /dev1/e z\n");
}

TEST_F(SessionFixture, TransactionalByteSetIsACompleteEntryUnderTheTransactionCode) {
  connectAndLog(LOG_TRANSACTION);
  // No transaction was begun here. The byte set still uses mode=3, but its entry is a whole line
  // of its own, without the brackets the other transactional sets get.
  session_->transactionalSetByte("/dev1/e", {'z'});
  EXPECT_EQ(fake().calls, std::vector<std::string>{"setBinaryData /dev1/e 1 mode=3"});
  EXPECT_EQ(logText(), std::string(kHeader) + "# unknown /dev1/e z\n");
}

// Vector preprocessing

/// Doubles every double element; refuses anything else.
class DoublingPreprocessor : public ValuePreprocessor {
 public:
  DoublingPreprocessor() : ValuePreprocessor("Doubling") {}

 private:
  // Checks the type before touching the data, because the cast below would misread anything but
  // doubles. The result goes into a new buffer and the caller's stays as it was: {1, 2} yields {2,
  // 4}.
  PreprocessedVector convert(const void* data, QVVectorElementType_enum type, uint64_t count) const override {
    if (type != QV_VECTOR_ELEMENT_TYPE_DOUBLE) VEXAL_THROW(QVTypeMismatchException("doubles only"));
    PreprocessedVector out(type);
    out.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      const double value = static_cast<const double*>(data)[i] * 2;
      // appendElement takes the address of one element of the output's type, so the value must be
      // a double to match the type given to the constructor.
      out.appendElement(&value);
    }
    return out;
  }
};

TEST_F(SessionFixture, VectorWithoutPreprocessorIsSentAsGivenWithoutReads) {
  connectAndLog();
  const double data[2] = {1, 2};
  session_->setVector("/dev1234/awgs/0/waveform/waves/0", data, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2);
  EXPECT_EQ(fake().calls, std::vector<std::string>{"setVector /dev1234/awgs/0/waveform/waves/0 5 2 mode=0"});
  // This compares addresses, not contents: without a preprocessor the caller's own buffer is
  // passed on, with no copy.
  EXPECT_EQ(fake().lastVectorData, data);
}

TEST_F(SessionFixture, VectorWithPreprocessorReadsTheFamilyAndSendsTheConversion) {
  DoublingPreprocessor doubling;
  // The fixture hands out the preprocessor for this path only, so the path set here must equal the
  // one written below.
  preprocessors_.pathWithPreprocessor = "/dev1234/awgs/0/waveform/waves/0";
  preprocessors_.preprocessor = &doubling;
  fake().bytes["/DEV1234/features/devtype"] = {'F', 'E', 'N', 'W', 'Y', '2'};
  connectAndLog();
  const double data[2] = {1, 2};
  session_->setVector("/dev1234/awgs/0/waveform/waves/0", data, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2);
  EXPECT_EQ(fake().calls, (std::vector<std::string>{"getBinaryData /DEV1234/features/devtype",
                                                    "setVector /dev1234/awgs/0/waveform/waves/0 5 2 mode=0"}));
  // A different address shows that the converted buffer was sent and not the caller's.
  EXPECT_NE(fake().lastVectorData, data);
  // The device type read was FENWY2, but the preprocessor is looked up by the family alone,
  // without the trailing 2.
  EXPECT_EQ(preprocessors_.familyAsked, "FENWY");
  // The set is logged before the family is read, so its entry stands first although the fake sees
  // the read first.
  EXPECT_EQ(logText(), std::string(kHeader) + "set /dev1234/awgs/0/waveform/waves/0 vector_double_2\n"
                                              "? /DEV1234/features/devtype\n");

  fake().calls.clear();
  const float floats[1] = {1};
  // The exception thrown by convert passes through setVector to the caller, and the vector is not
  // sent in any form.
  EXPECT_THROW(session_->setVector("/dev1234/awgs/0/waveform/waves/0", floats, QV_VECTOR_ELEMENT_TYPE_FLOAT, 1),
               QVTypeMismatchException);
  EXPECT_EQ(fake().count("setVector"), 0u);
}

// Usage events

TEST_F(SessionFixture, UsageEventNodeAbsentIsListedOnceAndNothingSent) {
  // An empty listing means the server lacks the node. The session remembers that answer, so the
  // second text causes no new listing.
  fake().listings["/QV/RAW/SYSTEM/USAGEEVENT"] = {};
  connectAndLog();
  session_->writeUsageEvent("{\"a\":1}");
  session_->writeUsageEvent("{\"a\":2}");
  EXPECT_EQ(fake().calls, std::vector<std::string>{"listNodes /QV/RAW/SYSTEM/USAGEEVENT 7"});
  EXPECT_EQ(logText(), "");
}

TEST_F(SessionFixture, UsageEventNodePresentGetsEveryTextUnlogged) {
  fake().listings["/QV/RAW/SYSTEM/USAGEEVENT"] = {"/qv/raw/system/usageevent"};
  connectAndLog();
  session_->writeUsageEvent("{\"a\":1}");
  session_->disconnect();
  session_->connect();
  // What the first listing found outlasts the reconnect, so this text is sent without asking
  // again.
  session_->writeUsageEvent("{\"b\":2}");
  EXPECT_EQ(fake().count("listNodes"), 1u);
  ASSERT_EQ(fake().sentBytes.size(), 2u);
  EXPECT_EQ(std::string(fake().sentBytes[1].begin(), fake().sentBytes[1].end()), "{\"b\":2}");
  EXPECT_EQ(logText(), "");
  // Usage events are kept out of the log. This ordinary call shows that logging works again
  // afterwards.
  session_->sync();
  EXPECT_EQ(logText(), std::string(kHeader) + "# sync\n");
}

TEST_F(SessionFixture, UsageEventListingFailureIsRetriedAndRestoresTheLog) {
  connectAndLog();  // no listing answer: the fake throws
  EXPECT_THROW(session_->writeUsageEvent("{}"), QVException);
  fake().listings["/QV/RAW/SYSTEM/USAGEEVENT"] = {""};
  session_->writeUsageEvent("{}");
  // A listing that threw is not remembered as an answer, so the second attempt had to list again.
  EXPECT_EQ(fake().count("listNodes"), 2u);
  EXPECT_EQ(fake().count("setBinaryData"), 0u);
  // The first attempt left by an exception while logging was held back. The sync entry shows that
  // logging was restored on that way out too.
  session_->sync();
  EXPECT_EQ(logText(), std::string(kHeader) + "# sync\n");
}

// Time bases and device families

TEST_F(SessionFixture, TimeBaseIsReadOncePerBase) {
  fake().doubles["/dev1234/system/properties/timebase"] = 1.0 / 60e6;
  fake().doubles["/qv/clockbase"] = 60e6;
  fake().doubles["/QV/system/properties/timebase"] = 0.5;
  session_->connect();
  fake().calls.clear();
  // Both sample paths share the base dev1234, so the second lookup is served from the stored value
  // without a read.
  EXPECT_EQ(session_->getTimeBase("/dev1234/demods/0/sample"), 1.0 / 60e6);
  EXPECT_EQ(session_->getTimeBase("/dev1234/auxins/0/sample"), 1.0 / 60e6);
  // For /qv the server gives a clock rate, and the time base is its inverse: 60e6 becomes 1/60e6.
  EXPECT_EQ(session_->getTimeBase("/qv/stats/x"), 1.0 / 60e6);
  // /session reads the same clockbase node as /qv but is stored under its own base, which is why
  // that node is read twice in all.
  EXPECT_EQ(session_->getTimeBase("/session/x"), 1.0 / 60e6);
  EXPECT_EQ(session_->getTimeBase("/session/y"), 1.0 / 60e6);
  // The base is case sensitive: /QV is handled like a device and read from its timebase property,
  // not from the clockbase.
  EXPECT_EQ(session_->getTimeBase("/QV/x"), 0.5);
  EXPECT_EQ(fake().calls, (std::vector<std::string>{"getDoubleData /dev1234/system/properties/timebase",
                                                    "getDoubleData /qv/clockbase", "getDoubleData /qv/clockbase",
                                                    "getDoubleData /QV/system/properties/timebase"}));
}

TEST_F(SessionFixture, TimeBaseOfPathWithoutBaseThrowsAndFailedReadCachesNothing) {
  // The first path lacks the leading slash and the second has no base the session accepts. Both
  // must be named in the message exactly as given.
  for (const std::string path : {"dev1234/x", "/zz/x"}) {
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { session_->getTimeBase(path); }),
              "Could not extract base path from '" + path + "'.");
  }
  EXPECT_THROW(session_->getTimeBase("/dev9/x"), QVException);
  // The read before this failed for want of an answer. Getting 2 now shows that the failure was
  // not stored for dev9.
  fake().doubles["/dev9/system/properties/timebase"] = 2;
  EXPECT_EQ(session_->getTimeBase("/dev9/x"), 2);
}

TEST_F(SessionFixture, DeviceFamilyOfPaths) {
  EXPECT_EQ(test::thrownText<QVException>([&] { session_->getDeviceFamilyFromPath("/dev*/demods"); }),
            "Device ID must not contain wildcards.");
  // The server's own paths and a path too short to name a device give an empty family, without
  // asking the connection.
  EXPECT_EQ(session_->getDeviceFamilyFromPath("/qv/about/revision"), "");
  EXPECT_EQ(session_->getDeviceFamilyFromPath("/de"), "");
  EXPECT_TRUE(fake().calls.empty());
  fake().bytes["/DEV1234/features/devtype"] = {'F', 'E', 'N', 'W', 'Y', '2'};
  // A missing leading slash and an extra trailing one are tolerated, and the device name is put in
  // upper case for the read.
  EXPECT_EQ(session_->getDeviceFamilyFromPath("dev1234/sigouts/0/on/"), "FENWY");
  EXPECT_EQ(session_->getDeviceFamilyFromPath("/dev1234/sigouts/1/on"), "FENWY");
  // Two lookups cost two reads, because the family, unlike the time base, is not stored.
  EXPECT_EQ(fake().count("getBinaryData"), 2u);
}

// Samples and device commands

TEST_F(SessionFixture, SamplesAreCopiedFromTheZeroFilledBuffer) {
  connectAndLog();
  QVDemodSample demod{};
  demod.timeStamp = 42;
  demod.x = 0.5;
  demod.auxIn1 = 7;
  // The struct's raw bytes become the fake's answer, so the session has to copy the fields out of
  // the same layout.
  fake().sampleBytes.assign(reinterpret_cast<uint8_t*>(&demod), reinterpret_cast<uint8_t*>(&demod) + sizeof demod);
  const CoreDemodSample sample = session_->getSample("/dev1/demods/0/sample");
  EXPECT_EQ(sample.timestamp, 42u);
  EXPECT_EQ(sample.x, 0.5);
  EXPECT_EQ(sample.y, 0.0);
  EXPECT_EQ(sample.auxin1, 7.0);
  EXPECT_EQ(fake().calls.back(), "getSample /dev1/demods/0/sample 64 3");

  QVDIOSample dio{};
  dio.timeStamp = 5;
  dio.bits = 0xA5;
  fake().sampleBytes.assign(reinterpret_cast<uint8_t*>(&dio), reinterpret_cast<uint8_t*>(&dio) + sizeof dio);
  EXPECT_EQ(session_->getDIO("/dev1/dios/0/input").bits, 0xA5u);
  EXPECT_EQ(fake().calls.back(), "getSample /dev1/dios/0/input 16 6");

  // The fake now has no bytes to give, so the 0.0 in ch0 comes from the session clearing its
  // buffer before the call.
  fake().sampleBytes.clear();
  const CoreAuxInSample aux = session_->getAuxInSample("/dev1/auxins/0/sample");
  EXPECT_EQ(aux.ch0, 0.0);
  EXPECT_EQ(fake().calls.back(), "getSample /dev1/auxins/0/sample 24 5");
}

TEST_F(SessionFixture, GetSampleOutsideDemodulatorsThrowsAfterItsEntry) {
  connectAndLog();
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { session_->getSample("/dev1/auxins/0/sample"); }),
            "getSample is only supported for demod samples.");
  EXPECT_TRUE(fake().calls.empty());
  // The entry is written before the path is checked, so the refused request is in the log although
  // nothing was sent.
  EXPECT_EQ(logText(), std::string(kHeader) + "? /dev1/auxins/0/sample\n");
  // The check for demodulator paths ignores case, so this must not throw.
  session_->getSample("/dev1/DEMODS/0/sample");
}

TEST_F(SessionFixture, DeviceCommandsOnClosedConnectionDoNothing) {
  session_->enableLogging(LOG_ALL, file("log.txt"));
  // No connect has taken place, so these three commands must leave neither a call nor a log entry.
  session_->connectDevice("dev1", "1GbE", "");
  session_->disconnectDevice("dev1");
  session_->updateDevices();
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_EQ(logText(), "");
  // echoDevice has no such check and goes to the connection even while it is closed.
  session_->echoDevice("dev1");
  EXPECT_EQ(fake().calls, std::vector<std::string>{"echoDevice dev1"});
}

// Program upload

class ProgramUpload : public SessionFixture {
 protected:
  // Each line holds one word of eight hex digits, or four bytes, so 4100 bytes make 1025 lines.
  // The size should be a multiple of four, since a remainder is dropped. The stream closes on
  // return, so the file is complete when the caller reads it.
  std::string writeImage(size_t bytes) {
    const std::string name = file("image.mem");
    std::ofstream out(name);
    for (size_t i = 0; i < bytes / 4; ++i) out << "0badf00d\n";
    return name;
  }
};

TEST_F(ProgramUpload, UnreadableFileIsAnIoError) {
  connectAndLog();
  // This only builds a name. The file is not created, so opening it fails.
  const std::string name = file("missing.mem");
  EXPECT_EQ(test::thrownText<QVException>([&] { session_->programRt("dev1234", name); }),
            "Can't read mem file " + name + ". IO error.");
  EXPECT_TRUE(fake().calls.empty());
}

TEST_F(ProgramUpload, SyntaxErrorIsNamed) {
  connectAndLog();
  const std::string name = file("bad.mem");
  // The temporary stream is destroyed at the end of this statement, which puts the text on disk
  // before programRt reads it.
  std::ofstream(name) << "zz not hex\n";
  try {
    session_->programRt("dev1234", name);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()), "Can't read mem file " + name + ". Syntax error in file.");
  }
}

TEST_F(ProgramUpload, ImageLargerThanRamIsRefusedAfterTheRamRead) {
  // The integer read from the program node is the RAM size in bytes; the image itself is later
  // written to the same node.
  fake().integers["/dev1234/cpus/0/program"] = 4096;
  connectAndLog();
  try {
    // 4100 bytes is one word more than the RAM holds, the smallest excess a file of whole words
    // can have.
    session_->programRt("dev1234", writeImage(4100));
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Program is too large. Available RAM size 4096bytes, needed 4100bytes.");
  }
  EXPECT_EQ(fake().calls, std::vector<std::string>{"getIntegerData /dev1234/cpus/0/program"});
}

TEST_F(ProgramUpload, ImageThatFillsTheRamIsWritten) {
  fake().integers["/dev1234/cpus/0/program"] = 4096;
  connectAndLog(LOG_GET_INT);
  // An image of exactly 4096 bytes fits, so the limit itself is allowed. The mask admits only
  // integer reads, which is why the write leaves no log entry.
  session_->programRt("dev1234", writeImage(4096));
  EXPECT_EQ(fake().calls, (std::vector<std::string>{"getIntegerData /dev1234/cpus/0/program",
                                                    "setBinaryData /dev1234/cpus/0/program 4096 mode=0"}));
  ASSERT_EQ(fake().sentBytes.size(), 1u);
  EXPECT_EQ(fake().sentBytes[0][0], 0x0b);  // the image's byte order is the reader's
  EXPECT_EQ(logText(), std::string(kHeader) + "? /dev1234/cpus/0/program\n");
}

TEST_F(ProgramUpload, DeviceWithLeadingSlashIsRefusedBeforeSending) {
  // The RAM size is scripted so that a read would succeed. The empty call list then shows that the
  // path was refused before even that read. The device goes in without a slash because one is put
  // before it, and a second would make the path illegal.
  fake().integers["/dev1234/cpus/0/program"] = 4096;
  connectAndLog();
  EXPECT_THROW(session_->programRt("/dev1234", writeImage(8)), QVIllegalPathException);
  EXPECT_TRUE(fake().calls.empty());
}

}  // namespace
}  // namespace vexal
