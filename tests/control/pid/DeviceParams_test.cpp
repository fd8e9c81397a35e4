/*
 * Checks that a device type name selects its set of limits and signal tables, and that the PLL
 * quantisers round gains to the steps the device can hold. Selecting a type overwrites the state
 * of an existing DeviceParams, so the failure test first loads a valid type to see what an unknown
 * one clears and what it leaves.
 */
#include "control/pid/DeviceParams.h"

#include <gtest/gtest.h>

#include "foundation/Exceptions.h"
#include "support/LogCapture.h"

namespace vexal::pid {
namespace {

TEST(DeviceParamsTest, DeviceTypeSelectsItsColumn) {
  struct Case {
    const char* type;
    double pidRate;
    bool negativePhase;
    std::size_t inputs;
  };
  // Some names match in other spellings, such as arvelpll and Default, but case matters for
  // others: braloli is refused in the next test. The name is stored as it was given.
  const Case cases[] = {
      {"BRALOLI", 14062500, true, 8},
      {"CIMRA4", 2142857.1428571427, true, 8},
      {"ARVELPLL", 1842105.2631578948, false, 1},
      {"arvelpll", 1842105.2631578948, false, 1},
      {"arvelli", 426000, true, 11},
      {"ARVELLI", 426000, true, 11},
      {"DEFAULT", 426000, true, 11},
      {"Default", 426000, true, 11},
  };
  for (const auto& c : cases) {
    DeviceParams params;
    params.setDeviceType(c.type);
    EXPECT_EQ(params.deviceType, c.type);
    EXPECT_EQ(params.pidRate, c.pidRate) << c.type;
    EXPECT_EQ(params.negativePhase, c.negativePhase) << c.type;
    EXPECT_EQ(params.inputTypes.size(), c.inputs) << c.type;
  }
  DeviceParams cimra;
  cimra.setDeviceType("CIMRA");
  // Key 1 is absent while key 3 exists, so the outputs must be looked up by key and not by
  // position.
  EXPECT_EQ(cimra.outputTypes.count(1), 0u);
  EXPECT_EQ(cimra.outputTypes.at(3), PidOutputSignalType_enum::demodulatorPhase);
  EXPECT_EQ(cimra.inputTypes.at(4), PidInputSignalType_enum::filteredInput);
  EXPECT_EQ(cimra.outputFilterFrequency, 120000);
}

TEST(DeviceParamsTest, UnknownTypeIsLoggedAndThrownWithEmptyTables) {
  for (const char* type : {"XYZ", "braloli", "cimra"}) {
    test::LogCapture log;
    DeviceParams params;
    // Fills the tables first; otherwise finding them empty after the failure would prove nothing.
    params.setDeviceType("BRALO");
    try {
      params.setDeviceType(type);
      FAIL() << type;
    } catch (const QVAPIException& e) {
      EXPECT_STREQ(e.what(), "Unknown device type.");
    }
    EXPECT_TRUE(log.contains(logging::Severity::error, std::string("Device has unknown device type '") + type + "'."));
    EXPECT_TRUE(params.inputTypes.empty());
    EXPECT_TRUE(params.outputTypes.empty());
    EXPECT_EQ(params.pidRate, 14062500);  // the numbers stay
    // The refused name is stored all the same, so deviceType alone does not show that the tables
    // are usable.
    EXPECT_EQ(params.deviceType, type);
  }
}

TEST(DeviceParamsTest, PllQuantisers) {
  constexpr double kM = 131071;
  struct Case {
    void (*quantize)(double&);
    double in, expected;
  };
  // P has steps of 1/920.35, so 1.0 rounds to 920 steps. 500 would need 460175 steps, more than
  // kM, so it uses steps 256 times as large: 1797.6 rounds to 1798. 1e-4 is under half a step but
  // is raised to one, while negative and vanishing values give 0. For D, 1e-9 falls on a scale 256
  // times finer: 1736.07 rounds to 1736.
  const Case cases[] = {
      {quantizePllP, 1.0, 920.0 / 920.35},
      {quantizePllP, -3.0, 0.0},
      {quantizePllP, 1e-21, 0.0},
      {quantizePllP, 1e-4, 1.0 / 920.35},
      {quantizePllP, 1e6, 256 * kM / 920.35},
      {quantizePllP, 500.0, 1798.0 * 256 / 920.35},  // coarse steps of 256/k
      {quantizePllI, 1.0, 67058 / 67057.74592},
      {quantizePllI, 10.0, 10 / 1.02322},
      {quantizePllI, 1e-6, 1.4912520340200542e-05},
      {quantizePllI, 1e9, 64 * kM / 1.02322},
      {quantizePllD, 1e-5, 67815 / 6781527100.0},
      {quantizePllD, 1.0, kM / 6781527100.0},
      {quantizePllD, 1e-14, 5.760133289152527e-13},
      {quantizePllD, 1e-9, 1736 / 1736070937600.0},
  };
  for (const auto& c : cases) {
    // The quantisers change their argument in place, and the case table is const.
    double value = c.in;
    c.quantize(value);
    EXPECT_DOUBLE_EQ(value, c.expected) << c.in;
  }
}

}  // namespace
}  // namespace vexal::pid
