// Puts the samples of one node onto the time grid of one trigger: exact assignment, box-car means,
// linear interpolation or the nearest sample, with gap-based loss detection.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "acquisition/NodeTrigMetaData.h"
#include "nodes/CoreNodeVisitor.h"

namespace vexal {

/// Computes one grid row from the node it visits; made for one visit, with every field set by its maker.
///
/// Column j lies at `start` + j × `step` device ticks. Data on that lattice (the last chunk's spacing
/// is `step`, its last time stamp a whole number of steps from `start`, no rate change) is copied
/// sample by sample; anything else is averaged over [E − step/2, E + step/2) when dense enough, else
/// interpolated (modes 2 and 4) or taken from the nearer sample (other modes). A `step` of 0 has no
/// grid: the row is left as it was made.
class DataResampler final : public ForwardingNodeVisitor<DataResampler> {
 public:
  std::shared_ptr<NodeTrigMetaData> target;
  /// Entry k feeds value row k of `target`; exactly as many entries as the target has rows.
  const std::vector<int64_t>* signalIndices = nullptr;
  uint64_t start = 0;
  uint64_t step = 0;
  uint64_t cols = 0;
  int32_t mode = 0;
  /// Receives the frequency of a demodulator or impedance node; may be null.
  double* frequencyOut = nullptr;
  bool preview = false;

 private:
  friend class ForwardingNodeVisitor<DataResampler>;
  template <typename T>
  void visitData(const qvData<T>& node);
  void visitNone(const qvNodeNone&) {}
};

}  // namespace vexal
