// The settings block of the scope module that every record processor reads.
#pragma once

#include <cstdint>
#include <string>

namespace vexal::detail {

/// The scope module's settings, bound to its parameters and passed to every record processor by
/// reference; the processors also report the record count and segment errors through it.
struct ScopeSettings {
  /// Largest number of records kept per result node; 0 and 1 set no bound.
  uint64_t historyLength = 100;
  bool clearHistory = false;
  int64_t records = 0;
  bool recordsChanged = false;
  /// Flags byte of the last invalid or record-starting segment.
  int64_t error = 0;
  bool errorChanged = false;
  /// Why the last shot that could not be used was dropped, for the caller; the module raises it at the
  /// caller's next call and empties it.
  std::string unusableShot;
  /// The module's session is at an API level whose scope events carry no segment count (4 and below):
  /// only then may a segment error suggest a higher level.
  bool levelWithoutSegmentCounts = false;
  /// Full-scale factor of channels whose scaling the instrument leaves undefined.
  double externalScaling = 1.0;
  /// 0 and 2 pass-through, 1 moving average, 3 FFT.
  int32_t mode = 1;
  bool lastReplace = false;
  int64_t averagerWeight = 10;
  bool averagerRestart = false;
  /// 0 linear, 1 PCHIP.
  int32_t resamplingMode = 0;
  /// Window code of `FftWindowType`.
  int32_t fftWindow = 0;
  bool fftPower = false;
  bool fftSpectralDensity = false;
};

}  // namespace vexal::detail
