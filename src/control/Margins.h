// Gain and phase margins of transfer functions, continuous and discrete.
#pragma once

#include <complex>
#include <vector>

#include "control/TransferFn.h"

namespace vexal::control {

/// The crossovers of a loop gain: gain margins as linear factors, phase margins in degrees,
/// their frequencies in rad/s.
struct StabilityMargins {
  bool stable = true;
  std::vector<double> gainMargins;
  std::vector<double> phaseMargins;
  std::vector<double> gainMarginFreqs;
  std::vector<double> phaseMarginFreqs;
};

/// Every gain and phase margin of tf; a delay enters through its Padé approximation.
StabilityMargins allmargin(const TransferFn& tf);

/// One gain margin (the one closest to 1 in octaves) and one phase margin (the smallest in
/// magnitude); +infinity with a NaN frequency where there is none.
StabilityMargins margin(const TransferFn& tf);
/// The same choice among margins already found.
StabilityMargins margin(const StabilityMargins& all);

/// The gain margins at the candidate frequencies that are real and positive, of a delay-free tf.
void gainMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& tf, StabilityMargins& margins);
/// The phase margins at the candidate frequencies that are real and positive, of a delay-free tf.
void phaseMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& tf, StabilityMargins& margins);

std::vector<double> realParts(const std::vector<std::complex<double>>& v);
std::vector<double> imagParts(const std::vector<std::complex<double>>& v);

/// G(1/z) of a discrete G(z), which on the unit circle is the conjugate of G.
TransferFn invertVariable(const TransferFn& tf);

}  // namespace vexal::control
