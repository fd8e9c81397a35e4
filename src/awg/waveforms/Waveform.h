// One waveform of a compilation: its samples, where it came from and where it goes in wave memory.
#pragma once

#include "awg/device/DeviceConstants.h"
#include "awg/device/Signal.h"
#include "awg/values/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

/// Where a waveform's samples come from.
enum class WaveformKind : int32_t {
  TextFile = 0,    ///< a CSV or TXT file; samples read on first need
  BinaryFile = 1,  ///< a raw sample file; samples given at registration
  Generated = 2,   ///< a waveform function, a declared wave variable or a filler
};

/// One waveform of a compilation, shared by the wavetable and everything that
/// refers to it (wave variables, program nodes, the image writer).
class Waveform {
 public:
  /// The wave file behind a file waveform, shared with the waveform's copies.
  struct File {
    std::string path;
    uint32_t format = 0;               ///< 0 plain numbers, 1 time and value pairs, 2 time and value columns
    uint32_t columnsAreChannels = 1;   ///< 0 when each line of a plain file is one channel
    uint32_t integerSamples = 1;       ///< cleared when the file holds floating-point numbers
    std::vector<uint32_t> contentKey;  ///< empty until the file cache has computed it
  };

  Waveform(std::string name, WaveformKind kind, const DeviceConstants* constants);
  /// One that holds its samples from the start: the empty signal of the
  /// other constructor, with its marker bits, is never made for it.
  Waveform(std::string name, WaveformKind kind, const DeviceConstants* constants, Signal samples);

  std::string name;
  WaveformKind kind;
  std::string functionText;  ///< the call text shown in the waveform index
  std::shared_ptr<File> file;
  bool load = false;  ///< marked for loading into wave memory
  uint32_t address = 0;
  std::string functionName;      ///< the waveform function that generated it; empty otherwise
  std::vector<Value> arguments;  ///< the argument values of that call
  int32_t useCount = 1;          ///< how many equal calls share this waveform
  bool modified = false;         ///< a sample was changed after creation: never reused
  bool placementMark = false;    ///< kept for the load placement and the cache allocator
  bool nameClash = false;        ///< another wave file of the same name was registered
  int32_t playConfig = 0;
  uint32_t alignment = 0;        ///< bytes; the device's wave alignment or a cache page
  uint32_t allocationSize = 0;   ///< bytes reserved in wave memory
  bool fixedAllocation = false;  ///< needs cache pages of its own in FIFO allocation
  bool cached = false;           ///< allocation gave it cache pages of its own
  int32_t line = -1;             ///< source line that generated it; -1 for all others
  int32_t index = -1;            ///< wave index; -1 means none
  bool unread = false;           ///< a binary wave file whose samples are read at its first look-up
  const DeviceConstants* constants;
  Signal signal{uint64_t{0}};

  /// Bytes of wave memory the waveform takes: its channels of its length padded
  /// to the device's granularity and minimum length.
  uint32_t getMemorySize() const;
};

}  // namespace vexal::awg
