// A data server that closes the connection of a running module: the module's read names the lost
// connection, whether the reader waits when the module thread meets the close or comes after it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/json.hpp>

#include "connection/ClientConnection.h"
#include "foundation/Exceptions.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/tree/CoreNodeTree.h"
#include "session/ApiSession.h"
#include "support/Eventually.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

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

}  // namespace
}  // namespace vexal
