// One scripted sequence of session operations, logged in each of the four styles, against golden files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "session/SessionFixture.h"

namespace vexal {
namespace {

// Runs one fixed sequence of session calls against the scripted connection, once per log style,
// and compares the whole log with the golden file of that style. Server answers are scripted
// first, then the session connects, switches the log on and picks the style, so that the complete
// sequence is logged in one style. The Python golden file is also passed to the checker script,
// since a match alone does not show that it is acceptable Python.
struct GoldenStyleCase {
  int32_t style;
  const char* golden;
};

class SessionLogGolden : public test::SessionFixture, public ::testing::WithParamInterface<GoldenStyleCase> {};

TEST_P(SessionLogGolden, ScriptedOperationsMatchTheGoldenFile) {
  const auto [style, golden] = GetParam();
  test::FakeConnection& server = fake();
  server.doubles["/dev1234/demods/0/rate"] = 1000;
  server.doubles["/dev1234/system/properties/timebase"] = 1 / 60e6;
  server.integers["/dev1234/sigouts/0/on"] = 1;
  server.complexes["/dev1234/sigouts/0/gain"] = {1, 0};
  server.bytes["/dev1234/system/name"] = {'n'};
  server.listings["/dev1234/sigouts/0"] = {};
  // With the node listed, the usage event has somewhere to go, so its absence from the log is not
  // just due to a missing node.
  server.listings["/QV/RAW/SYSTEM/USAGEEVENT"] = {"/qv/raw/system/usageevent"};
  server.events = {test::event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1234/demods/0/sample", {60, 70})};

  session_->connect();
  session_->enableLogging(LOG_ALL, file("log"));
  session_->setLogStyle(style);
  session_->writeUsageEvent("{\"apiLevel_6\":\"open\"}");  // never logged
  session_->setDouble("/dev1234/demods/0/rate", 2000);
  session_->syncSetDouble("/dev1234/demods/0/rate", 1e-3);
  session_->setInt("/dev1234/sigouts/0/on", -1);
  session_->syncSetInt("/dev1234/sigouts/0/on", 1);
  session_->setComplex("/dev1234/sigouts/0/gain", {0.5, -1.25});
  // The apostrophe needs escaping in Python and MATLAB, the double quotes in .NET, and the newline
  // in all four styles.
  session_->setString("/dev1234/system/name", "O'Brien\n\"x\"");
  session_->syncSetString("/dev1234/system/name", "\\path");
  session_->setByte("/dev1234/system/name", {0x00, 0x7f, 0xc3, 0xa9});
  const float wave[2] = {0.5f, -0.5f};
  // The last argument counts elements, not bytes: 2 floats, which take 8 bytes.
  session_->setVector("/dev1234/awgs/0/waveform/waves/0", wave, QV_VECTOR_ELEMENT_TYPE_FLOAT, 2);
  session_->getDouble("/dev1234/demods/0/rate");
  session_->getInt("/dev1234/sigouts/0/on");
  session_->getComplex("/dev1234/sigouts/0/gain");
  session_->getByte("/dev1234/system/name");
  session_->getString(NodePath("/dev1234/system/name"));
  // All 32 flag bits are set; a log that wrote the flags as a signed number would show -1.
  session_->listNodes("/dev1234/sigouts/0", 4294967295u);
  session_->subscribe("/dev1234/demods/0/sample");
  // No real time passes: the fixture's clock moves by each time-out plus a microsecond, so two
  // full waits of 50 ms give 100.002 ms and end the 0.1 s.
  session_->poll(0.1, 50, 0);
  session_->pollEvent(20);
  session_->unsubscribe("/dev1234/demods/0/sample");
  session_->getAsEvent("/dev1234/sigouts/0/on");
  session_->beginTransaction();
  session_->transactionalSetDouble("/dev1234/demods/0/rate", 10);
  session_->transactionalSetInt("/dev1234/sigouts/0/on", 0);
  session_->transactionalSetComplex("/dev1234/sigouts/0/gain", {1, 1});
  session_->endTransaction();
  session_->sync();
  session_->echoDevice("dev1234");
  session_->connectDevice("dev1234", "1GbE", "");
  session_->disconnectDevice("dev1234");
  session_->updateDevices();
  // The session is destroyed before its log is read; the reset in TearDown then finds an empty
  // pointer and does nothing.
  session_.reset();

  const std::string actual = readFile(file("log"));
  const std::string goldenPath = std::string(VEXAL_SESSION_TEST_DIR) + "/golden/" + golden;
  // Only the presence of the variable counts, so even the value 0 rewrites the golden file. The
  // temporary stream closes at the end of the statement, and the comparison below then reads back
  // what was just written.
  if (std::getenv("VEXAL_UPDATE_GOLDEN")) std::ofstream(goldenPath, std::ios::binary) << actual;
  EXPECT_EQ(actual, readFile(goldenPath)) << "golden file " << goldenPath;
}

INSTANTIATE_TEST_SUITE_P(Styles, SessionLogGolden,
                         ::testing::Values(GoldenStyleCase{LOG_STYLE_TELNET, "session_log_telnet.txt"},
                                           GoldenStyleCase{LOG_STYLE_MATLAB, "session_log_matlab.m"},
                                           GoldenStyleCase{LOG_STYLE_PYTHON, "session_log_python.py"},
                                           GoldenStyleCase{LOG_STYLE_NET, "session_log_net.cs"}));

TEST(SessionPythonGoldenLog, IsOnlyDaqCalls) {
  const std::string command = std::string(VEXAL_TEST_PYTHON) + " -B " + VEXAL_SESSION_TEST_DIR +
                              "/check_python_log.py " + VEXAL_SESSION_TEST_DIR +
                              "/golden/session_log_python.py >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace vexal
