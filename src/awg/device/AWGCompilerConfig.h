// The configuration record of one sequencer compilation.
#pragma once

#include "awg/device/AwgDeviceType.h"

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
} // namespace debugprint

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
  uint64_t coreCount = 1;
  uint64_t reserved1 = 0;
  uint64_t coreIndex = 0;
  std::vector<std::string> deviceOptions;
  uint64_t optimizerOptions = 255;
  uint64_t debugFlags = 0;
  uint64_t unrollLimit = 0x20000;
  bool annotateListing = false;
  bool timingAnalysis = false;
  bool compressSections = false;
  uint64_t waveCacheSize = 0x8000000;
  std::filesystem::path waveCacheDirectory;

  /// On DORVIK the channel grouping text of the core count: 1 "4x2", 2 "2x4",
  /// 4 "1x8"; empty otherwise.
  std::string channelGroupingName() const;
};

} // namespace vexal::awg
