/*
 * Derives the device-dependent fields of a configuration from its device type. One step sets the
 * channel counts and the explicit-load flag; a separate one copies the sample format, memory base
 * and play flags from a table. Building a configuration for a type runs only the first step, so a
 * caller that needs the family layout asks for it too. Both read the device type, which must be
 * set before either runs.
 */
#include "awg/device/AWGCompilerConfig.h"

#include <algorithm>

namespace vexal::awg {

AWGCompilerConfig AWGCompilerConfig::forDevice(DeviceType type) {
  AWGCompilerConfig config;
  config.deviceType = type;
  config.useDeviceDefaults();
  return config;
}

// There is no default case: a value outside the enumeration leaves all three fields as they were.
void AWGCompilerConfig::useDeviceDefaults() {
  // Two channels per core on every family but the quantum analyzer's; the
  // auxiliary outputs belong to the BRALO family; only DORVIK loads waveforms
  // on the program's request.
  switch (deviceType) {
  case DeviceType::BRALOLI:
  case DeviceType::BRALOQA:
    channelsPerCore = 2;
    auxChannelsPerCore = 4;
    explicitLoad = false;
    break;
  case DeviceType::DORVIK:
    channelsPerCore = 2;
    auxChannelsPerCore = 0;
    explicitLoad = true;
    break;
  case DeviceType::FENWYQA:
    channelsPerCore = 1;
    auxChannelsPerCore = 0;
    explicitLoad = false;
    break;
  case DeviceType::FENWYSG:
    channelsPerCore = 2;
    auxChannelsPerCore = 0;
    explicitLoad = false;
    break;
  }
}

namespace {

/// What the AWG module takes from each device family's record.
struct FamilyLayout {
  DeviceType type;
  SampleFormat sampleFormat;
  uint32_t memoryBase;
  bool directMemory;
  bool fifoPlayMode;
};

constexpr FamilyLayout familyLayouts[] = {
    {DeviceType::BRALOLI, SampleFormat::Packed14, 0xD0000000, false, false},
    {DeviceType::DORVIK, SampleFormat::Packed16, 0x80000000, true, true},
    {DeviceType::BRALOQA, SampleFormat::Packed14, 0xD0000000, false, false},
    {DeviceType::FENWYQA, SampleFormat::Fenwy, 0, false, false},
    {DeviceType::FENWYSG, SampleFormat::Packed16, 0, true, false},
};

}  // namespace

// The table holds each type once, so at most one row is copied; without a match the four fields
// keep their values.
void AWGCompilerConfig::useFamilyLayout() {
  for (const FamilyLayout& family : familyLayouts)
    if (family.type == deviceType) {
      sampleFormat = family.sampleFormat;
      memoryBase = family.memoryBase;
      directMemory = family.directMemory;
      fifoPlayMode = family.fifoPlayMode;
    }
}

uint64_t AWGCompilerConfig::deviceMemorySize() const {
  constexpr uint64_t standard = 0x10000000, extended = 0x80000000;
  switch (deviceType) {
  case DeviceType::FENWYQA:
  case DeviceType::FENWYSG: return extended;
  case DeviceType::DORVIK:
    // The option must equal "ME" exactly, and only DORVIK looks at the option list.
    return std::find(deviceOptions.begin(), deviceOptions.end(), "ME") != deviceOptions.end() ? extended : standard;
  default: return standard;
  }
}

std::string AWGCompilerConfig::channelGroupingName() const {
  if (deviceType != DeviceType::DORVIK) return {};
  // The second number is the core count times DORVIK's two channels per core: 2 cores give 4,
  // hence "2x4".
  switch (coreCount) {
  case 1: return "4x2";
  case 2: return "2x4";
  case 4: return "1x8";
  default: return {};
  }
}

}  // namespace vexal::awg
