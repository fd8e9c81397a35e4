// Finished modules with nothing subscribed: nothing can arrive for them, so their threads wait only for
// a caller. A reader's request wakes the module thread once; a step that waited on the data server's
// socket as well would cost another wake-up for nothing, each time the module looks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "connection/ClientConnection.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/tree/CoreNodeTree.h"
#include "session/ApiSession.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/ThreadWaits.h"

namespace vexal {
namespace {

class IdleModuleWaitsTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_idlewaits_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    start({"--devices", "dev1234"});
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
  }
  void TearDown() override {
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  std::unique_ptr<ApiSession> session_;

 private:
  std::unique_ptr<test::ScopedEnv> home_;
};

TEST_F(IdleModuleWaitsTest, AFinishedModuleWithNothingSubscribedWaitsOnlyForItsReaders) {
  // Kinds whose finished step drains the data server's events and whose read is served by the
  // module thread.
  constexpr const char* kKinds[] = {"dataAcquisitionModule", "trigger", "scopeModule", "quantumAnalyzerModule"};
  constexpr uint64_t kReads = 40;
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    const test::NewThreadWaits waits;
    const uint64_t module = makeModuleByName(*session_, kind);
    CoreNodeTree tree;
    // The first read also waits for the module thread's start.
    session_->readModuleInto(module, tree);
    const uint64_t before = waits.count();
    uint64_t readerWaits = 0;
    for (uint64_t n = 0; n < kReads; ++n) {
      // Each read finds the module resting, as a caller that comes now and then does.
      ASSERT_TRUE(testing::eventually([&] { return waits.allOnLocks(); }));
      const uint64_t readerBefore = test::voluntarySwitchesOfThisThread();
      session_->readModuleInto(module, tree);
      readerWaits += test::voluntarySwitchesOfThisThread() - readerBefore;
    }
    const uint64_t woken = waits.count() - before + readerWaits;
    // A read is a hand-over: the module wakes from its rest, and the reader waits for the results or the
    // module for the reader's lock, whichever comes first. A wait on the socket would be a third.
    EXPECT_LT(woken, kReads * 5 / 2) << woken << " waits of the reader and the module's threads over " << kReads
                                     << " reads";
    session_->clearModule(module);
  }
}

TEST_F(IdleModuleWaitsTest, ANewImpedanceModulesSweeperAndItsSaverRestUntilAStepNeedsThem) {
  // The impedance module's thread looks on its own after each idle rest; the sweeper it embeds and the
  // sweeper's saver are reached only through the module's requests, so that they wake for none of those
  // looks, nor for a caller's reads of the module.
  const test::NewThreadWaits waits;
  const uint64_t module = makeModuleByName(*session_, "impedanceModule");
  CoreNodeTree tree;
  // The module's thread, the sweeper's and the saver's have started and rest.
  ASSERT_TRUE(testing::eventually([&] { return waits.byThread().size() >= 3 && waits.allOnLocks(); }));
  const std::map<std::string, uint64_t> before = waits.byThread();
  const auto waitsSinceBefore = [&] {
    std::map<std::string, uint64_t> since;
    for (const auto& [id, count] : waits.byThread()) {
      const auto known = before.find(id);
      since[id] = count - (known == before.end() ? 0 : known->second);
    }
    return since;
  };
  const auto mostWaitsOfOneThreadAfterARead = [&] {
    session_->readModuleInto(module, tree);
    uint64_t most = 0;
    for (const auto& [id, count] : waitsSinceBefore()) most = std::max(most, count);
    return most;
  };
  // A span of reads in which one thread has ended two rests, so that every thread's first rest limit has
  // run out within it.
  ASSERT_TRUE(testing::eventually([&] { return mostWaitsOfOneThreadAfterARead() >= 1; }));
  ASSERT_TRUE(testing::eventually([&] { return mostWaitsOfOneThreadAfterARead() >= 2; }));
  std::size_t wokenThreads = 0;
  std::string waitsText;
  for (const auto& [id, count] : waitsSinceBefore()) {
    waitsText += " " + std::to_string(count);
    if (count > 0) ++wokenThreads;
  }
  EXPECT_EQ(wokenThreads, 1U) << "waits of each of the module's threads over the reads:" << waitsText;
  // The stop reaches the threads that rest without a limit of their own: they end with the module.
  session_->clearModule(module);
  EXPECT_TRUE(testing::eventually([&] { return waits.byThread().empty(); }));
}

}  // namespace
}  // namespace vexal
