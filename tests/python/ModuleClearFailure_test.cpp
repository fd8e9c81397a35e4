// A module object's clear() while the module's thread fails: the failure is handed over into a carrier
// that still lives. Also built with AddressSanitizer (python_modules_sanitized), which reports a
// hand-over into freed memory.
#include <gtest/gtest.h>

#include <pybind11/eval.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "modules/framework/support/TestModule.h"
#include "modules/kinds/ModuleKinds.h"
#include "python/PyModule.h"
#include "python/support/PythonHarness.h"
#include "session/ApiSession.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/ThreadWaits.h"

namespace vexal {
namespace {

namespace py = pybind11;

/// A session on the simulated data server with one test module as the Python object `m`.
class PythonModuleClearTest : public test::SimServerFixture {
 protected:
  static void SetUpTestSuite() { testing::ensureInterpreter(); }
  void SetUp() override {
    std::string home = "/tmp/vexal_pyclear_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<test::ScopedEnv>("HOME", home.c_str());
    SimServerFixture::SetUp();
    test::registerTestModuleKind();
    // The test module's Python class, unless another test of the program made it.
    py::module_ qvPython = py::module_::import("qvPython");
    if (!py::hasattr(qvPython, "TestModule"))
      py::class_<python::PyModule<test::TestModule>, python::PyModuleBase>(qvPython, "TestModule");
    session_ = std::make_shared<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    handle_ = makeModuleByName(*session_, "testModule");
    scope_["m"] = py::cast(python::PyModule<test::TestModule>(session_, handle_, alive_));
  }
  void TearDown() override {
    test::TestModuleImpl::failureHandOverHook = nullptr;
    scope_ = py::dict();
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  std::shared_ptr<ApiSession> session_;
  std::shared_ptr<python::PyDaqServerAlive> alive_ = std::make_shared<python::PyDaqServerAlive>();
  uint64_t handle_ = 0;
  py::dict scope_;

 private:
  std::unique_ptr<test::ScopedEnv> home_;
};

TEST_F(PythonModuleClearTest, AThreadFailingWhileItsModuleIsClearedHandsItsFailureIntoALiveCarrier) {
  // The failed thread hands its failure over only once the clearing caller waits for it to end, which
  // it does after the session has let go of the module.
  const std::string clearer = std::to_string(::gettid());
  std::atomic<bool> failed{false};
  std::atomic<bool> clearing{false};
  std::atomic<bool> cleared{false};
  test::TestModuleImpl::failureHandOverHook = [&] {
    failed.store(true);
    while (!cleared.load() && (!clearing.load() || !test::waitsOnLock(clearer))) std::this_thread::yield();
  };
  session_->setModuleInt(handle_, "fail", 1);
  ASSERT_TRUE(testing::eventually([&] { return failed.load(); }));
  clearing.store(true);
  EXPECT_NO_THROW(py::exec("m.clear()", py::globals(), scope_));
  cleared.store(true);
  EXPECT_THROW(session_->moduleFinished(handle_), QVException);
}

}  // namespace
}  // namespace vexal
