// ApiSession over the scripted fake connection: opening, the revision check, usage events, the
// failures each module carries, forwarding with path validation, path lists and help text.
#include <gtest/gtest.h>

#include <boost/exception_ptr.hpp>
#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>
#include <future>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "nodes/records/CoreVectorData.h"
#include "session/ApiSession.h"
#include "session/ClientName.h"
#include "session/ClientSession.h"
#include "session/FakeConnection.h"
#include "session/LibraryVersion.h"
#include "session/NodeHelp.h"
#include "session/PathList.h"
#include "session/ProcessEnd.h"
#include "session/SessionModule.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using logging::Severity;
using test::FakeConnection;
using test::FakeConnectionFactory;
using test::LogCapture;

// The opening tests use this path twice: as the key under which the fake lists the node, and as
// the target expected in the recorded setBinaryData call. The two must stay the same text,
// capitals included.
const std::string kUsageNode = "/QV/RAW/SYSTEM/USAGEEVENT";
const std::string kOldServerText =
    "The Data Server version is below 0.0.15729. Please update the Tessaline Data Server.";

// Turns the outcome of a call into one comparable string, so a test table can hold refusals and
// successes side by side. A call that returns normally yields "no exception"; anything not derived
// from std::exception passes through to the test.
template <class F>
std::string thrownText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no exception";
}

std::string textOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

/// A module that only stops when asked; what its threads would hand over, a test pushes into its carrier.
class QuietModule final : public SessionModule {
 public:
  void execute() override {}
  void finish() override {}
  // The constant true also serves as a sign of life: the fork test at the end of the process tests
  // takes a true moduleFinished as proof that the module still exists.
  bool finished() override { return true; }
  double progress() override { return 1.0; }
  void trigger() override {}
  void save(const std::string&) override {}
  // The flag set here is what isStopped returns, with no thread in between, so a module counts as
  // stopped as soon as it is asked.
  void requestStop() override { stopped_ = true; }
  bool isStopped() override { return stopped_; }
  void restart() override {}
  void awaitFailedThread() override {}
  CoreNodeTree get(const std::string&) override { return {}; }
  double getDouble(const std::string&) override { return 0.0; }
  int64_t getInt(const std::string&) override { return 0; }
  std::string getString(const std::string&) override { return {}; }
  CoreVectorData getVector(const std::string&) override { return {}; }
  void setDouble(const std::string&, double) override {}
  void setInt(const std::string&, int64_t) override {}
  void setString(const std::string&, std::string) override {}
  void setComplex(const std::string&, const std::complex<double>&) override {}
  void setVector(const std::string&, const CoreVectorData&) override {}
  std::vector<std::string> listNodes(const std::string&, uint32_t) override { return {}; }
  std::string listNodesJSON(const std::string&, uint32_t) override { return {}; }
  void subscribe(const std::string&) override {}
  void unsubscribe(const std::string&) override {}
  void read(const std::string&) override {}
  void readInto(CoreNodeTree&) override {}
  void selectNextNode(std::string&, QVValueType_enum&, uint64_t&) override {}
  std::pair<std::string, std::shared_ptr<qvNode>> currentNode() override { return {}; }
  // The signature demands a reference and there is no repository to refer to, so a call fails
  // loudly instead of returning something unusable.
  PointerRepository& pointerRepository() override { throw std::logic_error("not used"); }

 private:
  bool stopped_ = false;
};

/// A quiet module of the session, with the carrier the session made for it.
std::pair<uint64_t, exception::ExceptionCarrier*> makeQuietModule(ApiSession& session) {
  exception::ExceptionCarrier* failures = nullptr;
  // The lambda writes to a local through a reference, so it has to run inside
  // makeModuleFromFactory, before this function reads the pointer and returns. The carrier belongs
  // to the session's side, and the pointer must not be used once the module is gone.
  const ModuleFactory factory = [&](const ModuleContext& context) -> ModuleFactory::result_type {
    failures = &context.carrier;
    return {std::make_shared<QuietModule>(), UsageObjectType::Numeric};
  };
  const uint64_t handle = session.makeModuleFromFactory(factory);
  return {handle, failures};
}

/// A session whose next connection is a fresh fake answering the revision and the usage-event listing.
class ApiSessionTest : public ::testing::Test {
 protected:
  // Installs a new factory with a new fake, so call it before each opening that should start from
  // a blank connection. The default revision is far above the minimum of 15729, so the revision
  // check passes unless a test asks otherwise.
  FakeConnection& nextFake(int64_t revision = 220226577, bool usageNodeListed = true) {
    factory_ = std::make_unique<FakeConnectionFactory>();
    FakeConnection& fake = *factory_->fake;
    fake.integers["/qv/about/revision"] = revision;
    // An empty listing and a missing one mean different things. With an empty vector the request
    // succeeds and finds no node; with the key erased, the fake throws, which is how the
    // usage-event failure is provoked.
    fake.listings[kUsageNode] = usageNodeListed ? std::vector<std::string>{kUsageNode} : std::vector<std::string>{};
    return fake;
  }
  // The recordings are cleared after opening, so a test sees just the calls and bytes it causes
  // itself. Without this, the usage event written while opening would add an entry to sentBytes.
  FakeConnection& open(QVAPIVersion_enum level = QV_API_VERSION_6) {
    FakeConnection& fake = nextFake();
    session_.openSession("localhost", 8004, *factory_, level, "");
    fake.calls.clear();
    fake.sentBytes.clear();
    return fake;
  }

  // Declared before the session so that it is destroyed after it: members go in reverse order, and
  // the session closes its connection while the factory still exists.
  std::unique_ptr<FakeConnectionFactory> factory_;
  ApiSession session_;
};

// One session serves all cases. Opening the next case closes the connection an accepted case left
// behind, but that lands on the earlier fake, after its expectations were checked. This is why an
// accepted case can expect zero disconnects on its own fake.
TEST_F(ApiSessionTest, ServerRevisionDecidesWhetherTheSessionOpens) {
  struct Case {
    // Held in 64 bits so that a case can exceed 32: 0x100003D71 is 4294983025, which is 4294967296
    // + 15729, and cutting it to the low half leaves exactly the minimum.
    int64_t revision;
    bool accepted;
  };
  // 1,000,000,005 decodes to major 100 mod 100 = 0, minor 0: below the minimum however large.
  for (const Case& c : {Case{15728, false}, Case{15729, true}, Case{100000, true}, Case{1000000005, false},
                        Case{0x100003D71, true} /* only the low 32 bits count: 15729 */}) {
    SCOPED_TRACE(c.revision);
    FakeConnection& fake = nextFake(c.revision);
    const std::string text =
        thrownText([&] { session_.openSession("localhost", 8004, *factory_, QV_API_VERSION_6, ""); });
    EXPECT_EQ(text, c.accepted ? "no exception" : kOldServerText);
    // The refused state stays in place with its connection closed; only an accepted server gets the usage
    // event.
    EXPECT_EQ(fake.connected, c.accepted);
    EXPECT_EQ(fake.count("disconnectAndClear"), c.accepted ? 0u : 1u);
    // Holds for refused servers too: the level can still be read from the state that stayed in
    // place after the connection was closed.
    EXPECT_EQ(session_.getConnectionAPILevel(), fake.level);
    EXPECT_EQ(fake.sentBytes.size(), c.accepted ? 1u : 0u);
  }
}

TEST_F(ApiSessionTest, OpeningWritesTheUsageEventOfTheModuleLevel) {
  struct Case {
    QVAPIVersion_enum level;
    const char* text;
  };
  for (const Case& c :
       {Case{QV_API_VERSION_0, "{\"apiLevel_1\":\"open\"}"}, Case{QV_API_VERSION_6, "{\"apiLevel_6\":\"open\"}"}}) {
    FakeConnection& fake = nextFake();
    session_.openSession("host", 8005, *factory_, c.level, "");
    // The client session connects at the caller's level; only the usage text names level 1 for 0.
    EXPECT_EQ(fake.calls.front(), "connect host 8005 " + std::to_string(c.level));
    ASSERT_EQ(fake.sentBytes.size(), 1u);
    EXPECT_EQ(textOf(fake.sentBytes[0]), c.text);
    EXPECT_EQ(fake.count("setBinaryData " + kUsageNode), 1u);
  }
}

TEST_F(ApiSessionTest, AModuleIsMadeInTheSessionsContext) {
  nextFake();
  session_.openSession("host", 8005, *factory_, QV_API_VERSION_0, "client");
  using Seen = std::tuple<std::string, uint16_t, QVAPIVersion_enum, std::string, std::string>;
  Seen seen;
  // Records the context and then throws, so no module is needed. The exception text coming back
  // unchanged also shows that a factory's failure reaches the caller as it is.
  const ModuleFactory factory = [&](const ModuleContext& context) -> ModuleFactory::result_type {
    seen = {context.host, context.port, context.apiLevel, context.directory, context.saveBase};
    throw std::runtime_error("no module");
  };
  EXPECT_EQ(thrownText([&] { session_.makeModuleFromFactory(factory); }), "no module");
  // The module level (0 becomes 1), the default save directory, and the client name below it.
  EXPECT_EQ(seen, Seen("host", 8005, QV_API_VERSION_1, "", "client"));
}

TEST_F(ApiSessionTest, ServerWithoutTheUsageNodeGetsNoUsageEvent) {
  FakeConnection& fake = nextFake(220226577, false);
  session_.openSession("localhost", 8004, *factory_, QV_API_VERSION_6, "");
  // The listing request itself is checked, so the missing event is shown to follow from the
  // server's answer and not from a skipped question.
  EXPECT_EQ(fake.count("listNodes " + kUsageNode), 1u);
  EXPECT_TRUE(fake.sentBytes.empty());
}

TEST_F(ApiSessionTest, ConnectionWithoutRevisionCheckReadsAndWritesNothing) {
  FakeConnection& fake = nextFake();
  fake.usageEvent = false;  // the Cap'n Proto connection supports neither
  session_.openSession("localhost", 8004, *factory_, QV_API_VERSION_6, "");
  // Comparing the whole call list, not a count, rules out a revision read and a node listing as
  // well as a write.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"connect localhost 8004 6"});
}

TEST_F(ApiSessionTest, FailingUsageEventLeavesTheOpenedSessionUsable) {
  FakeConnection& fake = nextFake();
  fake.listings.erase(kUsageNode);  // the listing fails
  // The capture has to exist before the session opens, because the failure is reported in the log
  // and not to the caller.
  LogCapture log;
  EXPECT_NO_THROW(session_.openSession("localhost", 8004, *factory_, QV_API_VERSION_6, ""));
  EXPECT_TRUE(log.contains("Could not write the usage event: fake connection has no value for " + kUsageNode));
  fake.doubles["/dev8/demods/0/rate"] = 1e3;
  EXPECT_EQ(session_.getDouble("/dev8/demods/0/rate"), 1e3);
}

TEST_F(ApiSessionTest, ConnectFailurePropagatesAndKeepsTheNewState) {
  FakeConnection& fake = nextFake();
  // The action runs during the connect that openSession makes. Once it is removed, a plain connect
  // succeeds on the same fake without another openSession, which shows that the failed opening
  // left its host, port and connection in place.
  fake.connectAction = [] { VEXAL_THROW(ApiConnectionException()); };
  EXPECT_NE(thrownText([&] { session_.openSession("nowhere", 1, *factory_, QV_API_VERSION_6, ""); }), "no exception");
  fake.connectAction = nullptr;
  session_.connect();
  EXPECT_TRUE(fake.connected);
}

TEST_F(ApiSessionTest, OperationsBeforeOpeningFailWithConnectionInvalid) {
  // Caught by hand because the error code matters here as well as the type, and EXPECT_THROW
  // checks the type alone.
  try {
    session_.getDouble("/dev8/demods/0/rate");
    FAIL() << "no exception";
  } catch (const ClientException& e) {
    EXPECT_EQ(e.errorCode(), QV_ERROR_CONNECTION);
  }
  EXPECT_THROW(session_.connect(), ApiConnectionException);
  EXPECT_NO_THROW(session_.disconnect());  // nothing to disconnect
}

TEST_F(ApiSessionTest, ASecondOpenReplacesTheFirstState) {
  FakeConnection& first = open();
  // A shared copy of the journal is taken before the second opening, because that opening replaces
  // the state holding the first connection and `first` should not be touched afterwards.
  auto journal = first.journal;
  FakeConnection& second = open();
  EXPECT_EQ(journal->back(), "disconnectAndClear");  // the first connection was closed
  second.doubles["/a"] = 2;
  EXPECT_EQ(session_.getDouble("/a"), 2);
}

TEST_F(ApiSessionTest, NodeOperationsValidateThePathAndForwardIt) {
  FakeConnection& fake = open();
  fake.doubles["/dev8/demods/0/rate"] = 7;
  // Deliberately different from the 1 that is sent, so a result of 9 can come only from the
  // acknowledgement and not from an echo of the argument.
  fake.acknowledgedInteger = 9;
  fake.listings["/a,/b"] = {"/A", "/B"};
  // The missing leading slash is added and the trailing one dropped: the fake holds the value
  // under "/dev8/demods/0/rate", so any other spelling would fail the lookup.
  EXPECT_EQ(session_.getDouble("dev8/demods/0/rate/"), 7);
  EXPECT_EQ(session_.syncSetInt("/dev8/sigouts/0/on", 1), 9);
  session_.transactionalSetDouble("/dev8/oscs/0/freq", 1e6);
  EXPECT_EQ(session_.listNodes("/a,,/b", 3), (std::vector<std::string>{"/A", "/B"}));
  // The exact list pins the order and the mode each call picks: syncSetInt records mode=1 and
  // transactionalSetDouble mode=3. It also shows the doubled comma of "/a,,/b" reduced to one
  // before the request goes out.
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"getDoubleData /dev8/demods/0/rate", "setIntegerData /dev8/sigouts/0/on 1 mode=1",
                                      "setDoubleData /dev8/oscs/0/freq 1e+06 mode=3", "listNodes /a,/b 3"}));
  // Single-path operations do not split lists: the comma is an illegal character.
  fake.calls.clear();
  EXPECT_THROW(session_.getDouble("/a,/b"), QVIllegalPathException);
  EXPECT_THROW(session_.subscribe("/dev8/demods/0/sample "), QVIllegalPathException);
  // The paths are refused before anything reaches the connection, so a bad path has no effect on
  // the server.
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ApiSessionTest, VectorsToWildcardPathsAreRefusedOutsideTransactions) {
  FakeConnection& fake = open();
  const uint16_t data[2] = {1, 2};
  EXPECT_EQ(
      thrownText([&] { session_.setVector("/dev8/awgs/*/waveform/waves/0", data, QV_VECTOR_ELEMENT_TYPE_UINT16, 2); }),
      "Setting vector to wildcard paths is not supported.");
  EXPECT_EQ(fake.count("setVector"), 0u);
  session_.transactionalSetVector("/dev8/awgs/*/waveform/waves/0", data, QV_VECTOR_ELEMENT_TYPE_UINT16, 2);
  EXPECT_EQ(fake.count("setVector /dev8/awgs/*/waveform/waves/0 1 2 mode=3"), 1u);
  // This compares addresses: the caller's buffer is handed on without a copy, so it must stay
  // valid for the duration of the call.
  EXPECT_EQ(fake.lastVectorData, data);
}

TEST_F(ApiSessionTest, SyncSetByteKeepsTheBytesTheServerAcknowledged) {
  FakeConnection& fake = open();
  // The zero in the middle matters. The recorded length of 4 shows that the bytes are handled as
  // binary data and not cut off at the first zero.
  std::vector<uint8_t> bytes = {1, 2, 0, 3};
  session_.syncSetByte("/dev8/cpus/0/program", bytes);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 0, 3}));
  EXPECT_EQ(fake.count("setBinaryData /dev8/cpus/0/program 4 mode=1"), 1u);
}

TEST_F(ApiSessionTest, ConnectedDeviceNamesTheUsageRecord) {
  setClientName("C");  // the first writer in this process; later writers change nothing
  FakeConnection& fake = open();
  session_.connectDevice("dev8", "1GbE", "");
  // The trailing blank is the empty third argument, passed on as given.
  EXPECT_EQ(fake.calls.front(), "connectDevice dev8 1GbE ");
  ASSERT_EQ(fake.sentBytes.size(), 1u);
  const std::string record = textOf(fake.sentBytes[0]);
  EXPECT_NE(record.find("\"dev8\""), std::string::npos) << record;
  // Compared with getClientName() and not with "C", because the name is fixed once per process and
  // the test should not depend on which writer came first.
  EXPECT_NE(record.find("\"" + getClientName() + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"DeviceConnect\": \"open\""), std::string::npos) << record;
}

TEST_F(ApiSessionTest, HelpAsksForLeavesOfTheNormalisedListAndRendersThem) {
  FakeConnection& fake = open();
  fake.jsonListing = R"({"/dev8/demods/0/rate": {"Node": "x", "Description": "Rate.", "Properties": "Read, Write",
                         "Type": "Double", "Unit": "1/s"}})";
  // "Node" is in the JSON but absent from the rendered text; the path in the heading comes from
  // the object's key.
  EXPECT_EQ(session_.help("dev8/demods/0/rate"),
            "\n/dev8/demods/0/rate\nRate.\nProperties: Read, Write\nType: Double\nUnit: 1/s\n");
  EXPECT_EQ(fake.calls.back(), "listNodesJson /dev8/demods/0/rate 7");
}

TEST_F(ApiSessionTest, AModulesFailureWaitsForItsOwnNextCallWhateverTheSessionDoesUntilADisconnectEndsIt) {
  FakeConnection& fake = open();
  const auto [first, firstFailures] = makeQuietModule(session_);
  const auto [second, secondFailures] = makeQuietModule(session_);
  const uint64_t firstHandle = first;  // clang 14 cannot capture a structured binding
  // Separate carriers are what keep one module's failure from surfacing in a call for another.
  ASSERT_NE(firstFailures, secondFailures);
  // Pushing stands in for a worker thread that failed. Nothing is thrown here; the failure lies in
  // the carrier until a call for this module collects it.
  firstFailures->push(boost::copy_exception(QVDeviceException("module one failed")));
  // Neither another module's call nor a connect takes it; the module's own next call names it, once.
  EXPECT_NO_THROW(session_.moduleFinished(second));
  session_.connect();
  EXPECT_EQ(thrownText([&] { session_.moduleFinished(firstHandle); }), "module one failed");
  // The previous call took the failure out of the carrier, so the same handle works again. The
  // failure does not end the module.
  EXPECT_NO_THROW(session_.moduleFinished(first));
  // A disconnect ends every module and logs what each had not named.
  LogCapture log;
  firstFailures->push(boost::copy_exception(QVDeviceException("module one failed again")));
  secondFailures->push(boost::copy_exception(std::runtime_error("module two failed")));
  session_.disconnect();
  EXPECT_FALSE(fake.connected);
  // The two failures are logged in different forms: the QVDeviceException under the "Child Thread
  // " heading, the std::runtime_error under the non-QV one. Each heading is therefore expected
  // once although two failures were pending.
  EXPECT_EQ(log.count("Child Thread "), 1u);
  EXPECT_EQ(log.count("module one failed again"), 1u);
  EXPECT_EQ(log.count("Non-QV exception in child thread:\n"), 1u);
  EXPECT_EQ(log.count("module two failed"), 1u);
  EXPECT_EQ(log.count("Waiting for child threads"), 0u);
  // Connecting again restores the connection but not the modules: handles from before the
  // disconnect stay unknown.
  session_.connect();
  EXPECT_EQ(thrownText([&] { session_.moduleFinished(firstHandle); }), "No module found for the handle specified.");
}

TEST_F(ApiSessionTest, DestructionLogsACarriedFailureAndDisconnects) {
  FakeConnection& fake = nextFake();
  auto journal = fake.journal;
  LogCapture log;
  {
    // The inner block exists for its closing brace, which runs the destructor while the log
    // capture is still active. The journal pointer was copied beforehand so that it can be read
    // after the session is gone.
    ApiSession local;
    local.openSession("localhost", 8004, *factory_, QV_API_VERSION_6, "");
    makeQuietModule(local).second->push(boost::copy_exception(QVDeviceException("failed before the end")));
  }
  EXPECT_EQ(log.count("failed before the end"), 1u);
  EXPECT_EQ(journal->back(), "disconnectAndClear");
}

/// A turn wait that tells the test when a caller found the session busy, and waits for the test's go
/// before it waits for its turn itself.
struct TurnWaitProbe {
  // The probe's state is static because the turn wait is handed over as a plain function. A
  // promise can be set just once, so each test assigns a fresh one before it expects a caller; a
  // second caller on the same promise would throw std::future_error.
  static inline std::promise<void> busy;
  // Shared, because more than one thread may wait on the same go: the first turn-wait test
  // releases both the reader and the held poll with it.
  static inline std::shared_future<void> go;

  // The order is the point. The caller first announces that it found the session busy, then stays
  // parked outside the queue until the test allows it on, and only then waits for its real turn. A
  // test can so arrange what happens between the two waits.
  static void wait(const std::function<void()>& waitForTurn) {
    busy.set_value();
    go.wait();
    waitForTurn();
  }
};

/// Polls `session` on a thread of its own: the first poll of the connection tells `inside` and waits
/// for `leave`, with the session held.
std::thread pollHeldUntil(ApiSession& session, FakeConnection& fake, std::promise<void>& inside,
                          std::shared_future<void> leave) {
  // One poll call may ask the connection several times, so the flag, kept in the mutable lambda,
  // limits the hold to the first time; setting the promise twice would throw. `inside` is held by
  // reference and must outlive the thread, while `leave` is a copy.
  fake.onPoll = [&inside, leave, first = true](uint32_t) mutable {
    if (!first) return;
    first = false;
    inside.set_value();
    leave.wait();
  };
  // The thread refers to the session, so the test has to join it before the session goes away.
  return std::thread([&session] { session.poll(0.001, 1, 0); });
}

TEST_F(ApiSessionTest, ACallerThatFindsTheSessionBusyWaitsThroughTheTurnWait) {
  FakeConnection& fake = open();
  fake.doubles["/a"] = 3;
  TurnWaitProbe::busy = {};
  std::promise<void> go;
  TurnWaitProbe::go = go.get_future().share();
  session_.setTurnWait(TurnWaitProbe::wait);
  std::promise<void> inside;
  std::thread poller = pollHeldUntil(session_, fake, inside, TurnWaitProbe::go);
  // Without this wait the reader could start before the poll holds the session, find it free and
  // skip the turn wait, and the test would hang on the busy promise.
  inside.get_future().wait();
  std::future<double> read = std::async(std::launch::async, [&] { return session_.getDouble("/a"); });
  // Returns once the reader is inside the probe, which proves that it found the session taken and
  // did not simply run late.
  TurnWaitProbe::busy.get_future().wait();
  // The reader waits through the turn wait; the poll leaves once it goes on.
  go.set_value();
  poller.join();
  EXPECT_EQ(read.get(), 3);
  // A caller that finds the session free goes in without it.
  TurnWaitProbe::busy = {};
  EXPECT_EQ(session_.getDouble("/a"), 3);
  // The zero timeout only looks at the state: had the read gone through the turn wait, the new
  // promise would already be set. By then getDouble has returned, so there is no race.
  EXPECT_EQ(TurnWaitProbe::busy.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(ApiSessionTest, ACallerStillWaitingWhenTheSessionGoesGetsAConnectionError) {
  FakeConnection& fake = nextFake();
  auto session = std::make_unique<ApiSession>();
  session->openSession("localhost", 8004, *factory_, QV_API_VERSION_6, "");
  TurnWaitProbe::busy = {};
  std::promise<void> go;
  TurnWaitProbe::go = go.get_future().share();
  session->setTurnWait(TurnWaitProbe::wait);
  std::promise<void> inside;
  // Separate from `go`, unlike in the test before: the poll has to end while the reader stays
  // parked, so that the destruction and not the reader gets the session next.
  std::promise<void> pollEnds;
  std::thread poller = pollHeldUntil(*session, fake, inside, pollEnds.get_future().share());
  inside.get_future().wait();
  // The raw pointer is taken up front because the reset below empties the unique_ptr while the
  // reader is still inside its call.
  std::future<std::string> read =
      std::async(std::launch::async, [&, s = session.get()] { return thrownText([s] { s->getDouble("/a"); }); });
  TurnWaitProbe::busy.get_future().wait();
  pollEnds.set_value();
  poller.join();
  // The reader waits for its turn only once the destruction holds the session.
  fake.clearAction = [&go] { go.set_value(); };
  // The destruction reaches the fake's clear action, which releases the reader. The reader then
  // queues for a session that is ending, and its call ends with the connection error instead of a
  // value.
  session.reset();
  EXPECT_EQ(read.get(), ApiConnectionException().what());
}

TEST_F(ApiSessionTest, AClosedSessionHasEndedItsModulesAndRefusesLaterCallsAndOpenings) {
  FakeConnection& fake = open();
  auto journal = fake.journal;
  const uint64_t module = makeQuietModule(session_).first;
  session_.close();
  EXPECT_EQ(journal->back(), "disconnectAndClear");
  const std::string refused = ApiConnectionException().what();
  EXPECT_EQ(thrownText([&] { session_.getDouble("/a"); }), refused);
  EXPECT_EQ(thrownText([&] { session_.moduleFinished(module); }), refused);
  // The factory is empty. Getting the refusal text and not a complaint about calling nothing shows
  // that the closed state is checked before the factory is used.
  EXPECT_EQ(thrownText([&] { session_.makeModuleFromFactory(ModuleFactory()); }), refused);
  nextFake();
  EXPECT_EQ(thrownText([&] { session_.openSession("localhost", 8004, *factory_, QV_API_VERSION_6, ""); }), refused);
  // The new fake was left untouched: the refusal comes before any attempt to connect.
  EXPECT_FALSE(factory_->fake->connected);
  EXPECT_NO_THROW(session_.close());
}

/// Opens a session over its own fake with a quiet module, for the end of the process.
struct EndingSession {
  // No listing is set for the usage node, so writing the usage event fails; opening tolerates
  // that, as the fixture's test of a failing usage event shows. The revision is required, as the
  // check would otherwise not pass.
  EndingSession() {
    factory.fake->integers["/qv/about/revision"] = 220226577;
    session.openSession("localhost", 8004, factory, QV_API_VERSION_6, "");
    module = makeQuietModule(session).first;
  }
  bool disconnected() const { return journal->back() == "disconnectAndClear"; }

  FakeConnectionFactory factory;
  // The connection goes with the closed session's state; its journal stays.
  std::shared_ptr<std::vector<std::string>> journal = factory.fake->journal;
  // Follows the factory and the journal so that it is destroyed first, while both still exist.
  ApiSession session;
  uint64_t module = 0;
};

// Ending all sessions also bars later openings in the same process, so it runs in a child; in the
// test process itself it would spoil the tests that follow.
TEST(ProcessEndDeathTest, TheEndOfTheProcessClosesEverySessionAndOpensNoneAfter) {
  // In this style googletest starts the test program anew for the statement instead of only
  // forking, so the sessions are made and ended in the same process. A plain fork is the subject
  // of the next test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations inside the child would not reach the parent's report, so every condition is
  // folded into one flag and returned as the exit code.
  EXPECT_EXIT(
      {
        EndingSession first;
        EndingSession second;
        process_end::endAllSessions();
        const std::string refused = ApiConnectionException().what();
        bool ended = thrownText([&] { first.session.moduleFinished(first.module); }) == refused &&
                     thrownText([&] { second.session.getDouble("/a"); }) == refused && first.disconnected() &&
                     second.disconnected();
        FakeConnectionFactory later;
        ApiSession third;
        ended =
            ended && thrownText([&] { third.openSession("localhost", 8004, later, QV_API_VERSION_6, ""); }) == refused;
        std::exit(ended ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessEndDeathTest, AChildMadeByForkLeavesItsParentsSessionsAlone) {
  // The child has copies of the sessions but none of their threads: ending them would wait for threads
  // that are not there.
  EndingSession parent;
  parent.factory.fake->doubles["/a"] = 2;
  // The fast style forks without starting the program again, so the child inherits the session
  // opened above. That is the situation under test.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        process_end::endAllSessions();
        std::exit(parent.session.getDouble("/a") == 2 && parent.session.moduleFinished(parent.module) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PathList, NormalisesEveryItem) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A run of commas counts as one separator, and an item left empty at either end becomes "/". So
  // "/a,,,": the run splits off one empty last item, giving "/a,/", and ",/a" gives "/,/a".
  // Slashes are added in front and dropped at the end per item, not per list.
  for (const Case& c :
       {Case{"dev8/demods/0", "/dev8/demods/0"}, Case{"/a,,/b", "/a,/b"}, Case{",/a", "/,/a"}, Case{"", "/"},
        Case{"/a/", "/a"}, Case{"/a,", "/a,/"}, Case{"/a,,,", "/a,/"}, Case{"a,b/,/c/d.e", "/a,/b,/c/d.e"}}) {
    EXPECT_EQ(normalizePathList(c.in), c.out) << c.in;
  }
  for (const char* bad : {"/a, /b", "/a//b", "/a,/b$"})
    EXPECT_THROW(normalizePathList(bad), QVIllegalPathException) << bad;
}

TEST(NodeHelp, RendersDescriptionsPropertiesAndOptions) {
  // The custom delimiter J is needed: the type text contains a closing parenthesis followed by a
  // quote, which would end a plain raw string there.
  const std::string json = R"J({"/dev8/demods/0/adcselect": {"Description": "Selects the input.", "Node": "hidden",
        "Properties": "Read, Write, Setting", "Type": "Integer (enumerated)", "Unit": "None",
        "Options": {"0": "\"sigin0\", \"signal_input0\": Signal input 0", "1": "Sig in 1"}},
      "/dev8/demods/0/rate": {"Description": "Rate.", "Properties": "Read", "Type": "Double", "Unit": "1/s"}})J";
  // The two options show both forms: a text starting with a quoted keyword is joined with " = ",
  // any other with ": ".
  EXPECT_EQ(renderNodeHelp(json), "\n/dev8/demods/0/adcselect\nSelects the input.\n"
                                  "Properties: Read, Write, Setting\nType: Integer (enumerated)\nUnit: None\nOptions:\n"
                                  "  0 = \"sigin0\", \"signal_input0\": Signal input 0\n  1: Sig in 1\n"
                                  "\n/dev8/demods/0/rate\nRate.\nProperties: Read\nType: Double\nUnit: 1/s\n");
}

TEST(NodeHelp, LongDescriptionsWrapAtEightyColumns) {
  std::string description;
  // Gives 10 words of five characters, 20 of six and 29 blanks, 199 characters in all, so at least
  // three lines are needed at the width checked below.
  for (int i = 0; i < 30; ++i) description += (i ? " word" : "word") + std::to_string(i);
  const std::string json =
      R"({"/a": {"Description": ")" + description + R"(", "Properties": "Read", "Type": "Double", "Unit": "V"}})";
  const std::string help = renderNodeHelp(json);
  const std::string block = help.substr(4, help.find("\nProperties: ") - 4);  // after "\n/a\n"
  std::string rejoined;
  std::size_t lines = 0;
  // The last line has no newline, so `end` falls back to the block's size; `begin` then becomes
  // size + 1 and the loop stops. Joining the pieces with one blank each proves that a wrap
  // replaces exactly one blank and loses no text.
  for (std::size_t begin = 0; begin <= block.size(); ++lines) {
    const std::size_t end = std::min(block.find('\n', begin), block.size());
    EXPECT_LE(end - begin, 81u) << block;
    rejoined += (begin ? " " : "") + block.substr(begin, end - begin);
    begin = end + 1;
  }
  EXPECT_GT(lines, 1u);
  EXPECT_EQ(rejoined, description);
}

TEST(NodeHelp, EmptyObjectSaysNothingWasFound) {
  EXPECT_EQ(renderNodeHelp("{}"), "\nNo corresponding node has been found. \n");
}

TEST(NodeHelp, MissingMemberOrMalformedJsonFailsWithoutPartialText) {
  // The first node is complete and the second lacks its unit, so the error arises after text for
  // "/a" could already have been made. The caller gets the exception and none of that text.
  const std::string missingUnit = R"({"/a": {"Description": "A", "Properties": "Read", "Type": "Double", "Unit": "V"},
                                     "/b": {"Description": "B", "Properties": "Read", "Type": "Double"}})";
  EXPECT_NE(thrownText([&] { renderNodeHelp(missingUnit); }).find("No such node (Unit)"), std::string::npos);
  EXPECT_THROW(renderNodeHelp("{\"/a\": "), boost::property_tree::json_parser::json_parser_error);
}

TEST(NodeHelp, NestingBeyondThirtyTwoLevelsIsAParseErrorNotAStackOverflow) {
  // The inner "{}" is a level of its own, so a depth of 31 makes 32 levels and a depth of 33 makes
  // 34.
  const auto nested = [](std::size_t depth, const char* open, const char* inner, const char* close) {
    std::string json;
    for (std::size_t i = 0; i < depth; ++i) json += open;
    json += inner;
    for (std::size_t i = 0; i < depth; ++i) json += close;
    return json;
  };
  // A server's listing nested 100,000 deep overflowed the stack of the reader.
  for (const std::string& deep :
       {nested(100000, "{\"a\":", "{}", "}"), nested(100000, "[", "1", "]"), nested(33, "{\"a\":", "{}", "}")}) {
    try {
      renderNodeHelp(deep);
      FAIL() << "no error for nesting of " << deep.size() << " bytes";
    } catch (const boost::property_tree::json_parser::json_parser_error& e) {
      EXPECT_NE(std::string(e.what()).find("nesting deeper than 32 levels"), std::string::npos) << e.what();
    }
  }
  // Brackets inside texts do not count; 32 levels are read.
  const std::string inText =
      R"({"/a": {"Description": "[[[[{{{{\"[[", "Properties": "Read", "Type": "Double", "Unit": "V"}})";
  EXPECT_NE(renderNodeHelp(inText).find("[[[[{{{{\"[["), std::string::npos);
  // The exception type tells the stages apart: 32 levels pass the parser, and the failure comes
  // afterwards, when the members a node needs are looked up and not found.
  EXPECT_THROW(renderNodeHelp(nested(31, "{\"a\":", "{}", "}")), boost::property_tree::ptree_bad_path);
}

TEST(ClientName, FirstWriterWins) {
  setClientName("C");
  const std::string first = getClientName();
  setClientName("Python");
  // Compared with the name read before, so the test holds whichever writer was first in this
  // process.
  EXPECT_EQ(getClientName(), first);
  EXPECT_FALSE(first.empty());
}

TEST(LibraryVersion, VersionAndRevisionComeFromTheVersionTriple) {
  EXPECT_EQ(getApiVersion(), "22.02");
  // The digits group as 22, 02 and 26577; the first two are the "22.02" of the version text.
  EXPECT_EQ(getApiRevision(), 220226577u);
}

}  // namespace
}  // namespace vexal
