// What becomes of a caller's request to the module's thread that times out, told by the call itself: one the
// thread had not taken is withdrawn and never carried out; one it had taken is under way and may complete;
// a later request never undoes it, and its late failure, raised by a later call, is named as its own. Every
// kind of request, on a thread busy in its step and on a module connection the data server stalls, then
// every kind again once the thread goes on. The test module's request bound is short while its thread
// cannot answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "foundation/Exceptions.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "support/Eventually.h"
#include "support/ThrownText.h"

// A namespace of its own: the test files of this folder are compiled as one unit.
namespace vexal::request_fates_test {

using test::TestModuleImpl;
using testing::eventually;

constexpr const char* kSample0 = "/dev1234/demods/0/sample";
constexpr const char* kSample1 = "/dev1234/demods/1/sample";
constexpr const char* kStalled =
    " Its thread waits for the data server's answer on the module's own connection, which has stalled.";

std::string thrownText(const std::function<void()>& action) { return test::thrownText<std::exception>(action); }

std::string withdrawn(const std::string& request, const char* why = "") {
  return "Timeout during " + request + " in testModule module." + why + " It was withdrawn and has no effect.";
}

std::string getWithdrawn(const char* why = "") {
  return std::string("Timeout during get in testModule module.") + why +
         " The settings made before it are applied once the thread gets to them.";
}

class RequestFatesTest : public test::ModuleSessionFixture {
 protected:
  /// The request bound of the test module; waits until its thread applied it.
  void bound(double seconds) {
    session_->setModuleDouble(module_, "requestbound", seconds);
    // A short bound may run out before a loaded machine applies the next one: the setting stays queued.
    ASSERT_TRUE(eventually([&] {
      try {
        return session_->getModuleDouble(module_, "requestbound") == seconds;
      } catch (const QVException&) {
        return false;
      }
    }));
  }

  /// Holds the test module's thread in a sleep of its step until `cutSleep`.
  void sleepInStep() {
    // From 0: a setting that changes nothing runs no reaction.
    session_->setModuleDouble(module_, "sleep", 0.0);
    session_->setModuleDouble(module_, "sleep", 60.0);
    ASSERT_TRUE(eventually([&] { return session_->getModuleInt(module_, "sleeping") == 1; }));
  }
  static void cutSleep() { ++TestModuleImpl::sleepsCut; }

  /// The requests of the module's own session that the data server received for `path`.
  size_t received(const char* request, const std::string& path) {
    size_t count = 0;
    const boost::json::object answer = control({{"cmd", "requests"}, {"name", request}});
    for (const auto& entry : answer.at("requests").as_array())
      if (entry.as_object().at("path").as_string() == path) ++count;
    return count;
  }

  int64_t moduleSession() {
    int64_t newest = 0;
    const boost::json::object answer = control({{"cmd", "sessions"}});
    for (const auto& entry : answer.at("sessions").as_array())
      newest = std::max(newest, entry.as_object().at("id").as_int64());
    return newest;
  }

  void read() {
    CoreNodeTree tree;
    session_->readModuleInto(module_, tree);
  }
};

// Nothing the thread had not taken when its caller stopped waiting happens afterwards: not an execute of a
// finished module, a finish of a running one, a subscription or an unsubscription.
TEST_F(RequestFatesTest, RequestsPostedWhileTheThreadIsBusyAreWithdrawnAndNeverCarriedOut) {
  session_->subscribeModule(module_, kSample0);
  bound(0.2);
  sleepInStep();
  EXPECT_EQ(thrownText([&] { read(); }), "Timeout during read in testModule module.");
  EXPECT_EQ(thrownText([&] { session_->executeModule(module_); }), withdrawn("execute"));
  EXPECT_EQ(thrownText([&] { session_->subscribeModule(module_, kSample1); }), withdrawn("subscribe"));
  EXPECT_EQ(thrownText([&] { session_->unsubscribeModule(module_, kSample0); }), withdrawn("unsubscribe"));
  session_->setModuleDouble(module_, "start", 3.0);
  EXPECT_EQ(thrownText([&] { session_->getModuleDouble(module_, "start"); }), getWithdrawn());
  cutSleep();
  bound(30.0);
  // The setting, which its own call queued, is applied; none of the requests is.
  EXPECT_EQ(session_->getModuleDouble(module_, "start"), 3.0);
  EXPECT_TRUE(session_->moduleFinished(module_));
  EXPECT_EQ(session_->getModuleString(module_, "subscribed"), kSample0);
  EXPECT_EQ(received("subscribe", kSample1), 0u);
  EXPECT_EQ(received("unsubscribe", kSample0), 0u);

  // A running measurement that a withdrawn finish did not end.
  session_->setModuleInt(module_, "samplecount", 1'000'000);
  session_->executeModule(module_);
  bound(0.2);
  sleepInStep();
  EXPECT_EQ(thrownText([&] { session_->finishModule(module_); }), withdrawn("finish"));
  cutSleep();
  bound(30.0);
  const double progress = session_->moduleProgress(module_);
  EXPECT_TRUE(eventually([&] { return session_->moduleProgress(module_) > progress; }));
  EXPECT_FALSE(session_->moduleFinished(module_));
  // Every kind of request is served again.
  session_->unsubscribeModule(module_, kSample0);
  EXPECT_EQ(received("unsubscribe", kSample0), 1u);
  session_->subscribeModule(module_, kSample1);
  EXPECT_EQ(received("subscribe", kSample1), 1u);
  EXPECT_NO_THROW(read());
  session_->finishModule(module_);
  EXPECT_TRUE(session_->moduleFinished(module_));
  session_->executeModule(module_);
  EXPECT_FALSE(session_->moduleFinished(module_));
}

// A subscription that the thread took and waits on the stalled connection to complete is under way: the
// requests after it are withdrawn while the thread is busy with it, and once the connection goes on it
// completes, and is not undone by the unsubscription posted after it.
TEST_F(RequestFatesTest, ARequestTakenWhenItsCallerStopsWaitingIsUnderWayAndNoLaterOneUndoesIt) {
  bound(0.2);
  const int64_t own = moduleSession();
  control({{"cmd", "inject"}, {"action", "stall"}, {"session", own}, {"ms", 600000}});
  const std::string underWay = std::string("Timeout during subscribe in testModule module.") + kStalled +
                               " The subscribe is under way and may still complete.";
  // A thread that a loaded machine keeps from taking it in time leaves it withdrawn: asked again.
  std::string first;
  ASSERT_TRUE(eventually([&] {
    first = thrownText([&] { session_->subscribeModule(module_, kSample1); });
    return first != withdrawn("subscribe");
  })) << first;
  EXPECT_EQ(first, underWay);
  EXPECT_EQ(thrownText([&] { session_->unsubscribeModule(module_, kSample1); }), withdrawn("unsubscribe", kStalled));
  EXPECT_EQ(thrownText([&] { session_->executeModule(module_); }), withdrawn("execute", kStalled));
  session_->setModuleDouble(module_, "start", 4.0);
  EXPECT_EQ(thrownText([&] { session_->getModuleDouble(module_, "start"); }), getWithdrawn(kStalled));
  // Its wait for the setting before it times out first.
  EXPECT_EQ(thrownText([&] { read(); }), std::string("Timeout during read in testModule module.") + kStalled);
  control({{"cmd", "inject"}, {"action", "resume"}, {"session", own}});
  bound(30.0);
  EXPECT_EQ(session_->getModuleString(module_, "subscribed"), kSample1);
  EXPECT_EQ(session_->getModuleDouble(module_, "start"), 4.0);
  EXPECT_TRUE(session_->moduleFinished(module_));
  EXPECT_EQ(received("unsubscribe", kSample1), 0u);
  // Every kind of request is served again.
  EXPECT_NO_THROW(read());
  session_->executeModule(module_);
  EXPECT_FALSE(session_->moduleFinished(module_));
  session_->finishModule(module_);
  session_->unsubscribeModule(module_, kSample1);
  EXPECT_EQ(received("unsubscribe", kSample1), 1u);
}

// The failure of a request under way comes after its caller was told of the time-out: the next call raises
// it, saying whose it is.
TEST_F(RequestFatesTest, TheLateFailureOfARequestUnderWayIsRaisedByTheNextCallAsThatRequests) {
  bound(0.2);
  const int64_t own = moduleSession();
  control({{"cmd", "inject"}, {"action", "stall"}, {"session", own}, {"ms", 600000}});
  const std::string rejected = std::string(kSample1) + ".reject";
  std::string first;
  ASSERT_TRUE(eventually([&] {
    first = thrownText([&] { session_->subscribeModule(module_, rejected); });
    return first != withdrawn("subscribe");
  })) << first;
  EXPECT_NE(first.find("The subscribe is under way and may still complete."), std::string::npos) << first;
  control({{"cmd", "inject"}, {"action", "resume"}, {"session", own}});
  std::string raised;
  ASSERT_TRUE(eventually([&] {
    raised = thrownText([&] { session_->getModuleDouble(module_, "start"); });
    return raised != "<nothing thrown>";
  }));
  EXPECT_EQ(raised, "Subscription to " + rejected +
                        " rejected by the testModule module: The test module takes no signal named 'reject'. This is "
                        "the failure of an earlier subscribe in the testModule module, whose call had timed out while "
                        "it was under way.");
  EXPECT_NO_THROW(session_->getModuleDouble(module_, "start"));
}

}  // namespace vexal::request_fates_test
