// A module whose thread fails while the session lets go of it: the failure is handed over into a carrier
// that still lives, whichever way the module goes. Also built with AddressSanitizer (session_modules_sanitized),
// which reports a hand-over into freed memory.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "fileformats/saving/SaveBackground.h"
#include "fileformats/support/TestFiles.h"
#include "foundation/Exceptions.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/threading/Runnable.h"
#include "foundation/threading/WakeSignal.h"
#include "session/ApiSession.h"
#include "session/FakeConnection.h"
#include "session/SessionModule.h"
#include "support/LogCapture.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

/// How the module's thread fails on its way out.
enum class Failure {
  /// Its step throws on the interruption.
  interruption,
  /// The background saver it waits for could not write the last results.
  save,
};

/// The thread of the module: rests until it is stopped, then, once its module is going, fails.
class FailingThread final : public threading::Runnable {
 public:
  FailingThread(exception::ExceptionCarrier& carrier, Failure failure, std::string directory)
      : Runnable("FailingThread", carrier, threading::kDefaultJoinTimeoutMs),
        failure_(failure),
        directory_(std::move(directory)),
        saver_(SaveBackground::make("SaveBackgroundFailing", carrier, "")) {}

  void requestStop() override {
    Runnable::requestStop();
    work_.raise();
  }
  /// Lets the stopping thread fail: until then it waits, as a slow interruption would.
  void letFail() { going_.raise(); }

 protected:
  void run() override { work_.restUntilRaised(); }
  void onThreadExit() override {
    going_.restUntilRaised();
    if (failure_ == Failure::interruption) VEXAL_THROW(QVException("The step was interrupted."));
    CoreNodeTree results = testing::treeOf("/dev8/dios/0/input", std::make_shared<qvData<CoreDioSample>>(false));
    results.begin()->second->growBy(1);
    // A locale the system does not have: the saver's job fails.
    const FileFormatProperties properties(FileFormatProperties::kCsv, ";", "xx_YY.nowhere", directory_);
    saver_->enqueue(results, "last", properties, "failing", "");
    saver_->start();
    saver_->stop();
    if (const std::exception_ptr failure = saver_->takeFailure()) std::rethrow_exception(failure);
    VEXAL_THROW(QVException("The save did not fail."));
  }

 private:
  const Failure failure_;
  const std::string directory_;
  std::shared_ptr<SaveBackground> saver_;
  threading::WakeSignal work_;
  threading::WakeSignal going_;
};

/// A module with one thread that fails as the module goes; its destructor waits for the thread.
class FailingModule final : public SessionModule {
 public:
  FailingModule(exception::ExceptionCarrier& carrier, Failure failure, std::string directory)
      : thread_(std::make_shared<FailingThread>(carrier, failure, std::move(directory))) {
    thread_->start();
  }
  ~FailingModule() override {
    thread_->requestStop();
    thread_->letFail();
    thread_->stop();
  }

  void requestStop() override { thread_->requestStop(); }
  bool isStopped() override { return thread_->isStopped(); }
  void execute() override {}
  void finish() override {}
  bool finished() override { return false; }
  double progress() override { return 0.0; }
  void trigger() override {}
  void save(const std::string&) override {}
  void restart() override {}
  void awaitFailedThread() override {}
  CoreNodeTree get(const std::string&) override { return {}; }
  double getDouble(const std::string&) override { return 0.0; }
  int64_t getInt(const std::string&) override { return 0; }
  std::string getString(const std::string&) override { return {}; }
  CoreVectorData getVector(const std::string&) override { throw std::logic_error("not used"); }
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
  PointerRepository& pointerRepository() override { throw std::logic_error("not used"); }

 private:
  std::shared_ptr<FailingThread> thread_;
};

TEST(ModuleClear, AThreadFailingWhileItsModuleIsLetGoHandsItsFailureIntoALiveCarrier) {
  struct Case {
    const char* name;
    Failure failure;
    bool release;
  };
  for (const Case& c : {Case{"cleared, interrupted step", Failure::interruption, false},
                        Case{"cleared, failed save", Failure::save, false},
                        Case{"released, interrupted step", Failure::interruption, true},
                        Case{"released, failed save", Failure::save, true}}) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    testing::TempDirectory directory;
    test::FakeConnectionFactory factory;
    factory.fake->integers["/qv/about/revision"] = 220226577;
    ApiSession session;
    session.openSession("localhost", 8004, factory, QV_API_VERSION_6, "");
    const ModuleFactory make = [&](const ModuleContext& context) -> ModuleFactory::result_type {
      return {std::make_shared<FailingModule>(context.carrier, c.failure, directory.path().string()),
              UsageObjectType::Numeric};
    };
    const uint64_t handle = session.makeModuleFromFactory(make);
    if (c.release) {
      session.releaseModule(handle);
    } else {
      EXPECT_NO_THROW(session.clearModule(handle));
    }
    // The module and its thread are gone with the call; the handle finds nothing.
    EXPECT_EQ(log.count("SaveBackgroundFailing stopped with"), 0u);
    EXPECT_THROW(session.moduleFinished(handle), QVException);
  }
}

}  // namespace
}  // namespace vexal
