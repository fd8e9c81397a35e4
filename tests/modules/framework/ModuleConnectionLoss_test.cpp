// A data server that closes the connection of a running module: the module's read names the lost
// connection, whether the reader waits when the module thread meets the close or comes after it; and a
// module whose work fails on the closed connection where it would log a failure and go on ends instead.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/json.hpp>
#include <functional>
#include <vector>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/tree/CoreNodeTree.h"
#include "session/ApiSession.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

using testing::eventually;

class ModuleConnectionLossTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_connloss_XXXXXX";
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

TEST_F(ModuleConnectionLossTest, TheReadOfAModuleWhoseServerClosedItsConnectionSaysSo) {
  const struct {
    const char* kind;
    const char* prefix;  // of its parameters
    const char* subscription;
  } modules[] = {
      {"trigger", "trigger/", "/dev1234/demods/0/sample"},
      {"zoomFFT", "", "/dev1234/demods/0/sample"},
      {"dataAcquisitionModule", "", "/dev1234/demods/0/sample.x"},
  };
  for (const auto& m : modules) {
    SCOPED_TRACE(m.kind);
    const uint64_t module = makeModuleByName(*session_, m.kind);
    session_->setModuleString(module, std::string(m.prefix) + "device", "dev1234");
    session_->subscribeModule(module, m.subscription);
    session_->executeModule(module);
    std::optional<int64_t> streaming;
    ASSERT_TRUE(eventually([&] { return (streaming = sessionStreaming("/dev1234/demods/0/sample")).has_value(); }));
    control({{"cmd", "inject"}, {"action", "close"}, {"session", *streaming}});
    // The first reads may still be served from data that came before the close.
    std::string failure;
    ASSERT_TRUE(eventually([&] {
      try {
        CoreNodeTree tree;
        session_->readModuleInto(module, tree);
        return false;
      } catch (const QVException& e) {
        failure = e.what();
        return true;
      }
    }));
    EXPECT_NE(failure.find(std::string("Connection lost. The data server closed the connection of the ") + m.kind +
                           " module."),
              std::string::npos)
        << failure;
    session_->clearModule(module);
  }
}

/// A module kind, how it is set to work on its device, the request of that work on which the server
/// closes the connection, and what the module reports when it takes that failure for its device's.
struct GuardedWork {
  const char* kind;
  std::function<void(ApiSession&, uint64_t)> start;
  const char* closesOn;
  const char* failureReport;
};

TEST_F(ModuleConnectionLossTest, AConnectionLostInWorkWhoseFailuresAreLoggedEndsTheModule) {
  const testing::TempDirectory directory;
  const std::vector<GuardedWork> works = {
      // The AWG's restart at the start of a sweep: a device without that AWG still sweeps.
      {"sweep",
       [](ApiSession& s, uint64_t m) {
         s.setModuleString(m, "device", "dev1234");
         s.setModuleInt(m, "awgcontrol", 1);
         s.setModuleInt(m, "samplecount", 2);
         s.subscribeModule(m, "/dev1234/demods/0/sample");
         s.executeModule(m);
       },
       "/dev1234/raw/awgs/0/sweeps/0/enable", "Could not restart AWG."},
      // The upload of a compiled program: its failures become the status text.
      {"awgModule",
       [&](ApiSession& s, uint64_t m) {
         s.setModuleString(m, "directory", directory.path().string());
         s.setModuleString(m, "device", "dev8");
         s.executeModule(m);
         s.setModuleString(m, "compiler/sourcestring", "wave w = ones(64);\nplayWave(1, w);\n");
       },
       "/dev8/awgs/0/elf/data", "AWG module: elf upload failed."},
      // A compensation step: its failures become a message of the module.
      {"impedanceModule",
       [](ApiSession& s, uint64_t m) {
         s.setModuleString(m, "device", "dev9");
         s.setModuleInt(m, "mode", 1);
         s.setModuleInt(m, "freq/samplecount", 3);
         s.executeModule(m);
         s.setModuleInt(m, "step", 0);
         s.setModuleInt(m, "calibrate", 1);
       },
       "/dev9/system/impedance/calib/cablelength", "Calibration failed."},
      // The read-out of a device's settings: its failures are raised or logged as the module's own.
      {"deviceSettings",
       [](ApiSession& s, uint64_t m) {
         s.setModuleString(m, "device", "dev1234");
         s.setModuleString(m, "command", "read");
         s.executeModule(m);
       },
       "/dev1234", "Error during device settings read-out"},
  };
  session_.reset();
  start({"--devices", "dev1234,dev8,dev9", "--device-type", "dev8=DORVIK8", "--device-type", "dev9=CIMRALI"});
  for (const GuardedWork& work : works) {
    SCOPED_TRACE(work.kind);
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    const uint64_t module = makeModuleByName(*session_, work.kind);
    control({{"cmd", "fault"}, {"on", "request"}, {"path", work.closesOn}, {"action", "close"}});
    test::LogCapture log;
    std::string failure;
    const auto fails = [&](const std::function<void()>& call) {
      try {
        call();
        return false;
      } catch (const QVException& e) {
        failure = e.what();
        return true;
      }
    };
    // Work done while a request is served (the sweep prepared at execute) fails that request; work of
    // the module's steps fails the next call.
    if (!fails([&] { work.start(*session_, module); })) {
      ASSERT_TRUE(eventually([&] { return fails([&] { session_->getModuleString(module, "device"); }); }));
    }
    EXPECT_EQ(failure.rfind("Connection lost. The data server closed the connection", 0), 0u) << failure;
    EXPECT_EQ(failure.find(work.failureReport), std::string::npos) << failure;
    EXPECT_FALSE(log.contains(work.failureReport));
    session_.reset();
  }
}

}  // namespace
}  // namespace vexal
