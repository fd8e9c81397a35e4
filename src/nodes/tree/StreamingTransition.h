// One point in time at which a recording is cut into segments.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexal {

/// The file settings of the segment that begins at a transition; the save engine reads them, the
/// node data model only carries them.
struct SegmentSaveSettings {
  int32_t fileFormat = 0;
  std::array<std::string, 3> texts;
  std::array<uint32_t, 2> values{};
};

/// Where a recording starts or stops, on the clock of every device taking part.
struct StreamingTransition {
  /// The time stamp of the first pair naming `device` exactly, else of the first pair, else 0.
  uint64_t timestampFor(const std::string& device) const;

  std::vector<std::pair<std::string, uint64_t>> deviceTimestamps;
  /// True: a segment begins here; false: the open segment ends here.
  bool start = false;
  /// Read on the last transition: non-streaming nodes give no piece, and the save engine saves unsplit.
  bool saveWhole = false;
  SegmentSaveSettings saveSettings;
};

}  // namespace vexal
