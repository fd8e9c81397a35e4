// Test fixture: the simulated data server, an API session opened on it and a test module made through it.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "connection/ClientConnection.h"
#include "modules/framework/support/TestModule.h"
#include "modules/kinds/ModuleKinds.h"
#include "session/ApiSession.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

namespace vexal::test {

/// Number of threads of this process.
inline size_t threadCount() {
  size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(tasks);
  }
  return count;
}

/// A home folder of its own (modules find their default save folder below it), the simulated data
/// server, a session on it at API level 6 and one test module.
class ModuleSessionFixture : public SimServerFixture {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/vexal_modules_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = std::make_unique<ScopedEnv>("HOME", pattern.c_str());
    SimServerFixture::SetUp();
    registerTestModuleKind();
    session_ = openSession();
    module_ = makeModuleByName(*session_, TestModuleImpl::kName);
  }
  void TearDown() override {
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  std::unique_ptr<ApiSession> openSession(QVAPIVersion_enum level = QV_API_VERSION_6) {
    auto opened = std::make_unique<ApiSession>();
    opened->openSession("127.0.0.1", port_, binmsgConnectionFactory(), level, "");
    return opened;
  }

  std::unique_ptr<ApiSession> session_;
  uint64_t module_ = 0;

 private:
  std::unique_ptr<ScopedEnv> home_;
};

}  // namespace vexal::test
