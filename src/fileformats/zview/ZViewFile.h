// One node's ZView text files: a header and one line per impedance sample or sweep point, from a template.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fileformats/common/SaveFileBase.h"
#include "fileformats/common/SaveTemplate.h"
#include "fileformats/common/TextTemplate.h"

namespace vexal {

struct ChunkHeader;
struct CoreImpedanceSample;
class CoreSweeperWave;

/// The ZView files <node path as name>_NNNNN.txt of one node, filled from the user's template
/// "savefile_template.txt" (created from the default on first use): its header once per file (and per
/// sweep), its last line once per data point, "${name}" placeholders replaced by values.
class ZViewFile : public SaveFileBase {
 public:
  static constexpr uint64_t kMaxFileBytes = 0xC800000;

  /// Loads the template from `templateDirectory` (the settings folder unless a caller names another).
  ZViewFile(std::string nodePath, std::string directory, std::string baseName, const std::string& templateDirectory);

  /// The header, its placeholders filled from the chunk header and `points`; its lines are counted.
  void writeHeader(const ChunkHeader& header, uint64_t points);
  /// One line of an impedance sample; the first sample's time stamp starts the relative time.
  void writeSampleLine(const CoreImpedanceSample& sample);
  /// The line of sweep point `index`.
  void writeSweepLine(const CoreSweeperWave& wave, uint64_t index);

  /// Before a sample: a file that has reached its limits is closed and the next one opened.
  void rotateIfNeeded();

  void setTimeBase(double timeBase) { timeBase_ = timeBase; }
  const SaveTemplate& saveTemplate() const { return template_; }

 private:
  void writeLine(std::vector<std::string>& values);

  uint64_t rowCounter_ = 0;
  uint64_t firstTimestamp_ = 0;
  double timeBase_ = 0.0;
  uint64_t maxRows_ = std::numeric_limits<uint64_t>::max();
  uint64_t maxFileBytes_ = kMaxFileBytes;
  SaveTemplate template_;
  TextTemplate header_;
  TextTemplate row_;
  std::vector<std::string> values_;
};

}  // namespace vexal
