// The impedance module made by name through an API session against the simulated data server, whose
// impedance unit measures a short: one compensation step of mode S and the transfer of its image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/ClientConnection.h"
#include "modules/kinds/ModuleKinds.h"
#include "session/ApiSession.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

// Gives each test its own configuration folder, simulated server, session and impedance module. A
// test configures module_ through session_, starts an action by writing 1 to a parameter, and
// waits with awaitInt() until the module writes it back to 0.
class ImpedanceModuleTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    std::string home = "/tmp/vexal_impedance_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer, and
    // home holds the real folder name only after this call. It must precede the session, which is
    // to run with the changed environment.
    ASSERT_NE(::mkdtemp(home.data()), nullptr);
    home_ = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", home.c_str());
    start({"--devices", "dev8", "--device-type", "dev8=CIMRALI", "--knob", "response=load"});
    // With no resistance, the load is purely inductive: 2π · f · L gives about 0.6 mΩ at 10 kHz
    // and 63 mΩ at 1 MHz, the ends of the sweeps below.
    setKnob("load_r", 0.0);  // a short of 10 nH
    setKnob("load_l", 1e-8);
    control({{"cmd", "set"}, {"path", "/dev8/imps/0/demod/rate"}, {"value", 1000.0}});
    session_ = std::make_unique<ApiSession>();
    session_->openSession("127.0.0.1", port_, binmsgConnectionFactory(), QV_API_VERSION_6, "");
    module_ = makeModuleByName(*session_, "impedanceModule");
  }
  void TearDown() override {
    // The session goes first, while its server still runs, and the environment is restored last,
    // so that nothing of the session outlives either.
    session_.reset();
    SimServerFixture::TearDown();
    home_.reset();
  }

  /// Waits until the parameter reads the value; false after 90 s.
  bool awaitInt(const std::string& path, int64_t wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // The value is read before the deadline is checked, so a parameter that already has the wanted
    // value succeeds at once.
    while (session_->getModuleInt(module_, path) != wanted) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::vector<uint8_t> uploaded() {
    std::vector<uint8_t> bytes;
    const auto value = control({{"cmd", "get"}, {"path", "/dev8/raw/impedance/calib/user/binarydata"}})["value"];
    // The server reports the node's bytes as a JSON array of numbers, and each number is narrowed
    // to one byte.
    for (const auto& byte : value.as_object().at("vector").as_array())
      bytes.push_back(static_cast<uint8_t>(byte.to_number<int64_t>()));
    return bytes;
  }

  std::unique_ptr<ApiSession> session_;
  uint64_t module_ = 0;

 private:
  std::unique_ptr<test::ScopedEnv> home_;
};

// Reads four bytes in the host's byte order; memcpy makes an unaligned offset harmless. There is
// no bounds check, so the caller must make sure that offset + 4 lies within the image.
uint32_t word(const std::vector<uint8_t>& bytes, std::size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

TEST_F(ImpedanceModuleTest, ShortStepOfModeSThenTheTransferUploadsItsImage) {
  session_->setModuleString(module_, "device", "dev8");
  session_->setModuleInt(module_, "mode", 1);
  session_->setModuleDouble(module_, "freq/start", 1e4);
  session_->setModuleDouble(module_, "freq/stop", 1e6);
  session_->setModuleInt(module_, "freq/samplecount", 3);
  session_->executeModule(module_);
  ASSERT_TRUE(awaitInt("expectedstatus", 1));

  session_->setModuleInt(module_, "step", 0);
  session_->setModuleInt(module_, "calibrate", 1);
  // The 0 marks the end of the step but not its success, which is why the message and the status
  // are checked afterwards.
  ASSERT_TRUE(awaitInt("calibrate", 0));
  EXPECT_NE(session_->getModuleString(module_, "message").find("Calibration step SHORT successfully finished."),
            std::string::npos)
      << session_->getModuleString(module_, "message");
  EXPECT_EQ(session_->getModuleInt(module_, "status"), 1);

  session_->setModuleInt(module_, "todevice", 1);
  ASSERT_TRUE(awaitInt("todevice", 0));
  const std::string message = session_->getModuleString(module_, "message");
  EXPECT_NE(message.find("Transfer to device succeeded."), std::string::npos) << message;
  const std::vector<uint8_t> image = uploaded();
  // This must be fatal, since word() does not check bounds. The last word read below starts at
  // byte 16 and ends at 20, within the 24 bytes demanded.
  ASSERT_GE(image.size(), 24u);
  EXPECT_EQ(word(image, 0), image.size());  // the total size leads
  EXPECT_EQ(word(image, 12), 1u);           // mode S
  EXPECT_EQ(word(image, 16), 3u);           // one record per standard CIMRA range
  // The transfer is expected to switch the user compensation on as well as to upload it; the test
  // never sets this node itself.
  const auto enabled = control({{"cmd", "get"}, {"path", "/dev8/imps/0/calib/user/enable"}})["value"];
  EXPECT_EQ(enabled.to_number<int64_t>(), 1);
  session_->clearModule(module_);
}

// The internal compensation of a CIMRA instrument takes its open data from the instrument's open
// reference table, which the library does not have: the transfer says so.
TEST_F(ImpedanceModuleTest, AnInternalCompensationWithoutTheOpenReferenceWarnsAtTransfer) {
  const std::string warning =
      "The internal open reference of this instrument is not available: the open data of the internal "
      "compensation are transferred unmeasured (NaN).";
  // The capture starts before the module is configured, so the check after the loop covers the
  // measuring steps too.
  test::LogCapture logs;
  session_->setModuleString(module_, "device", "dev8");
  session_->setModuleInt(module_, "mode", 16);
  session_->setModuleInt(module_, "validation", 0);
  session_->setModuleDouble(module_, "freq/start", 1e4);
  session_->setModuleDouble(module_, "freq/stop", 1e6);
  session_->setModuleInt(module_, "freq/samplecount", 2);
  session_->executeModule(module_);
  // 13 is 1 + 4 + 8, one bit for each of the steps 0, 2 and 3 that the loop below performs.
  ASSERT_TRUE(awaitInt("expectedstatus", 13));
  for (const int64_t step : {0, 2, 3}) {
    session_->setModuleInt(module_, "step", step);
    session_->setModuleInt(module_, "calibrate", 1);
    ASSERT_TRUE(awaitInt("calibrate", 0)) << step;
    ASSERT_NE(session_->getModuleString(module_, "message").find("successfully finished"), std::string::npos)
        << session_->getModuleString(module_, "message");
  }
  // Its absence here ties the warning to the transfer, not to one of the steps.
  EXPECT_FALSE(logs.contains(warning));

  session_->setModuleInt(module_, "todevice", 1);
  ASSERT_TRUE(awaitInt("todevice", 0));
  const std::string message = session_->getModuleString(module_, "message");
  // The warning does not stop the transfer: the same message also reports success, and the log
  // carries the warning with its severity.
  EXPECT_NE(message.find(warning), std::string::npos) << message;
  EXPECT_NE(message.find("Transfer to device succeeded."), std::string::npos) << message;
  EXPECT_TRUE(logs.contains(logging::Severity::warning, warning));
  session_->clearModule(module_);
}

}  // namespace
}  // namespace vexal
