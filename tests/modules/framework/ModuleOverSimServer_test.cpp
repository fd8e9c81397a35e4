// The module framework end to end: the test module made through an API session on the simulated data
// server, reached through the session's module operations like both programming interfaces reach it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/qvData.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ModuleSteps.h"
#include "support/ThreadWaits.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using logging::Severity;
using test::LogCapture;
using test::ModuleSessionFixture;
using testing::eventually;

// Fixes the exception type to std::exception, so that failures of the library and of the standard
// library are both caught. Where the action throws nothing the result is the text "<nothing
// thrown>", which the polling tests below compare with.
std::string thrownText(const std::function<void()>& action) { return test::thrownText<std::exception>(action); }

// Gives the error code of the library's exception, or 0 when nothing was thrown. An exception of
// another type is not caught here and fails the test that made the call.
template <class F>
int32_t thrownCode(F&& f) {
  try {
    f();
  } catch (const QVException& e) {
    return e.errorCode();
  }
  return 0;
}

using ModuleTest = ModuleSessionFixture;

// Takes the expected text from the exception class itself, so that these tests check which path is
// named and not the wording around it.
std::string notFound(const std::string& path) { return ApiNotFoundException(path).what(); }

TEST_F(ModuleTest, ModulesAreMadeByTheirExactNameOnConnectionsOfTheirOwn) {
  EXPECT_TRUE(session_->moduleFinished(module_));
  const auto handshakes = events("handshake");
  ASSERT_EQ(handshakes.size(), 2u);  // the session's connection, then the module's own
  // Unlike parameter paths, which are matched whatever their case, the name of a module kind must
  // be spelled exactly.
  EXPECT_EQ(thrownText([&] { makeModuleByName(*session_, "TestModule"); }), notFound("TestModule"));
  const uint64_t second = makeModuleByName(*session_, "testModule");
  EXPECT_NE(second, module_);
  session_->clearModule(second);
  // A cleared handle is refused by queries and by setters, each with a text of its own; the
  // setter's also names the parameter.
  EXPECT_EQ(thrownText([&] { session_->moduleFinished(second); }), "No module found for the handle specified.");
  EXPECT_EQ(thrownText([&] { session_->setModuleDouble(second, "start", 1.0); }),
            "Illegal module handle encountered in attempt to set parameter 'start'.");
  EXPECT_TRUE(session_->moduleFinished(module_));  // the other module is untouched
}

TEST_F(ModuleTest, ANewModuleIsFinishedAndSavesBelowTheUsersDocuments) {
  EXPECT_TRUE(session_->moduleFinished(module_));
  EXPECT_EQ(session_->getModuleString(module_, "savedirectory"),
            std::string(std::getenv("HOME")) + "/Documents/Tessaline/Quorvel/WebServer");
}

// The session speaks level 0 to the server, while the module's own connection announces level 1.
TEST_F(ModuleTest, ApiLevelZeroGivesModulesLevelOne) {
  auto levelZero = openSession(QV_API_VERSION_0);
  // Drops the handshake of the session just opened, so that the only one recorded afterwards is
  // the module's.
  control({{"cmd", "clear_requests"}});
  makeModuleByName(*levelZero, "testModule");
  const auto handshakes = control({{"cmd", "requests"}, {"kind", "handshake"}})["requests"].as_array();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].as_object().at("level").as_int64(), 1);
}

TEST_F(ModuleTest, AModuleOfAnUnreachableServerIsNotMadeAndLeavesNoThread) {
  // Counted while the fixture's own module still exists, so its threads are part of both numbers.
  const size_t threadsBefore = test::threadCount();
  stop();
  EXPECT_THROW(makeModuleByName(*session_, "testModule"), QVAPIException);
  // Compared at once and not polled for: a thread started for the module that could not be made
  // has to be gone by the time the exception reaches the caller.
  EXPECT_EQ(test::threadCount(), threadsBefore);
}

TEST_F(ModuleTest, ExecuteReturnsOnceTheModuleRunsAndTheMeasurementFinishesByItself) {
  // Twenty samples can be over before the caller looks again, so the long run below shows that execute
  // leaves the module running; this one shows that a measurement ends by itself.
  session_->setModuleInt(module_, "samplecount", 20);
  session_->executeModule(module_);
  ASSERT_TRUE(eventually([&] { return session_->moduleFinished(module_); }));
  EXPECT_DOUBLE_EQ(session_->moduleProgress(module_), 1.0);
  session_->finishModule(module_);  // finished already: nothing is posted
  // So many samples that the measurement cannot end by itself between the calls below; only
  // finishModule ends it.
  session_->setModuleInt(module_, "samplecount", 1'000'000);
  session_->executeModule(module_);
  EXPECT_FALSE(session_->moduleFinished(module_));
  EXPECT_LT(session_->moduleProgress(module_), 1.0);
  session_->finishModule(module_);
  EXPECT_TRUE(session_->moduleFinished(module_));
}

// A set only queues its value, and the get that follows waits until the queue has been applied. A
// value can therefore come back different from what was set, after the parameter's limits and its
// type have had their say.
TEST_F(ModuleTest, SettingsAreQueuedAndSeenByTheNextGet) {
  // The three paths name the same parameter: without the module's name, with it and in capitals,
  // and with a leading slash. The last value also passes the upper limit, so 500 comes back as
  // 200.
  struct Case {
    const char* path;
    double value;
    double expected;
  } cases[] = {{"start", 50.0, 50.0}, {"testModule/START", 60.0, 60.0}, {"/testModule/start", 500.0, 200.0}};
  for (const Case& c : cases) {
    session_->setModuleDouble(module_, c.path, c.value);
    EXPECT_EQ(session_->getModuleDouble(module_, "start"), c.expected) << c.path;
  }
  LogCapture log;
  session_->setModuleDouble(module_, "rate", 5000.0);
  // This get has to come before the look at the log: the warning is written when the module
  // applies the setting, not when the setting is queued.
  EXPECT_EQ(session_->getModuleDouble(module_, "rate"), 1000.0);
  EXPECT_TRUE(log.contains(Severity::warning, "Rate limited to 1000.0"));
  session_->setModuleDouble(module_, "count", 2.9);
  // An integer parameter drops the fraction of a double, so 2.9 becomes 2 and stays 2 when it is
  // read as a double again.
  EXPECT_EQ(session_->getModuleInt(module_, "count"), 2);
  EXPECT_EQ(session_->getModuleInt(module_, "averaging/tc"), 2);  // a double of 2.9 read as an integer
  EXPECT_EQ(session_->getModuleDouble(module_, "count"), 2.0);
  session_->setModuleDouble(module_, "name", 3.0);
  // A number set on a text parameter is stored as its text, a whole one without decimals.
  EXPECT_EQ(session_->getModuleString(module_, "name"), "3");
  session_->setModuleInt(module_, "length", -5);
  // A value below the range ends at its lower limit, here 0.
  EXPECT_EQ(session_->getModuleInt(module_, "length"), 0);
}

TEST_F(ModuleTest, ClampWarningsNameTheModuleAndItsHandle) {
  // Two modules of one kind are told apart by their handles, modules of two kinds by their names too.
  const uint64_t second = makeModuleByName(*session_, "testModule");
  const uint64_t sweeper = makeModuleByName(*session_, "sweep");
  LogCapture log;
  // Each module gets one value outside its range: 500 above a limit of 200, 700 above 100, and 0
  // below a minimum of 2.
  session_->setModuleDouble(module_, "start", 500.0);
  session_->setModuleInt(second, "count", 700);
  session_->setModuleInt(sweeper, "samplecount", 0);
  // The three gets check the clamped values and also make sure that each module has applied its
  // setting, and so has logged its warning, before the log is searched.
  EXPECT_EQ(session_->getModuleDouble(module_, "start"), 200.0);
  EXPECT_EQ(session_->getModuleInt(second, "count"), 100);
  EXPECT_EQ(session_->getModuleInt(sweeper, "samplecount"), 2);
  // Builds the end of the warning, from the handle to the closing bracket, so that a handle which
  // merely begins with the same digits does not match.
  const auto handle = [](uint64_t h) { return ", handle " + std::to_string(h) + ")"; };
  EXPECT_TRUE(log.contains(Severity::warning,
                           "Module parameter /start clamped from 500 to 200 (module testModule" + handle(module_)));
  EXPECT_TRUE(log.contains(Severity::warning,
                           "Module parameter /count clamped from 700 to 100 (module testModule" + handle(second)));
  EXPECT_TRUE(log.contains(Severity::warning,
                           "Module parameter /samplecount clamped from 0 to 2 (module sweep" + handle(sweeper)));
}

TEST_F(ModuleTest, TextsSetIntegersByKeyword) {
  // The expected numbers are the choices behind the keywords: csv is 1, zview is 2 and sxm is 3.
  // Each round also writes the parameter's path in another way.
  const std::pair<const char*, int64_t> spellings[] = {
      {"save/fileformat", 1}, {"testModule/save/fileformat", 2}, {"/SAVE/FILEFORMAT", 3}};
  const char* const keywords[] = {"csv", "zview", "sxm"};
  // Each keyword differs from the one set before it, so a round whose set had no effect would
  // still read the previous number and fail.
  for (size_t i = 0; i < 3; ++i) {
    session_->setModuleString(module_, spellings[i].first, keywords[i]);
    EXPECT_EQ(session_->getModuleInt(module_, "save/fileformat"), spellings[i].second) << spellings[i].first;
  }
  session_->setModuleString(module_, "save/fileformat", "csv");
  EXPECT_EQ(session_->getModuleInt(module_, "save/fileformat"), 1);
  LogCapture log;
  // An unknown keyword is refused by the set itself, before anything is queued for the module
  // thread.
  EXPECT_EQ(thrownCode([&] { session_->setModuleString(module_, "save/fileformat", "bogus"); }), 0x4005);
  EXPECT_TRUE(log.contains(Severity::debug, "no matching keyword found"));
  // The refused text leaves the earlier choice, csv, in place.
  EXPECT_EQ(session_->getModuleInt(module_, "save/fileformat"), 1);
}

// Refusals reach the caller from the very call that made them. Setters quote the path as the
// caller wrote it, while the type errors of the gets name the full path with the module's name and
// the type found there.
TEST_F(ModuleTest, RefusedSettingsAndFailedGetsHaveTheirTexts) {
  const std::string illegalGet = "Illegal data type during processsing of get command. Module parameter ";
  const std::string formats =
      "Module parameter testModule/save/fileformat takes 0 (mat), 1 (csv), 2 (zview), 3 (sxm) or 4 (hdf5), not ";
  const std::complex<double> complex(1.0, 2.0);
  const double elements[] = {1.0, 2.0};
  // Each entry pairs a call with the exact text it must throw. The entry with element type 9 uses
  // the handle after the module's: the text names the element type, which shows that the type is
  // checked before the handle is looked up.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { session_->setModuleDouble(module_, "nope", 1.0); }, "Path nope not found."},
      {[&] { session_->setModuleInt(module_, "status", 1); }, "Path status is read-only."},
      {[&] { session_->setModuleString(module_, "start", "x"); }, "Path start is not a string parameter."},
      {[&] { session_->setModuleComplex(module_, "start", complex); }, "Path start is not a complex parameter."},
      {[&] { session_->setModuleVector(module_, "start", elements, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2); },
       "Path start is not a vector parameter."},
      {[&] { session_->setModuleVector(module_ + 1, "start", elements, static_cast<QVVectorElementType_enum>(9), 2); },
       "Unknown vector element type 9"},
      {[&] { session_->getModuleDouble(module_, "nope"); }, notFound("nope")},
      {[&] { session_->getModuleDouble(module_, "averaging/*"); }, notFound("averaging/*")},
      {[&] { session_->getModuleDouble(module_, "name"); },
       illegalGet + "testModule/name is of type String, not a number."},
      {[&] { session_->getModuleInt(module_, "samples"); },
       illegalGet + "testModule/samples is of type QVVectorData, not a number."},
      {[&] { session_->getModuleString(module_, "testModule/start"); },
       illegalGet + "testModule/start is of type Double, not a text."},
      {[&] {
         // The buffer would be large enough for two doubles, so the parameter's type is the only
         // reason left for the refusal.
         double buffer[2];
         uint32_t size = sizeof buffer, count = 0;
         QVVectorElementType_enum type{};
         session_->getModuleVector(module_, "count", buffer, size, type, count);
       },
       illegalGet + "testModule/count is of type Integer (64 bit), not a vector."},
      // A number that names no file format is refused, not clamped to one the caller did not ask for.
      {[&] { session_->setModuleInt(module_, "save/fileformat", 9); }, formats + "9."},
      {[&] { session_->setModuleInt(module_, "save/fileformat", -1); }, formats + "-1."},
      {[&] { session_->setModuleDouble(module_, "/SAVE/FILEFORMAT", 5.5); }, formats + "5.5."},
      // A number with a fraction names no format either, within the choices' range too.
      {[&] { session_->setModuleDouble(module_, "save/fileformat", 4.5); }, formats + "4.5."},
      {[&] { session_->setModuleDouble(module_, "save/fileformat", 3.9999); }, formats + "3.9999."},
      {[&] { session_->setModuleDouble(module_, "save/fileformat", -0.5); }, formats + "-0.5."},
  };
  for (const auto& [call, text] : cases) EXPECT_EQ(thrownText(call), text);
  // None of the refused numbers left a trace: 9 was not clamped to 4, and neither 4.5 nor 3.9999
  // was cut down to a whole number.
  EXPECT_EQ(session_->getModuleInt(module_, "save/fileformat"), 0);
  // A whole number that names a choice is taken as a double too.
  session_->setModuleDouble(module_, "save/fileformat", 4.0);
  EXPECT_EQ(session_->getModuleInt(module_, "save/fileformat"), 4);
}

// The element type of the caller's vector need not be the one the parameter stores: bytes go in
// and doubles come out.
TEST_F(ModuleTest, VectorParametersTakeAndGiveVectors) {
  const uint8_t bytes[] = {1, 2, 0xFF};
  session_->setModuleVector(module_, "samples", bytes, QV_VECTOR_ELEMENT_TYPE_UINT8, 3);
  double buffer[3] = {};
  // Room for two doubles of 8 bytes each, although the three elements need 24 bytes, so that the
  // first get has to fail.
  uint32_t size = 16;
  QVVectorElementType_enum type{};
  // Starts at a value that cannot be right, so that the 0 expected after the failed get must have
  // been written by the call.
  uint32_t count = 99;
  EXPECT_THROW(session_->getModuleVector(module_, "samples", buffer, size, type, count), ApiLengthException);
  // The failed call reports the size it needs, 3 times 8 bytes, in the same variable that carried
  // the room available. The second get can therefore pass it on unchanged, and the buffer really
  // has that size.
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(type, QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  session_->getModuleVector(module_, "samples", buffer, size, type, count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(size, 24u);
  // The byte 0xFF is taken as unsigned: it becomes 255 and not -1.
  EXPECT_EQ(buffer[2], 255.0);
}

TEST_F(ModuleTest, WildcardGetsListingAndDocumentation) {
  // A get with a wildcard gives a tree of all matches, while the get of a single number refuses
  // the same expression as not found.
  const CoreNodeTree averaging = session_->getModuleTree(module_, "averaging/*");
  ASSERT_EQ(averaging.size(), 2u);
  EXPECT_EQ(averaging.begin()->first, "/averaging/sample");
  EXPECT_EQ(session_->getModuleTree(module_, "*").size(), session_->listModuleNodes(module_, "testModule", 1).size());

  // Without a flag the module's bare name lists nothing; its parameters come only with the
  // recursive flag.
  EXPECT_TRUE(session_->listModuleNodes(module_, "testModule", 0).empty());
  const auto all = session_->listModuleNodes(module_, "testModule", QV_LIST_NODES_RECURSIVE);
  // The listed paths follow the form of the request: they begin with the module's name if the
  // caller wrote it, and with a slash otherwise, as the next two checks show.
  EXPECT_EQ(all.front(), "testModule/averaging/sample");
  EXPECT_EQ(session_->listModuleNodes(module_, "/start", 0), std::vector<std::string>{"/start"});
  EXPECT_EQ(session_->listModuleNodes(module_, "averaging/*", 0),
            (std::vector<std::string>{"/averaging/sample", "/averaging/tc"}));
  LogCapture log;
  // An expression that cannot be read is no error for the caller: the list is empty and the log
  // holds a warning.
  EXPECT_TRUE(session_->listModuleNodes(module_, "a.b*", 0).empty());
  EXPECT_TRUE(log.contains(Severity::warning, "Invalid path expression in listNodes(). Returning empty node list."));

  const std::string json = session_->listModuleNodesJSON(module_, "testModule/save/fileformat", 0);
  // The whole text is compared, including the indentation and the escaped slashes, because callers
  // receive it as it is. The keywords in the options are the ones accepted when the parameter is
  // set by text.
  EXPECT_EQ(json, "{\n"
                  "    \"testModule\\/save\\/fileformat\": {\n"
                  "        \"Node\": \"testModule\\/save\\/fileformat\",\n"
                  "        \"Description\": \"The format of the file for saving data.\",\n"
                  "        \"Properties\": \"Read, Write\",\n"
                  "        \"Unit\": \"None\",\n"
                  "        \"Type\": \"Integer (enumerated)\",\n"
                  "        \"Options\": {\n"
                  "            \"0\": \"\\\"mat\\\": MATLAB\",\n"
                  "            \"1\": \"\\\"csv\\\": CSV\",\n"
                  "            \"2\": \"\\\"zview\\\": ZView (Impedance data only)\",\n"
                  "            \"3\": \"\\\"sxm\\\": SXM (Image format)\",\n"
                  "            \"4\": \"\\\"hdf5\\\": HDF5\"\n"
                  "        }\n"
                  "    }\n"
                  "}\n");
  const std::string status = session_->listModuleNodesJSON(module_, "status", 0);
  EXPECT_NE(status.find("\"Properties\": \"Read\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"Type\": \"Integer (64 bit)\""), std::string::npos) << status;
  const std::string help = session_->moduleHelp(module_, "name");
  EXPECT_NE(help.find("Type: String"), std::string::npos) << help;
}

/// Takes the test module's hook away when a test that set it ends, before what it captured goes.
struct HookRemoval {
  // The hooks are static and would otherwise stay for the next test. Declared after the variables
  // that a hook captures, this object is destroyed before them, so no hook is left that refers to
  // a variable already gone.
  ~HookRemoval() {
    test::TestModuleImpl::sleepApplyHook = nullptr;
    test::TestModuleImpl::failureHandOverHook = nullptr;
  }
};

/// Sets "fail" on a test module so that its thread fails only once the set has returned (else the
/// set itself could be the first call to find the failed thread): the thread is held in the reaction
/// to an earlier setting until then. Kept until the test ends, when the thread has long left the hook.
class FailAfterTheSet {
 public:
  // The order matters: the hook is in place first, then the sleep setting brings the module thread
  // into it, then "fail" is queued, and only then is the thread let go.
  FailAfterTheSet(ApiSession& session, uint64_t module) {
    // The hook refers to this object, which must therefore stay where it is until the module
    // thread has left the loop.
    test::TestModuleImpl::sleepApplyHook = [this] {
      while (!queued_.load()) std::this_thread::yield();
    };
    // A sleep other than the one set before: a setting that changes nothing runs no reaction, and the
    // failure could then reach the sets below.
    const double sleep = session.getModuleDouble(module, "sleep") == 0.001 ? 0.002 : 0.001;
    // From here the module thread is caught in the hook as soon as it applies the setting, and the
    // sets below only add to its queue.
    session.setModuleDouble(module, "sleep", sleep);
    // From 0, so that "fail" changes even when an earlier failure left it at 1.
    session.setModuleInt(module, "fail", 0);
    session.setModuleInt(module, "fail", 1);
    // Lets the module thread go on to the queued "fail"; both sets have returned by now, so
    // neither can be the call that meets the failure.
    queued_.store(true);
  }
  ~FailAfterTheSet() { test::TestModuleImpl::sleepApplyHook = nullptr; }

 private:
  // Written by the thread of the test and polled by the module thread, hence atomic.
  std::atomic<bool> queued_{false};
};

TEST_F(ModuleTest, AReadWaitsOnlyUntilTheSettingsItFoundPendingAreApplied) {
  // The module thread holds in the setting's reaction until the reading thread waits for the setting,
  // so the read finds it pending; the step after it then sleeps far beyond a request's time-out.
  std::atomic<pid_t> reader{0};
  // Declared after reader, which the hook captures, so that the hook is removed before reader
  // goes.
  const HookRemoval removal;
  // An id of 0 means that the reading thread has not started yet. Once it has, the hook holds the
  // module thread until that thread is seen waiting on a lock, which is the sign that the read
  // found the setting still pending.
  test::TestModuleImpl::sleepApplyHook = [&] {
    while (reader.load() == 0 || !test::waitsOnLock(std::to_string(reader.load()))) std::this_thread::yield();
  };
  // The reaction to this setting is what enters the hook; the 60 s it sets then hold up the
  // module's next step.
  session_->setModuleDouble(module_, "sleep", 60.0);
  std::string failure;
  // A value that was never set, so that a get which gave nothing cannot pass for one that did.
  double seen = -1.0;
  std::thread reading([&] {
    // Stored before the call, because the hook waits for this id: a read that began without it
    // would wait for a module thread that waits for the reader.
    reader.store(::gettid());
    failure = thrownText([&] { seen = session_->getModuleDouble(module_, "sleep"); });
  });
  reading.join();
  EXPECT_EQ(failure, "<nothing thrown>");
  EXPECT_EQ(seen, 60.0);
}

TEST_F(ModuleTest, SubscriptionsReachTheServerOnTheModulesOwnConnection) {
  // The API session connected before its module did and is taken as the first in the server's
  // list. Its id is what the subscription must not carry.
  const int64_t apiSession = control({{"cmd", "sessions"}})["sessions"].as_array()[0].as_object().at("id").as_int64();
  control({{"cmd", "clear_requests"}});
  session_->subscribeModule(module_, "/DEV1234/demods/0/sample");
  const auto subscribes = control({{"cmd", "requests"}, {"name", "subscribe"}})["requests"].as_array();
  ASSERT_EQ(subscribes.size(), 1u);
  EXPECT_NE(subscribes[0].as_object().at("session").as_int64(), apiSession);
  // The server is asked for the path in lower case, although the caller wrote the device in
  // capitals.
  EXPECT_EQ(subscribes[0].as_object().at("path").as_string(), "/dev1234/demods/0/sample");
  EXPECT_EQ(session_->getModuleString(module_, "subscribed"), "/dev1234/demods/0/sample");

  // A subscription the module rejects is raised with its reason, and the node nobody consumes is not
  // streamed for nothing.
  LogCapture log;
  // The part after the dot names a signal within the node, and it is the module that refuses it,
  // not the server.
  EXPECT_EQ(thrownText([&] { session_->subscribeModule(module_, "/dev1234/demods/1/sample.reject"); }),
            "Subscription to /dev1234/demods/1/sample.reject rejected by the testModule module: The test module "
            "takes no signal named 'reject'.");
  EXPECT_TRUE(
      log.contains(Severity::warning, "Subscription to /dev1234/demods/1/sample.reject rejected by the module."));
  const auto withdrawn = control({{"cmd", "requests"}, {"name", "unsubscribe"}})["requests"].as_array();
  // By the time the refusal reaches the caller, the node has been given back to the server, under
  // its own path without the signal. The subscription made earlier is not touched.
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].as_object().at("path").as_string(), "/dev1234/demods/1/sample");
  EXPECT_EQ(session_->getModuleString(module_, "subscribed"), "/dev1234/demods/0/sample");

  control({{"cmd", "clear_requests"}});
  session_->unsubscribeModule(module_, "/dev1234/demods/0/sample");
  EXPECT_EQ(control({{"cmd", "requests"}, {"name", "unsubscribe"}})["requests"].as_array().size(), 1u);
  EXPECT_EQ(session_->getModuleString(module_, "subscribed"), "unsubscribed /dev1234/demods/0/sample");
  EXPECT_THROW(session_->subscribeModule(module_, "/dev1234/nothing/here"), QVException);
}

TEST_F(ModuleTest, TheModulesOwnSubscriptionEndsOnTheServerWithItsLastConsumer) {
  const std::string node = "/dev1234/demods/0/sample";
  // Counts the requests of one name that the server has recorded since the last clear.
  const auto served = [&](const char* request) {
    return control({{"cmd", "requests"}, {"name", request}})["requests"].as_array().size();
  };
  control({{"cmd", "clear_requests"}});
  session_->setModuleString(module_, "monitor", node);
  // The value is not needed: the get waits until the setting has been applied and the module has
  // begun to follow the node.
  session_->getModuleString(module_, "monitor");
  ASSERT_TRUE(eventually([&] { return served("subscribe") == 1; }));
  // The caller's consumer goes, the module's stays: the node is still wanted.
  session_->subscribeModule(module_, node);
  session_->unsubscribeModule(module_, node);
  // The node had two consumers, the module and the caller, and one remains. No polling is needed,
  // as the caller's unsubscribe has already returned.
  EXPECT_EQ(served("unsubscribe"), 0u);
  session_->setModuleString(module_, "monitor", "");
  session_->getModuleString(module_, "monitor");
  // Now the module's own consumer is gone as well, and only this one ends the subscription on the
  // server.
  EXPECT_TRUE(eventually([&] { return served("unsubscribe") == 1; }));
}

TEST_F(ModuleTest, ANewSubscriptionResetsARunningMeasurement) {
  session_->setModuleInt(module_, "samplecount", 1'000'000);
  session_->executeModule(module_);
  // At least 300 of the million samples have to be in before the reset. The measurement goes on
  // after it, and the few samples it can gather before the next look must not reach the old
  // progress.
  ASSERT_TRUE(eventually([&] { return session_->moduleProgress(module_) >= 300e-6; }));
  const double before = session_->moduleProgress(module_);
  session_->subscribeModule(module_, "/dev1234/demods/0/sample");
  EXPECT_LT(session_->moduleProgress(module_), before);
}

// A path that names a parameter of the module, not a node of a device, controls whether reads
// report that parameter.
TEST_F(ModuleTest, SubscribingAParameterPathSwitchesItsReportingInReads) {
  CoreNodeTree first;
  session_->readModuleInto(module_, first);
  EXPECT_EQ(first.count("/start"), 1u);
  session_->unsubscribeModule(module_, "start");
  // Changes the value, so that the second read would report it if its reporting were still on.
  session_->setModuleDouble(module_, "start", 7.0);
  CoreNodeTree second;
  session_->readModuleInto(module_, second);
  EXPECT_EQ(second.count("/start"), 0u);
  // Nothing is set after this, so the third read shows the parameter because its reporting is
  // back.
  session_->subscribeModule(module_, "start");
  CoreNodeTree third;
  session_->readModuleInto(module_, third);
  EXPECT_EQ(third.count("/start"), 1u);
}

// The first read reports every parameter, since none has been reported yet; later ones leave out
// what has stayed the same, here the rate.
TEST_F(ModuleTest, ReadsDeliverTheResultsAndOnlyTheParametersThatChanged) {
  session_->setModuleInt(module_, "samplecount", 5);
  session_->executeModule(module_);
  ASSERT_TRUE(eventually([&] { return session_->moduleFinished(module_); }));
  CoreNodeTree first;
  session_->readModuleInto(module_, first);
  ASSERT_EQ(first.count(test::TestModuleImpl::kDataPath), 1u);
  const auto& data = static_cast<const qvData<CoreDouble>&>(*first[test::TestModuleImpl::kDataPath]);
  // The test module numbers its samples from 0, so the fifth and last one has the value 4.
  ASSERT_EQ(data.lastDataChunk().samples.size(), 5u);
  EXPECT_EQ(data.lastDataChunk().samples[4].value, 4.0);
  EXPECT_EQ(first.count("/start"), 1u);
  EXPECT_EQ(static_cast<const qvData<CoreDouble>&>(*first["/start"]).lastValue().timestamp, 1u);

  session_->setModuleDouble(module_, "start", 42.0);
  CoreNodeTree second;
  session_->readModuleInto(module_, second);
  EXPECT_EQ(second.count("/start"), 1u);
  EXPECT_EQ(second.count("/rate"), 0u);
  EXPECT_EQ(static_cast<const qvData<CoreDouble>&>(*second["/start"]).lastValue().value, 42.0);
  EXPECT_EQ(second.count("/startcallbacks"), 1u);  // the change callback published its count
}

TEST_F(ModuleTest, AReadThatTimedOutTakesItsRequestBack) {
  // Makes the module keep its results back, so that the read below must run into its time-out of
  // 0.2 s.
  session_->setModuleInt(module_, "holdresults", 1);
  session_->setModuleDouble(module_, "readtimeout", 0.2);
  session_->setModuleInt(module_, "samplecount", 3);
  session_->executeModule(module_);
  ASSERT_TRUE(eventually([&] { return session_->moduleFinished(module_); }));
  CoreNodeTree tree;
  EXPECT_EQ(thrownText([&] { session_->readModuleInto(module_, tree); }), "Timeout during read in testModule module.");
  // A read that fails leaves the caller's tree as it was, with no part of the results in it.
  EXPECT_TRUE(tree.empty());
  session_->setModuleInt(module_, "holdresults", 0);
  // With the hold gone, a request that the timed-out read had left behind would be served within
  // these ten steps, and the results would go to nobody.
  test::letStepsPass(*session_, module_, "holdresults", 10);
  // Still 0: no step took the results out of the module.
  EXPECT_EQ(session_->getModuleInt(module_, "deliveries"), 0);
  // Back to a generous limit, so that the next read can fail only if the results are lost.
  session_->setModuleDouble(module_, "readtimeout", 8.0);
  CoreNodeTree later;
  session_->readModuleInto(module_, later);
  EXPECT_EQ(session_->getModuleInt(module_, "deliveries"), 1);
  const auto& data = static_cast<const qvData<CoreDouble>&>(*later[test::TestModuleImpl::kDataPath]);
  EXPECT_EQ(data.lastDataChunk().samples.size(), 3u);  // the results stayed in the module
}

TEST_F(ModuleTest, TheReadCursorWalksTheSnapshotInPathOrder) {
  std::string path;
  QVValueType_enum type{};
  uint64_t chunks = 0;
  // Before the first read there is no snapshot to walk. The code is the same as the one met after
  // the last node.
  EXPECT_EQ(thrownCode([&] { session_->selectNextModuleNode(module_, path, type, chunks); }), 0x4003);
  session_->readModule(module_, "averaging/*");
  session_->selectNextModuleNode(module_, path, type, chunks);
  EXPECT_EQ(path, "/averaging/sample");
  EXPECT_EQ(type, QV_VALUE_TYPE_DOUBLE_DATA);
  EXPECT_EQ(chunks, 1u);
  // Asking for the current node does not move the cursor: the next selection gives the second
  // node, not a third.
  EXPECT_EQ(session_->getModuleCurrentNode(module_).first, "/averaging/sample");
  session_->selectNextModuleNode(module_, path, type, chunks);
  EXPECT_EQ(path, "/averaging/tc");
  EXPECT_EQ(thrownCode([&] { session_->selectNextModuleNode(module_, path, type, chunks); }), 0x4003);
  // Once the cursor has passed the last node there is no current one either.
  EXPECT_EQ(thrownCode([&] { session_->getModuleCurrentNode(module_); }), 0x4003);

  session_->readModule(module_, "");
  std::vector<std::string> walked;
  try {
    // The walk has no other end than the exception for a node not found, which is caught below.
    for (;;) {
      session_->selectNextModuleNode(module_, path, type, chunks);
      walked.push_back(path);
    }
  } catch (const ApiNotFoundException&) {
  }
  ASSERT_FALSE(walked.empty());
  // Callers that walk the snapshot may rely on the order of the paths, not on the order in which
  // the module delivered them.
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  EXPECT_NE(std::find(walked.begin(), walked.end(), "/name"), walked.end());
}

TEST_F(ModuleTest, EveryReadStartsFromAnEmptySnapshot) {
  // Collects the paths from the cursor to the end and so uses the snapshot up: a second walk needs
  // another read first.
  const auto walk = [&] {
    std::vector<std::string> walked;
    std::string path;
    QVValueType_enum type{};
    uint64_t chunks = 0;
    try {
      for (;;) {
        session_->selectNextModuleNode(module_, path, type, chunks);
        walked.push_back(path);
      }
    } catch (const ApiNotFoundException&) {
    }
    return walked;
  };
  session_->readModule(module_, "");
  ASSERT_GT(walk().size(), 2u);  // every parameter is new
  session_->readModule(module_, "");
  // Only what the second read brought: the results and the delivery count that changed with them.
  EXPECT_EQ(walk(), (std::vector<std::string>{"/deliveries", test::TestModuleImpl::kDataPath}));
}

TEST_F(ModuleTest, AFailedModuleThreadIsReportedOnceByTheNextLookup) {
  // Lives until the end of the test, as the module thread may still be in the hook that refers to
  // it.
  const FailAfterTheSet failing(*session_, module_);
  // The failure comes at an unknown moment after the set, so the progress is asked for until it
  // throws. Only the module's own text ends the wait.
  ASSERT_TRUE(eventually([&] {
    try {
      session_->moduleProgress(module_);
      return false;
    } catch (const QVException& e) {
      return std::string(e.what()) == "Test module failure.";
    }
  }));
  // The failure was handed over with the first exception and is not raised again.
  EXPECT_NO_THROW(session_->moduleProgress(module_));
  // The thread stopped after its failure: no measurement runs, and a subscription, like a setting, waits
  // for the next execute, which mends it.
  EXPECT_NO_THROW(session_->subscribeModule(module_, "/dev1234/demods/0/sample"));
  EXPECT_NO_THROW(session_->finishModule(module_));
  EXPECT_TRUE(session_->moduleFinished(module_));
}

/// The samples of the test module's results that a read delivers.
size_t samplesRead(ApiSession& session, uint64_t module) {
  CoreNodeTree tree;
  session.readModuleInto(module, tree);
  // A read without results counts as 0 samples instead of reaching for a node the tree does not
  // have.
  if (tree.count(test::TestModuleImpl::kDataPath) == 0) return 0;
  return static_cast<const qvData<CoreDouble>&>(*tree[test::TestModuleImpl::kDataPath]).lastDataChunk().samples.size();
}

TEST_F(ModuleTest, ExecuteRunsAModuleWhoseThreadFailedOnAThreadOfItsOwn) {
  // Long enough for the measurement to be running still when the thread fails.
  session_->setModuleInt(module_, "samplecount", 1'000'000);
  session_->executeModule(module_);
  {
    // The inner scope takes the hook away before the module is set up and run again.
    const FailAfterTheSet failing(*session_, module_);
    ASSERT_TRUE(
        eventually([&] { return thrownText([&] { session_->moduleProgress(module_); }) != "<nothing thrown>"; }));
  }
  // The million samples were never reached: a module whose thread has failed counts as finished.
  EXPECT_TRUE(session_->moduleFinished(module_));
  session_->setModuleInt(module_, "samplecount", 5);
  session_->executeModule(module_);
  ASSERT_TRUE(eventually([&] { return session_->moduleFinished(module_); }));
  // Exactly the five of the new measurement, with none from the one that the failure cut short.
  EXPECT_EQ(samplesRead(*session_, module_), 5u);
  EXPECT_NO_THROW(session_->subscribeModule(module_, "/dev1234/demods/0/sample"));
  // It fails and runs again as often as it must.
  session_->setModuleInt(module_, "fail", 0);
  {
    const FailAfterTheSet failing(*session_, module_);
    ASSERT_TRUE(
        eventually([&] { return thrownText([&] { session_->moduleProgress(module_); }) != "<nothing thrown>"; }));
  }
  session_->executeModule(module_);
  ASSERT_TRUE(eventually([&] { return session_->moduleFinished(module_); }));
  EXPECT_EQ(samplesRead(*session_, module_), 5u);
}

TEST_F(ModuleTest, AReadOfAModuleWhoseThreadIsHandingItsFailureOverNamesTheFailure) {
  // The failed thread holds its failure back until the reader waits: a read that found the module
  // stopped must not give what the failure cut short (results, a setting not yet applied) as if the
  // measurement had ended.
  const HookRemoval removal;
  // The two ways in which a caller could be given something stale: the results of a measurement,
  // and the value of a setting.
  const struct {
    const char* read;
    std::function<void()> call;
  } reads[] = {
      {"results",
       [&] {
         CoreNodeTree tree;
         session_->readModuleInto(module_, tree);
       }},
      {"setting", [&] { session_->getModuleInt(module_, "samplecount"); }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.read);
    std::atomic<pid_t> reader{0};
    std::atomic<bool> readDone{false};
    // Holds the failing thread until the reader waits on a lock. The second flag is the way out
    // for a read that returns without ever waiting: without it the loop would not end, and the
    // test would hang instead of failing.
    test::TestModuleImpl::failureHandOverHook = [&] {
      while (!readDone.load() && (reader.load() == 0 || !test::waitsOnLock(std::to_string(reader.load()))))
        std::this_thread::yield();
    };
    session_->setModuleInt(module_, "samplecount", 1'000'000);
    session_->executeModule(module_);
    {
      const FailAfterTheSet failing(*session_, module_);
      // The module already counts as finished while its failure is still held back, and this
      // question does not raise it. That is the state in which the read must begin.
      ASSERT_TRUE(eventually([&] { return session_->moduleFinished(module_); }));
    }
    // A setting the failed thread never applies.
    session_->setModuleInt(module_, "samplecount", 500'000);
    std::string failure;
    std::thread reading([&] {
      // Published before the read, as the hook can recognise a waiting reader only by its id.
      reader.store(::gettid());
      failure = thrownText(read.call);
      readDone.store(true);
    });
    reading.join();
    // The hook captures the two flags of this round, so it has to go before they do.
    test::TestModuleImpl::failureHandOverHook = nullptr;
    EXPECT_EQ(failure, "Test module failure.");
    // Named once.
    EXPECT_NO_THROW(session_->moduleProgress(module_));
  }
}

TEST_F(ModuleTest, AModuleWhoseStopACallerAskedForStaysStopped) {
  // Declared before the module that is given a reference to it, so that it also outlives the
  // module.
  exception::ExceptionCarrier carrier(16);
  // Made directly and not through a session, because the test calls the module's own stop and
  // restart.
  test::TestModule module(ModuleContext{.carrier = carrier,
                                        .host = "127.0.0.1",
                                        .port = port_,
                                        .apiLevel = QV_API_VERSION_6,
                                        .directory = "",
                                        .saveBase = ""});
  module.requestStop();
  EXPECT_TRUE(module.isStopped());
  // A restart revives a thread that has failed, but not one that was asked to stop. The execute
  // below is refused for the same reason, where it would mend a failed module.
  module.restart();
  EXPECT_TRUE(module.isStopped());
  EXPECT_EQ(thrownText([&] { module.execute(); }), "Cannot execute: the thread of the testModule module has stopped.");
}

TEST_F(ModuleTest, AConnectionLostInARequestIsNamedOnceAndExecuteConnectsTheModuleAnew) {
  // Made before the fault is set up, so that the module has a subscription to carry over to its
  // next connection.
  session_->subscribeModule(module_, "/dev1234/demods/0/sample");
  // The server closes the connection when it receives a request for this second node; the first
  // one is not affected.
  control({{"cmd", "fault"}, {"on", "request"}, {"path", "/dev1234/demods/1/sample"}, {"action", "close"}});
  EXPECT_EQ(thrownText([&] { session_->subscribeModule(module_, "/dev1234/demods/1/sample"); }),
            "Connection lost. The data server closed the connection of the testModule module.");
  // The caller of the request has been told; the thread has ended without a word more.
  EXPECT_NO_THROW(session_->moduleProgress(module_));
  EXPECT_TRUE(session_->moduleFinished(module_));
  session_->setModuleInt(module_, "samplecount", 3);
  // Execute gives the module a new thread and a new connection, and the measurement then ends with
  // its three samples as usual.
  session_->executeModule(module_);
  ASSERT_TRUE(eventually([&] { return session_->moduleFinished(module_); }));
  EXPECT_EQ(samplesRead(*session_, module_), 3u);
  // The new connection carries the module's subscription.
  const auto subscribes = control({{"cmd", "requests"}, {"name", "subscribe"}})["requests"].as_array();
  // The server's sessions in which the first node was subscribed: one from the caller's request,
  // and one from the module when it connected anew.
  std::vector<int64_t> sessions;
  for (const auto& entry : subscribes)
    if (entry.at("path").as_string() == "/dev1234/demods/0/sample") sessions.push_back(entry.at("session").as_int64());
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_NE(sessions[0], sessions[1]);
  // The request that met the close succeeds on the new connection.
  session_->subscribeModule(module_, "/dev1234/demods/1/sample");
}

TEST_F(ModuleTest, ASetterRethrowsItsModulesWaitingFailureAfterSettingAndNeverAnotherModulesFailure) {
  const uint64_t other = makeModuleByName(*session_, "testModule");
  const FailAfterTheSet failing(*session_, other);
  std::string failure;
  ASSERT_TRUE(eventually([&] {
    // Every attempt also sets the value, including the one that throws: the failure is raised
    // after the setting has been queued, not in place of it.
    failure = thrownText([&] { session_->setModuleDouble(other, "start", 77.0); });
    return failure != "<nothing thrown>";
  }));
  EXPECT_EQ(failure, "Test module failure.");
  // Two modules of one kind in one session keep their failures apart, so the setter of the first
  // has nothing to raise.
  EXPECT_NO_THROW(session_->setModuleDouble(module_, "start", 78.0));
  EXPECT_EQ(session_->getModuleDouble(module_, "start"), 78.0);
  // The value was set all the same: the restarted thread applies it.
  session_->executeModule(other);
  // No further set was made after the failure, so the 77 can only come from the queue that the
  // restarted thread found.
  EXPECT_EQ(session_->getModuleDouble(other, "start"), 77.0);
}

TEST_F(ModuleTest, AFailingSettingIsReportedOnceAndTheOthersStillApply) {
  // The module thread is held while both settings are queued, so that one pass applies them together;
  // applied one by one, the failure would come with the set of the second.
  std::atomic<bool> queued{false};
  const HookRemoval removal;
  // Catches the module thread in its reaction to the sleep setting, while the refused value and
  // the one after it are queued behind it.
  test::TestModuleImpl::sleepApplyHook = [&] {
    while (!queued.load()) std::this_thread::yield();
  };
  session_->setModuleDouble(module_, "sleep", 0.001);
  session_->setModuleInt(module_, "reject", -1);
  session_->setModuleDouble(module_, "start", 5.0);
  queued.store(true);
  // The get asks for "start" but raises the failure of "reject", because it waited for the pass
  // that applied both.
  EXPECT_EQ(thrownText([&] { session_->getModuleDouble(module_, "start"); }), "Test module refuses negative values.");
  test::TestModuleImpl::sleepApplyHook = nullptr;
  // The failure has been told, so this get gives the value, which was applied although it stood
  // behind the refused one.
  EXPECT_EQ(session_->getModuleDouble(module_, "start"), 5.0);

  // Applied by a step with no flush waiting for it: the next call of any kind reports it.
  session_->setModuleInt(module_, "reject", -2);
  std::string failure;
  // The module applies the refused value at a moment of its own, so an unrelated setting is
  // repeated until one of the sets brings the failure back.
  ASSERT_TRUE(eventually([&] {
    failure = thrownText([&] { session_->setModuleInt(module_, "count", 1); });
    return failure != "<nothing thrown>";
  }));
  EXPECT_EQ(failure, "Test module refuses negative values.");
  EXPECT_NO_THROW(session_->setModuleInt(module_, "count", 1));
}

TEST_F(ModuleTest, TwoThreadsCallingOneModuleAreServedOneAfterTheOther) {
  session_->setModuleDouble(module_, "start", 12.0);
  // Asks from a second thread while the test's own thread makes the same call; each must get its
  // own answer, and neither may fail because the other is being served.
  auto other = std::async(std::launch::async, [&] { return session_->getModuleDouble(module_, "start"); });
  EXPECT_EQ(session_->getModuleDouble(module_, "start"), 12.0);
  EXPECT_EQ(other.get(), 12.0);
}

TEST_F(ModuleTest, ShutdownEndsEveryModuleThreadEvenABlockedOne) {
  makeModuleByName(*session_, "testModule");
  const uint64_t blocked = makeModuleByName(*session_, "testModule");
  session_->setModuleDouble(blocked, "sleep", 60.0);
  // Waits until the setting has been applied, so that the module thread goes on into its long
  // sleep before the session is closed.
  session_->getModuleDouble(blocked, "sleep");
  const size_t withModules = test::threadCount();
  const auto started = std::chrono::steady_clock::now();
  // Ends the session with its three modules; the sleeping one has to be woken, not waited for.
  session_.reset();
  // Far below the 60 s the blocked module sleeps, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // At least one thread for each of the three modules must be gone. The 3 is added on the left
  // because a subtraction of unsigned counts could wrap round.
  EXPECT_TRUE(eventually([&] { return test::threadCount() + 3 <= withModules; }));
  EXPECT_TRUE(eventually([&] {
    // One disconnect for the session's own connection and one for each of the three modules.
    return control({{"cmd", "requests"}, {"kind", "disconnect"}})["requests"].as_array().size() >= 4;
  }));
}

TEST_F(ModuleTest, DisconnectStopsTheModulesAndForgetsTheirHandles) {
  // The session object stays alive, so the handle is still looked up and is refused like one that
  // was cleared.
  session_->disconnect();
  EXPECT_EQ(thrownText([&] { session_->moduleFinished(module_); }), "No module found for the handle specified.");
}

}  // namespace
}  // namespace vexal
