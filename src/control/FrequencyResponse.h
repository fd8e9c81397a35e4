// Frequency response, DC gain, bandwidth and zero-pole-gain form of transfer functions.
#pragma once

#include <complex>
#include <vector>

#include "control/TransferFn.h"

namespace vexal::control {

/// 2 pi, the factor from Hz to rad/s.
inline constexpr double kTwoPi = 6.283185307179586;

/// Magnitudes (linear) and phases (radians, not unwrapped) at a list of frequencies.
struct BodeData {
  std::vector<double> magnitude;
  std::vector<double> phase;
};

/// Zeros, poles and gain of a transfer function.
struct Zpk {
  std::vector<std::complex<double>> zeros;
  std::vector<std::complex<double>> poles;
  double gain = 1.0;
};

/// num(x)/den(x) by Horner; 0 for an all-zero numerator, +infinity for a zero denominator.
std::complex<double> polyRatio(RealPoly num, RealPoly den, std::complex<double> x);

/// The value of tf at a point s (continuous) or z (discrete), delay included.
std::complex<double> evalAt(const TransferFn& tf, std::complex<double> point);

/// The response at each frequency: rad/s, or Hz when inHz.
BodeData bode(const TransferFn& tf, const std::vector<double>& freqs, bool inHz);
std::vector<std::complex<double>> freqresp(const TransferFn& tf, const std::vector<double>& freqs, bool inHz);

/// The gain at s = 0 (continuous) or z = 1 (discrete), after common factors s or z are removed;
/// the delay is ignored.
double dcgain(const TransferFn& tf);

/// The lowest frequency at which the gain crosses 10^-0.15 of the DC gain (the -3 dB point), in
/// Hz when inHz, else rad/s. NaN for an infinite DC gain, +infinity for a zero one or no crossing.
double bandwidth(const TransferFn& tf, bool inHz);

/// Fills roots with the roots of v and returns its leading nonzero coefficient (NaN for empty v).
double leadingCoef(const RealPoly& v, std::vector<std::complex<double>>& roots);

Zpk zpk(const TransferFn& tf);

}  // namespace vexal::control
