// The configuration record of one sequencer compilation.
#pragma once

#include "awg/device/AwgDeviceType.h"
#include "awg/support/CompileLimits.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace vexal::awg {

/// Sample layout of waveform data in a program image.
enum class SampleFormat : int32_t { Packed14 = 0, Packed16 = 1, Fenwy = 2 };

/// Debug-print bits of the configuration (printed to standard output).
namespace debugprint {
constexpr uint64_t listing = 0x1;
constexpr uint64_t syntaxTree = 0x2;
constexpr uint64_t nodeTree = 0x4;
constexpr uint64_t scopes = 0x8;
constexpr uint64_t flowGraph = 0x10;
constexpr uint64_t machineCode = 0x20;
}  // namespace debugprint

/// Which AWG core a compilation is for and how it runs; read-only for every
/// reader, and outliving the compilation made from it.
struct AWGCompilerConfig {
  DeviceType deviceType = DeviceType::BRALOLI;
  SampleFormat sampleFormat = SampleFormat::Packed14;
  double sampleRate = std::numeric_limits<double>::quiet_NaN();
  uint32_t memoryBase = 0;
  uint32_t reserved0 = 0x00040002;
  bool directMemory = false;
  bool fifoPlayMode = false;
  /// Waveform channels of one AWG core, and those of its auxiliary outputs.
  uint16_t channelsPerCore = 2;
  uint16_t auxChannelsPerCore = 4;
  /// The program may load waveforms itself (prefetch), and a core of a channel
  /// group that plays no waveform still gets a play entry.
  bool explicitLoad = false;
  /// Cores of the channel group that run the program together.
  uint64_t coreCount = 1;
  /// Index of the channel group on the device (the AWG index divided by the core count).
  uint64_t groupIndex = 0;
  /// Index of the core being compiled within its group, from 0.
  uint64_t coreIndex = 0;
  /// DORVIK's channel grouping: 1, 2 or 4 cores per group.
  uint32_t channelGrouping = 1;
  std::vector<std::string> deviceOptions;
  uint64_t optimizerOptions = 255;
  uint64_t debugFlags = 0;
  uint64_t unrollLimit = 0x20000;
  bool annotateListing = false;
  bool timingAnalysis = false;
  bool compressSections = false;
  uint64_t waveCacheSize = 0x8000000;
  std::filesystem::path waveCacheDirectory;
  /// What the compilation may take of the machine; the defaults serve every
  /// caller (tests lower them to show a limit on a small program).
  CompileLimits limits;

  /// A configuration for the device type with that type's channel counts and
  /// explicit-load flag; every other field keeps its default.
  static AWGCompilerConfig forDevice(DeviceType type);
  /// Sets the channel counts and the explicit-load flag of the configured device type.
  void useDeviceDefaults();
  /// Sets what the AWG module takes from the device family: the sample
  /// format, the memory base, the direct-memory flag and the FIFO play mode
  /// the device type requires.
  void useFamilyLayout();

  /// Bytes of device memory a program image may fill on the configured
  /// device (a larger image is refused when it is uploaded): 2 GiB on the
  /// FENWY types and on DORVIK with the option "ME", 256 MiB otherwise. No
  /// waveform can be larger.
  uint64_t deviceMemorySize() const;

  /// On DORVIK the channel grouping text of the core count: 1 "4x2", 2 "2x4",
  /// 4 "1x8"; empty otherwise.
  std::string channelGroupingName() const;
};

}  // namespace vexal::awg
