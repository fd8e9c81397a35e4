// Every module kind through the C functions: a save of a kind that does not save is refused saying so, and a
// subscription to what a kind cannot take is refused naming it, before the measurement could wait for it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "modules/framework/support/TestModule.h"
#include "modules/kinds/ModuleKinds.h"
#include "qvAPI.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

namespace kind_usage {
namespace {

std::string lastError(QVConnection conn) {
  char text[2048] = {};
  qvAPIGetLastError(conn, text, sizeof text);
  return text;
}

constexpr const char* kSample = "/dev1234/demods/0/sample";
constexpr const char* kSetting = "/dev1234/sigouts/0/offset";
const std::string kTakesNothing = "It takes no subscribed nodes.";
const std::string kStreamsOnly =
    "It takes only nodes that the data server streams; a setting sends nothing but its changes.";

const std::string kVectorsOnly =
    "It keeps vectors only: the results of quantum analyzers and settings that hold vectors.";

/// What a kind does with a save, with a number setting and with a demodulator's sample (empty: it takes the
/// sample), by the name C creates it by (the recorder is "trigger" there).
struct Usage {
  bool saves;
  std::string settingRefusal;
  std::string sampleRefusal;
};

const std::map<std::string, Usage> kUsages = {
    {"sweep", {true, kStreamsOnly, ""}},
    {"zoomFFT", {true, "It takes demodulator samples and the order, time constant and rate of demodulators only.", ""}},
    {"trigger", {true, kStreamsOnly, ""}},
    {"dataAcquisitionModule", {true, kStreamsOnly, "Unknown or not supported demod signal ''. Ignored."}},
    {"scopeModule", {true, kStreamsOnly, "It takes the waves of scopes only."}},
    {"quantumAnalyzerModule", {false, kVectorsOnly, kVectorsOnly}},
    {"pidAdvisor", {false, kTakesNothing, kTakesNothing}},
    {"deviceSettings", {false, kTakesNothing, kTakesNothing}},
    {"awgModule", {false, kTakesNothing, kTakesNothing}},
    {"precompensationAdvisor", {false, kTakesNothing, kTakesNothing}},
    {"impedanceModule", {false, kTakesNothing, kTakesNothing}},
    {"pllAdvisor", {false, kTakesNothing, kTakesNothing}},
    {"multiDeviceSyncModule", {false, kTakesNothing, kTakesNothing}},
    {"saveEngine", {false, kTakesNothing, kTakesNothing}},
};

class ModuleKindUsageTest : public vexal::test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_capi_usage_XXXXXX";
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<vexal::test::ScopedEnv>("HOME", home.c_str());
    SimServerFixture::SetUp();
    ASSERT_EQ(qvAPIInit(&conn_), QV_SUCCESS);
    ASSERT_EQ(qvAPIConnectEx(conn_, "127.0.0.1", port_, QV_API_VERSION_6, nullptr), QV_SUCCESS) << lastError(conn_);
  }
  void TearDown() override {
    qvAPIDestroy(conn_);
    SimServerFixture::TearDown();
    home_.reset();
  }

  /// Each library kind with its usage; a kind that a test adds is the framework tests' own.
  template <class Check>
  void forEveryKind(Check&& check) {
    for (const vexal::ModuleKind& kind : vexal::moduleKinds()) {
      const std::string name = kind.name();
      if (name == vexal::test::TestModule::moduleName()) continue;
      const auto usage = kUsages.find(name);
      ASSERT_NE(usage, kUsages.end()) << name << " has no line in the table";
      uint64_t handle = 0;
      ASSERT_EQ(qvAPIModCreate(conn_, &handle, name.c_str()), QV_SUCCESS) << name << ": " << lastError(conn_);
      check(name, usage->second, handle);
      EXPECT_EQ(qvAPIModClear(conn_, handle), QV_SUCCESS) << name << ": " << lastError(conn_);
    }
  }

  QVConnection conn_ = nullptr;

 private:
  std::unique_ptr<vexal::test::ScopedEnv> home_;
};

TEST_F(ModuleKindUsageTest, ASaveIsTakenByTheSavingKindsAndRefusedByTheOthersSayingSo) {
  forEveryKind([&](const std::string& name, const Usage& usage, uint64_t handle) {
    EXPECT_NE(qvAPIModSave(conn_, handle, "named"), QV_SUCCESS) << name;
    // A saving kind takes the request: it holds no results yet, and says that.
    const std::string expected =
        usage.saves ? "Nothing to save: the " + name +
                          " module holds no results (a read takes the results of a finished measurement)."
                    : "The " + name + " module does not save: it has no save parameters. Nothing was saved.";
    EXPECT_EQ(lastError(conn_), expected) << name;
  });
}

TEST_F(ModuleKindUsageTest, ASubscriptionIsRefusedNamingWhatTheKindCannotTake) {
  forEveryKind([&](const std::string& name, const Usage& usage, uint64_t handle) {
    const std::string refused = "Subscription to " + std::string(kSetting) + " rejected by the " + name + " module: ";
    EXPECT_NE(qvAPIModSubscribe(conn_, handle, kSetting), QV_SUCCESS) << name;
    EXPECT_EQ(lastError(conn_), refused + usage.settingRefusal) << name;
    const QVResult_enum sample = qvAPIModSubscribe(conn_, handle, kSample);
    if (usage.sampleRefusal.empty()) {
      EXPECT_EQ(sample, QV_SUCCESS) << name << ": " << lastError(conn_);
    } else {
      EXPECT_NE(sample, QV_SUCCESS) << name;
      EXPECT_EQ(lastError(conn_), "Subscription to " + std::string(kSample) + " rejected by the " + name +
                                      " module: " + usage.sampleRefusal)
          << name;
    }
  });
}

}  // namespace
}  // namespace kind_usage
