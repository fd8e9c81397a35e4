// Bandwidth factors and settling times of the demodulators' low-pass filters by filter order.
#pragma once

#include <cstdint>

namespace vexal {

/// One demodulator filter order (0 to 8) and the conversions between its time constant, bandwidths and settling time.
class DemodulatorFilter {
 public:
  explicit DemodulatorFilter(std::int64_t order) : order_(order) {}

  std::int64_t order() const { return order_; }

  /// The 3 dB bandwidth factor; throws QVAPIException for an order outside 0 to 8.
  double factor3dB() const;
  /// The noise-equivalent bandwidth factor; throws QVAPIException for an order outside 0 to 8.
  double factorNEBW() const;

  double timeConstantToBandwidth3dB(double timeConstant) const;
  double timeConstantToBandwidthNEBW(double timeConstant) const;
  double bandwidth3dBToNEBW(double bandwidth3dB) const;

  /// Time constants after which a step response is within the relative inaccuracy of its final value.
  double settlingTimeConstants(double inaccuracy) const;

 private:
  std::int64_t order_;
};

/// Whether a duration covers a thousand time constants; time constants below 200 ns always do.
bool spansThousandTimeConstants(double timeConstant, double duration);

}  // namespace vexal
