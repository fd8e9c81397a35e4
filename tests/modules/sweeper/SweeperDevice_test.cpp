/*
 * Checks the sweeper's helpers for devices, grid nodes and demodulator state without a server. A
 * device list text is split into serials, which are then merged into the list of device records.
 * Grid node paths are sorted into frequency sweeps, AWG trigger sweeps and others, and a path that
 * is not recognised is refused with an exception.
 */
#include "modules/sweeper/SweeperDevice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Exceptions.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

TEST(SweeperDeviceTest, DeviceListsAreSplitAtCommas) {
  EXPECT_EQ(parseDeviceList("dev123,dev456"), (std::vector<std::string>{"dev123", "dev456"}));
  EXPECT_EQ(parseDeviceList("DEV8"), (std::vector<std::string>{"DEV8"}));
  EXPECT_TRUE(parseDeviceList("").empty());
  // An empty entry, a wrong prefix, a trailing comma and a leading space each reject the whole
  // list, and the message quotes the list as it was given.
  for (const char* bad : {"dev1,,dev2", "device7", "dev1,", " dev1"}) {
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { parseDeviceList(bad); }),
              std::string("One or more device serials in device list '") + bad + "' is ill formed")
        << bad;
  }
}

TEST(SweeperDeviceTest, DevicesAreAddedOnceWhateverTheirCase) {
  std::vector<SweeperDevice> devices;
  addDevices(devices, {"dev123", "DEV123", "dev456"});
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].serial, "dev123");
  EXPECT_EQ(devices[1].serial, "dev456");
  // Marks the record, so that the second addDevices call would be caught if it rebuilt the list
  // instead of appending to it.
  devices[0].hasActiveDemod = true;
  addDevices(devices, {"dev456", "dev7"});
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_TRUE(devices[0].hasActiveDemod);  // records already listed are kept
  EXPECT_EQ(devices[2].serial, "dev7");
  EXPECT_EQ(devices[2].family, DeviceFamily::ARVEL);
  EXPECT_FALSE(devices[2].isArvel);
  EXPECT_DOUBLE_EQ(devices[2].frequencyResolution, 1.4921397450962104e-06);
}

TEST(SweeperDeviceTest, GridNodeFacts) {
  struct Case {
    const char* node;
    bool frequency, awg;
    std::uint32_t mask;
  };
  // Oscillators 0 and 1 count as frequencies, but oscs/10/freq does not. For triggers 2 and 3 the
  // mask is 1024 shifted by the index: 1024 << 2 = 4096 and 1024 << 3 = 8192. Index 4 is no
  // trigger sweep and keeps 1024.
  const Case cases[] = {
      {"oscs/0/freq", true, false, 1024},
      {"oscs/1/freq", true, false, 1024},
      {"oscs/10/freq", false, false, 1024},
      {"sigouts/0/offset", false, false, 1024},
      {"awgs/0/sweep/awgtrigs/2", false, true, 4096},
      {"awgs/1/sweep/awgtrigs/3", false, true, 8192},
      {"awgs/0/sweep/awgtrigs/4", false, false, 1024},
  };
  for (const Case& c : cases) {
    const GridNodeFacts facts = analyseGridNode(c.node, c.node);
    EXPECT_EQ(facts.frequencySweep, c.frequency) << c.node;
    EXPECT_EQ(facts.awgTriggerSweep, c.awg) << c.node;
    EXPECT_EQ(facts.awgTriggerMask, c.mask) << c.node;
  }
  for (const char* bad : {"Oscs/0/freq", "oscs.0", "", "oscs/0/freq "}) {
    // The message carries the second argument, the path with its device, and not the part that was
    // analysed.
    EXPECT_EQ(test::thrownText<ApiNotFoundException>([&] { analyseGridNode(bad, std::string("/dev8/") + bad); }),
              ApiNotFoundException(std::string("/dev8/") + bad).what())
        << bad;
  }
}

TEST(SweeperDeviceTest, DemodulatorResetKeepsSubscriptionAndActivity) {
  SweeperDemodState demod;
  demod.active = true;
  demod.subscribed = true;
  demod.usedByImpedance = true;
  demod.harmonic = 3;
  demod.rate = 100;
  demod.wantedSamples = 7;
  demod.reset();
  EXPECT_TRUE(demod.active);
  EXPECT_TRUE(demod.subscribed);
  EXPECT_FALSE(demod.usedByImpedance);
  EXPECT_EQ(demod.harmonic, 1);
  EXPECT_EQ(demod.wantedSamples, 1u);
  EXPECT_TRUE(std::isnan(demod.rate));
}

}  // namespace
}  // namespace vexal
