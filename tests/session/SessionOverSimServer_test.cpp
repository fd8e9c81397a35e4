// Client session over the binary message connection against the simulated data server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "foundation/Exceptions.h"
#include "session/ClientSession.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

// Drives a real client session over a loopback connection to the simulated data server and checks
// both ends: what the session returns or throws, and what the server has stored and logged. The
// tests steer the server through a side channel of control commands, which set values, add nodes
// and fetch the logged requests. Connection tests build their own session, while the others get a
// connected one from SimSession, whose request log is cleared after connecting so that counts
// start at zero.
class SessionOverSimServer : public test::SimServerFixture {
 protected:
  std::unique_ptr<ClientSession> makeSession(QVAPIVersion_enum level, uint16_t serverPort) {
    return std::make_unique<ClientSession>("127.0.0.1", serverPort, level);
  }
  // Hands back the message so that callers can compare the full text. A connect that succeeds
  // gives "no exception", which matches no expected text, and an exception of another type escapes
  // and fails the test.
  static std::string connectError(ClientSession& session) {
    try {
      session.connect();
    } catch (const QVAPIException& e) {
      return e.what();
    }
    return "no exception";
  }
};

TEST_F(SessionOverSimServer, ConnectsAndReportsTheConnection) {
  auto session = makeSession(QV_API_VERSION_6, port_);
  session->connect();
  EXPECT_EQ(session->getConnectionAPILevel(), QV_API_VERSION_6);
  EXPECT_TRUE(session->supportsUsageEvent());
  EXPECT_TRUE(session->supportsServerRevisionCheck());
  session->connect();
  EXPECT_EQ(events("handshake").size(), 1u);  // a second connect sends nothing
  session->disconnect();
  session->connect();
  // The event list keeps growing, so this is the first handshake plus the one after the
  // disconnect.
  EXPECT_EQ(events("handshake").size(), 2u);
}

TEST_F(SessionOverSimServer, LevelTheServerRefusesGivesTheLevelText) {
  // Has to come before connect(), which is where the refusal of level 6 shows.
  setKnob("banner", "legacy");
  auto session = makeSession(QV_API_VERSION_6, port_);
  EXPECT_EQ(connectError(*session), "Unsupported API level for specified server on host '127.0.0.1' and port " +
                                        std::to_string(port_) +
                                        ". Make sure that the selected API level 6 is supported.");
}

TEST_F(SessionOverSimServer, UnreachableServerGivesTheConnectionText) {
  // The port of a server that has just been stopped is one where nothing should be listening.
  const uint16_t closedPort = port_;
  stop();
  auto session = makeSession(QV_API_VERSION_6, closedPort);
  EXPECT_EQ(connectError(*session),
            "Could not connect to a Tessaline data server on host '127.0.0.1' and port " + std::to_string(closedPort) +
                ". Make sure that the server is running, host / port names are correct, API / DataServer versions "
                "match.");
}

/// A connected level-6 session on dev1234 with the command log off.
class SimSession : public SessionOverSimServer {
 protected:
  void SetUp() override {
    SessionOverSimServer::SetUp();
    session_ = makeSession(QV_API_VERSION_6, port_);
    session_->connect();
    // Drops whatever connecting has logged, so that the tests can expect exact request counts.
    control({{"cmd", "clear_requests"}});
  }
  void TearDown() override {
    // The session goes first, while the server it is connected to still runs.
    session_.reset();
    SessionOverSimServer::TearDown();
  }
  /// Logged requests with the given name.
  boost::json::array requests(const std::string& name) {
    // Returned by value, so the array stays usable after further control commands.
    return control({{"cmd", "requests"}, {"name", name}})["requests"].as_array();
  }
  boost::json::value serverValue(const std::string& path) { return control({{"cmd", "get"}, {"path", path}})["value"]; }

  std::unique_ptr<ClientSession> session_;
};

TEST_F(SimSession, TypedSetsInEveryModeReadBack) {
  const std::string rate = "/dev1234/demods/0/rate";
  session_->setDouble(rate, 250);
  EXPECT_EQ(session_->getDouble(rate), 250);
  session_->asyncSetDouble(rate, 300);
  EXPECT_EQ(session_->getDouble(rate), 300);
  // The server clamps the rate to 1e6 and acknowledges the applied value.
  EXPECT_EQ(session_->syncSetDouble(rate, 2e6), 1e6);
  EXPECT_EQ(session_->getDouble(rate), 1e6);

  const std::string order = "/dev1234/demods/0/order";
  session_->setInt(order, 4);
  EXPECT_EQ(session_->getInt(order), 4);
  session_->asyncSetInt(order, 5);
  EXPECT_EQ(session_->getInt(order), 5);
  // The acknowledged value is the applied one, not the requested one: 99 comes back as 8.
  EXPECT_EQ(session_->syncSetInt(order, 99), 8);

  const std::string gain = "/dev1234/sigouts/0/gain";
  session_->setComplex(gain, {0.5, -0.25});
  EXPECT_EQ(session_->getComplex(gain), std::complex<double>(0.5, -0.25));

  control({{"cmd", "add"}, {"path", "/dev1234/system/name"}, {"kind", "string"}, {"value", ""}});
  const std::string name = "/dev1234/system/name";
  session_->setString(name, "it's\n");
  EXPECT_EQ(session_->getString(NodePath(name)), "it's\n");
  session_->asyncSetString(name, "b");
  EXPECT_EQ(session_->getString(NodePath(name)), "b");
  session_->syncSetString(name, "c");
  EXPECT_EQ(session_->getString(NodePath(name)), "c");
  // The zero in the middle shows that the length travels with the data; text ending at the first
  // zero would come back as just 'x'.
  session_->setByte(name, {'x', 0, 'y'});
  EXPECT_EQ(session_->getByte(name), (std::vector<uint8_t>{'x', 0, 'y'}));

  // Asynchronous sets are logged under the plain name, so 250 and 300 make two. The synchronous
  // string set appears as syncSetBytes, because strings are sent as bytes.
  EXPECT_EQ(requests("setDouble").size(), 2u);
  EXPECT_EQ(requests("syncSetDouble").size(), 1u);
  EXPECT_EQ(requests("syncSetInt").size(), 1u);
  EXPECT_EQ(requests("syncSetBytes").size(), 1u);
  EXPECT_EQ(requests("setComplex").size(), 1u);
}

TEST_F(SimSession, VectorIsWrittenUnchanged) {
  // The largest 16-bit value would come back as -1 if the elements were taken as signed on the
  // way.
  const uint16_t wave[4] = {1, 2, 3, 0xFFFF};
  session_->setVector("/dev1234/awgs/0/waveform/waves/0", wave, QV_VECTOR_ELEMENT_TYPE_UINT16, 4);
  const auto value = serverValue("/dev1234/awgs/0/waveform/waves/0");
  EXPECT_EQ(boost::json::serialize(value), R"({"elementType":1,"vector":[1,2,3,65535]})");
}

TEST_F(SimSession, FenwyWaveformIsCheckedAndPackedOnItsWayToTheDevice) {
  // The device type must be in place before the first vector write, since the packing expected
  // below is specific to this device.
  control({{"cmd", "set"}, {"path", "/dev1234/features/devtype"}, {"value", "FENWYQA4"}});
  const std::string wave = "/dev1234/qachannels/0/generator/waveforms/0/wave";
  boost::json::object empty;
  empty["elementType"] = 2;
  empty["vector"] = boost::json::array();
  control({{"cmd", "add"}, {"path", wave}, {"kind", "vector"}, {"value", empty}});

  // Each part is scaled by 131071 and rounded, and each sample becomes two 32-bit words. 1 gives
  // 131071, and 0.25 gives 32767.75, rounded to 32768. -0.5 gives -65536, stored as 4294967296 -
  // 65536 = 4294901760, and -1 gives 4294836225.
  const std::complex<double> samples[3] = {{1, 0}, {-0.5, 0.25}, {0, -1}};
  session_->setVector(wave, samples, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 3);
  EXPECT_EQ(boost::json::serialize(serverValue(wave)),
            R"({"elementType":2,"vector":[131071,0,4294901760,32768,0,4294836225]})")
      << "real and imaginary words, negative ones as 32-bit two's complement";

  // Real elements, or complex ones beyond the unit circle, are refused before anything is sent.
  control({{"cmd", "clear_requests"}});
  const double reals[2] = {0.5, 0.25};
  EXPECT_THROW(session_->setVector(wave, reals, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2), QVTypeMismatchException);
  // Both parts are below 1, but the magnitude is the root of 1.28, about 1.13, so the limit
  // applies to the magnitude and not to each part.
  const std::complex<double> loud[1] = {{0.8, 0.8}};
  EXPECT_THROW(session_->setVector(wave, loud, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 1), QVOutOfRangeException);
  EXPECT_TRUE(requests("vectorChunk").empty());
}

TEST_F(SimSession, TransactionAppliesItsSetsTogether) {
  session_->beginTransaction();
  session_->transactionalSetDouble("/dev1234/demods/1/rate", 123);
  session_->transactionalSetInt("/dev1234/demods/1/order", 2);
  session_->transactionalSetComplex("/dev1234/sigouts/0/gain", {2, 0});
  session_->endTransaction();
  EXPECT_EQ(session_->getDouble("/dev1234/demods/1/rate"), 123);
  EXPECT_EQ(session_->getInt("/dev1234/demods/1/order"), 2);
  // The server logs the start and the end of a transaction as two requests of the same name, told
  // apart by their mark.
  const auto marks = requests("transaction");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].as_object().at("mark").as_string(), "begin");
  EXPECT_EQ(marks[1].as_object().at("mark").as_string(), "end");
  for (const auto& request : requests("setDouble")) EXPECT_TRUE(request.as_object().at("transaction").as_bool());
}

TEST_F(SimSession, UsageEventIsWrittenWhenTheServerListsItsNode) {
  session_->writeUsageEvent(R"({"apiLevel_6":"open"})");
  session_->writeUsageEvent(R"({"apiLevel_6":"open"})");
  // Two events but one listing: the session remembers that the node exists instead of asking
  // before each write.
  EXPECT_EQ(requests("listNodes").size(), 1u);
  const auto writes = requests("setBytes");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].as_object().at("text").as_string(), R"({"apiLevel_6":"open"})");
}

TEST_F(SimSession, UsageEventIsNotWrittenWithoutTheNode) {
  // Starts the server anew without the node. The session from SetUp was connected to the earlier
  // server, so a new one takes its place.
  start({"--no-usage-event-node"});
  session_ = makeSession(QV_API_VERSION_6, port_);
  session_->connect();
  session_->writeUsageEvent("{}");
  session_->writeUsageEvent("{}");
  // The negative answer is remembered as well, so the second event causes no further listing.
  EXPECT_EQ(requests("listNodes").size(), 1u);
  EXPECT_TRUE(requests("setBytes").empty());
}

TEST_F(SimSession, TimeBasesAreReadOncePerBase) {
  EXPECT_DOUBLE_EQ(session_->getTimeBase("/dev1234/demods/0/sample"), 1 / 60e6);
  EXPECT_DOUBLE_EQ(session_->getTimeBase("/dev1234/auxins/0/sample"), 1 / 60e6);
  EXPECT_DOUBLE_EQ(session_->getTimeBase("/qv/x"), 1 / 60e6);
  EXPECT_DOUBLE_EQ(session_->getTimeBase("/qv/y"), 1 / 60e6);
  const auto gets = requests("get");
  // Four calls need two reads: paths below /dev1234 share the time base of that device, and paths
  // below /qv share one read of /qv/clockbase.
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].as_object().at("path").as_string(), "/dev1234/system/properties/timebase");
  EXPECT_EQ(gets[1].as_object().at("path").as_string(), "/qv/clockbase");
}

TEST_F(SimSession, DeviceFamilyComesFromTheDeviceType) {
  // The path holds only the device name; the family has to be found from the type that the server
  // reports for it.
  EXPECT_EQ(session_->getDeviceFamilyFromPath("/dev1234/demods/0/rate"), "BRALO");
}

TEST_F(SimSession, SingleSamplesAndListing) {
  const CoreDemodSample demod = session_->getSample("/dev1234/demods/0/sample");
  EXPECT_FALSE(std::isnan(demod.x));
  EXPECT_NO_THROW(session_->getAuxInSample("/dev1234/auxins/0/sample"));
  EXPECT_NO_THROW(session_->getDIO("/dev1234/dios/0/input"));
  const auto nodes = session_->listNodes("/dev1234/sigouts/0", 7);
  EXPECT_NE(std::find(nodes.begin(), nodes.end(), "/dev1234/sigouts/0/on"), nodes.end()) << nodes.size();
}

TEST_F(SimSession, ProgramUploadWritesTheImageOrNamesTheShortfall) {
  // A writable array, because mkstemp replaces the X characters in place; afterwards it holds the
  // real file name.
  char name[] = "/tmp/vexal-image-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  // The file is hexadecimal text: two lines of 8 digits, 18 characters with the line ends, make
  // the 8 bytes that are expected in the upload.
  const std::string image = "0badf00d\n01020304\n";
  ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  ::close(fd);
  session_->programRt("dev1234", name);
  const auto writes = requests("setBytes");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].as_object().at("path").as_string(), "/dev1234/cpus/0/program");
  EXPECT_EQ(writes[0].as_object().at("length").as_int64(), 8);

  // Adds the program node again so that reading it as an integer gives 4. The upload takes that
  // number as the available size, and the 8 bytes of the image no longer fit.
  control({{"cmd", "add"},
           {"path", "/dev1234/cpus/0/program"},
           {"kind", "bytes"},
           {"value", ""},
           {"read_int", 4},
           {"setting", false}});
  try {
    session_->programRt("dev1234", name);
    // Records the failure without leaving the test, so the temporary file is still removed below.
    ADD_FAILURE();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Program is too large. Available RAM size 4bytes, needed 8bytes.");
  }
  ::unlink(name);
}

}  // namespace
}  // namespace vexal
