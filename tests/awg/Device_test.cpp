// Device constants per AWG type, the configuration's grouping names and Signal.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/device/Signal.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string_view>

namespace vexal::awg {
namespace {

// Pins the constants of five device types, the lookups between types and names, waveform sizes and
// raw sample conversion, the grouping names of a configuration, and how a Signal sizes its
// buffers. The tests share no state. Expected values are written out as literals, so a change to a
// device's constants has to be made in the rows here too. Doubles are compared exactly, without a
// tolerance.
TEST(DeviceConstantsTest, PerDeviceValues) {
  struct Row {
    DeviceType type;
    uint32_t cacheSize, minWave, granularity, revision;
    double rate;
    uint32_t tableBits;
    int32_t oscillators;
  };
  const Row rows[] = {
      {DeviceType::BRALOLI, 0x20000, 16, 8, 38322, 1.8e9, 0, 0},
      {DeviceType::DORVIK, 0x100000, 32, 16, 68100, 2.4e9, 10, 0},
      {DeviceType::BRALOQA, 0x20000, 16, 8, 38322, 1.8e9, 0, 0},
      {DeviceType::FENWYQA, 0x100000, 32, 16, 68098, 2.0e9, 10, 1},
      {DeviceType::FENWYSG, 0x60000, 32, 16, 67897, 2.0e9, 12, 8},
  };
  for (const auto& r : rows) {
    DeviceConstants c = getDeviceConstants(r.type);
    EXPECT_EQ(c.type, r.type);
    EXPECT_EQ(c.cacheSize, r.cacheSize);
    EXPECT_EQ(c.minWaveLength, r.minWave);
    EXPECT_EQ(c.waveLengthGranularity, r.granularity);
    EXPECT_EQ(c.bitstreamRevision, r.revision);
    EXPECT_EQ(c.sampleRate, r.rate);
    EXPECT_EQ(c.tableIndexBits, r.tableBits);
    EXPECT_EQ(c.oscillatorCount, r.oscillators);
    // Not a column of the table, because these two values are the same for all five devices.
    EXPECT_EQ(c.registerCount, 16u);
    EXPECT_EQ(c.waitOverhead, 6u);
  }
  EXPECT_TRUE(getDeviceConstants(DeviceType::DORVIK).fifoPlayMode);
  EXPECT_EQ(getDeviceConstants(DeviceType::FENWYSG).maxWavePages, 104u);
  EXPECT_EQ(getDeviceConstants(DeviceType::DORVIK).oscResetImmediate, 5u);
}

TEST(DeviceConstantsTest, UnsupportedTypesFail) {
  for (uint32_t t : {0u, 3u, 32u}) {
    try {
      getDeviceConstants(static_cast<DeviceType>(t));
      // Reached only if the call returned instead of throwing.
      FAIL() << t;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Instantiated compiler for unsupported device type");
    }
  }
}

TEST(DeviceConstantsTest, NamesOfTheDeviceTypes) {
  struct Row {
    DeviceType type;
    std::string_view name;
  };
  const Row rows[] = {
      {DeviceType::BRALOLI, "BRALOLI"}, {DeviceType::DORVIK, "DORVIK"},   {DeviceType::BRALOQA, "BRALOQA"},
      {DeviceType::FENWYQA, "FENWYQA"}, {DeviceType::FENWYSG, "FENWYSG"},
  };
  // Must be an assertion that ends the test, since the loop below indexes both lists by the same
  // i.
  ASSERT_EQ(awgDeviceTypes().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(awgDeviceTypes()[i], rows[i].type) << rows[i].name;  // in the table's order
    EXPECT_EQ(awgDeviceTypeName(rows[i].type), rows[i].name);
    EXPECT_EQ(getDeviceConstants(rows[i].type).name, rows[i].name);
    EXPECT_EQ(awgDeviceTypeFromName(rows[i].name), rows[i].type);
  }
  // The name lookup answers an unsupported type with an empty name, where getDeviceConstants
  // throws.
  for (uint32_t t : {0u, 3u, 32u}) EXPECT_EQ(awgDeviceTypeName(static_cast<DeviceType>(t)), "") << t;
  // Only an exact name matches: other case, a trailing space, a prefix and the empty name all give
  // nullopt.
  for (std::string_view name : {"", "braloli", "BRALOLI ", "BRALO", "NOPE"})
    EXPECT_EQ(awgDeviceTypeFromName(name), std::nullopt) << name;
}

TEST(DeviceConstantsTest, MemorySizeAndRawSamples) {
  DeviceConstants c = getDeviceConstants(DeviceType::DORVIK);
  // 100 samples round up to 112, the next multiple of 16; times 2 channels and 2 bytes a sample
  // that is 448.
  EXPECT_EQ(waveformMemorySize(2, 100, c), 448u);
  // An empty waveform takes no memory; the minimum length applies only from one sample on.
  EXPECT_EQ(waveformMemorySize(1, 0, c), 0u);
  EXPECT_EQ(waveformMemorySize(1, 1, c), 64u);  // raised to the minimum length
  // The two low bits carry markers and are cleared before scaling, so 32767 becomes 32764.
  EXPECT_EQ(rawSampleToDouble(0x7FFF), 32764 / 32767.0);
  EXPECT_EQ(rawSampleToDouble(0x8000), -32768 / 32767.0);
  EXPECT_EQ(rawSampleMarkerBits(0x7FFF), 3);
  // Here the value is shifted right by two: 131068 / 4 = 32767, full scale. 131072 / 4 = 32768 no
  // longer fits a signed 16-bit sample and wraps to -32768.
  EXPECT_EQ(rawSampleShiftedToDouble(131068), 1.0);
  EXPECT_EQ(rawSampleShiftedToDouble(131072), -32768 / 32767.0);
}

TEST(CompilerConfigTest, ChannelGroupingName) {
  AWGCompilerConfig config;
  config.deviceType = DeviceType::DORVIK;
  const std::pair<uint64_t, const char*> cases[] = {{1, "4x2"}, {2, "2x4"}, {4, "1x8"}, {3, ""}};
  for (const auto& [count, name] : cases) {
    config.coreCount = count;
    EXPECT_EQ(config.channelGroupingName(), name);
  }
  config.deviceType = DeviceType::FENWYSG;
  config.coreCount = 1;
  // A core count of 1 has a name on DORVIK but none on this device.
  EXPECT_EQ(config.channelGroupingName(), "");
}

TEST(SignalTest, PlaceholderAndAppend) {
  // The two marker entries make two channels, so ensureSize allocates 100 * 2 = 200 samples, and a
  // second call adds none.
  Signal p = Signal::makePlaceholder(100, {1, 0});
  EXPECT_TRUE(p.samples.empty());
  EXPECT_EQ(p.channels, 2);
  p.ensureSize();
  EXPECT_EQ(p.samples.size(), 200u);
  EXPECT_EQ(p.markers.size(), 200u);
  EXPECT_TRUE(p.placeholder);
  p.ensureSize();
  EXPECT_EQ(p.samples.size(), 200u);

  Signal s(1, {0, 0});
  s.append(0.5, 1);
  s.append(0.25, 2);
  EXPECT_EQ(s.samples, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(s.markerBits, (std::vector<uint8_t>{1, 2}));
  // Appending leaves the length given at construction: two samples over two channels are one
  // frame.
  EXPECT_EQ(s.length, 1u);

  Signal six(std::vector<double>(6, 0.0), 2);
  EXPECT_EQ(six.length, 3u);
  EXPECT_EQ(six.markers.size(), 6u);
  Signal seven(std::vector<double>(7, 0.0), 2);
  // 7 / 2 rounds down to 3 whole frames, while the odd sample stays in the buffer.
  EXPECT_EQ(seven.length, 3u);
  seven.ensureSize();  // not a placeholder: unchanged
  EXPECT_EQ(seven.samples.size(), 7u);
  seven.mergeMarkerBits({3, 1});
  EXPECT_EQ(seven.markerBits, (std::vector<uint8_t>{3, 1}));
}

}  // namespace
}  // namespace vexal::awg
