// No waveform may be larger than the device memory its program image goes to:
// a longer one is refused with a compiler message before its samples are made.
#include "WaveformFixture.h"

#include "awg/eval/Compiler.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/Evaluation.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::D;
using testing::Failure;
using testing::failureOf;
using testing::I;
using testing::S;
using testing::U;

const std::string notFitting = "waveforms are not fitting into wave memory";

TEST(DeviceMemory, TwoGigabytesOnTheFenwyTypesAndWithTheMemoryOption) {
  struct Case {
    DeviceType type;
    std::vector<std::string> options;
    uint64_t bytes;
  };
  const Case cases[] = {
      {DeviceType::BRALOLI, {}, 0x10000000}, {DeviceType::BRALOQA, {"ME"}, 0x10000000},
      {DeviceType::DORVIK, {}, 0x10000000},  {DeviceType::DORVIK, {"PC", "ME"}, 0x80000000},
      {DeviceType::FENWYQA, {}, 0x80000000}, {DeviceType::FENWYSG, {}, 0x80000000},
  };
  for (const Case& c : cases) {
    AWGCompilerConfig config = AWGCompilerConfig::forDevice(c.type);
    config.deviceOptions = c.options;
    EXPECT_EQ(config.deviceMemorySize(), c.bytes) << awgDeviceTypeName(c.type);
  }
}

class WaveMemoryLimit : public testing::WaveformFixture {};

TEST_F(WaveMemoryLimit, LengthsBeyondTheMemoryAreRefusedBeforeAnySample) {
  // DORVIK: 16 bits a sample, lengths in steps of 16; 256 MiB hold 134217728 samples.
  generator_.setWaveMemoryLimit(0x10000000);
  named("a", std::vector<double>(32, 0.5));
  struct Case {
    const char* function;
    std::vector<Value> arguments;
    Failure failure;
  };
  const Failure refused{"value", notFitting, 1};
  const Case cases[] = {
      {"zeros", {D(3e8)}, refused},
      {"zeros", {D(2e9)}, refused},
      {"ones", {U(4000000000u)}, refused},
      {"rect", {D(3e8), D(0.5)}, refused},
      {"gauss", {D(3e8), D(1e8), D(1e3)}, refused},
      {"sine", {D(3e8), D(0), D(10)}, refused},
      {"randomUniform", {D(3e8)}, refused},
      {"marker", {D(3e8), I(1)}, refused},
      {"lfsrGaloisMarker", {D(3e8), U(1), U(5), U(1)}, refused},
      {"placeholder", {U(134217729)}, refused},  // one more step of 16 samples than fits
      {"join", {S("a"), S("a"), U(4000000000u)}, {"value", notFitting, 0}},
      {"placeholder", {U(134217728)}, {"none", "", 0}},  // exactly the memory
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf([&] { run(c.function, c.arguments); }), c.failure) << c.function;
}

TEST(WaveMemoryOfTheDevice, TheCompilerReportsAWaveformTooLongForIt) {
  struct Case {
    DeviceType type;
    const char* source;
  };
  const Case cases[] = {
      {DeviceType::BRALOLI, "wave w = zeros(3e8);\n"},  // 600 MB on a device of 256 MiB
      {DeviceType::FENWYSG, "wave w = zeros(2e9);\n"},  // 4 GB on a device of 2 GiB
      {DeviceType::DORVIK, "const n = 2e8;\nwave w = zeros(n);\nplayWave(w);\n"},
  };
  for (const Case& c : cases) {
    AWGCompilerConfig config = AWGCompilerConfig::forDevice(c.type);
    DeviceConstants constants = getDeviceConstants(c.type);
    Compiler compiler(config, constants, nullptr);
    EXPECT_THROW(compiler.compile(c.source), CompilerException) << c.source;
    const auto messages = testing::messageLines(compiler);
    ASSERT_FALSE(messages.empty()) << c.source;
    EXPECT_NE(messages.front().find(notFitting), std::string::npos) << messages.front();
  }
}

}  // namespace
}  // namespace vexal::awg
