// qvAPIModClear on a module whose thread fails while the clear lets go of it: the failure is handed over
// into a carrier that still lives. Also built with AddressSanitizer (capi_modules_sanitized), which
// reports a hand-over into freed memory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "modules/framework/support/TestModule.h"
#include "qvAPI.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/ThreadWaits.h"

namespace {

class ModuleClearFailureTest : public vexal::test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_capi_clear_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<vexal::test::ScopedEnv>("HOME", home.c_str());
    SimServerFixture::SetUp();
    vexal::test::registerTestModuleKind();
    ASSERT_EQ(qvAPIInit(&conn_), QV_SUCCESS);
    ASSERT_EQ(qvAPIConnectEx(conn_, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS);
  }
  void TearDown() override {
    vexal::test::TestModuleImpl::failureHandOverHook = nullptr;
    qvAPIDestroy(conn_);
    SimServerFixture::TearDown();
    home_.reset();
  }

  QVConnection conn_ = nullptr;

 private:
  std::unique_ptr<vexal::test::ScopedEnv> home_;
};

TEST_F(ModuleClearFailureTest, AThreadFailingWhileItsModuleIsClearedHandsItsFailureIntoALiveCarrier) {
  uint64_t module = 0;
  ASSERT_EQ(qvAPIModCreate(conn_, &module, "testModule"), QV_SUCCESS);
  // The failed thread hands its failure over only once the clearing caller waits for it to end, which
  // it does after the session has let go of the module.
  const std::string clearer = std::to_string(::gettid());
  std::atomic<bool> failed{false};
  std::atomic<bool> clearing{false};
  std::atomic<bool> cleared{false};
  vexal::test::TestModuleImpl::failureHandOverHook = [&] {
    failed.store(true);
    while (!cleared.load() && (!clearing.load() || !vexal::test::waitsOnLock(clearer))) std::this_thread::yield();
  };
  ASSERT_EQ(qvAPIModSetIntegerData(conn_, module, "fail", 1), QV_SUCCESS);
  ASSERT_TRUE(vexal::testing::eventually([&] { return failed.load(); }));
  clearing.store(true);
  EXPECT_EQ(qvAPIModClear(conn_, module), QV_SUCCESS);
  cleared.store(true);
  double progress = 0;
  EXPECT_NE(qvAPIModProgress(conn_, module, &progress), QV_SUCCESS);
}

}  // namespace
