// The PLL advisor's computations: rate snapping, the coefficient design and the response evaluation.
#pragma once

#include <cstdint>
#include <vector>

namespace vexal::pll {

/// The loop as the advisor holds it: design inputs, gains in the units of the loop model, the loop
/// rate and the demodulator.
struct PllSettings {
  double targetBandwidth = 10000.0;
  int64_t order = 1;
  double demodBandwidth = 20000.0;
  double kp = 1.0;
  double ki = 0.0;
  double kd = 0.0;
  uint64_t rateExponent = 0;
  double rate = 0.0;
};

/// The results of a response computation.
struct PllResponse {
  double pllBandwidth = 0.0;
  double phaseMargin = 0.0;
  double phaseMarginFrequency = 0.0;
  bool stable = false;
  std::vector<double> bodeGrid;
  std::vector<double> bodeX;
  std::vector<double> bodeY;
};

/// The phase margin in degrees from which a loop counts as stable.
inline constexpr double kStabilityThreshold = 60.0;
/// The closed-loop magnitude of the -3 dB point, 10^-0.15.
inline constexpr double kMinus3dB = 0.7079457843841379;

/// The rate exponent (0 to 7) nearest to a requested loop rate; a rate of 0 or below, or one too
/// small to divide by, gives 0.
uint64_t snapRateExponent(double rate);

/// The gains of the loop model from the parameters "p", "i", "d", and back.
double kpFromP(double p);
double kiFromI(double i);
double kdFromD(double d);
double pFromKp(double kp);
double iFromKi(double ki);
double dFromKd(double kd);

/// Proposes the demodulator bandwidth, loop rate and gains P and I (D is 0) for the target bandwidth
/// and filter order of the settings. An order outside 1 to 8 is logged and replaced by 1. Gains the
/// search cannot reach keep their values.
void design(PllSettings& settings);

/// The closed-loop response, bandwidth, phase margin and stability of the loop. Throws
/// QVAPIException "Illegal order for demodulator." for an order outside 0 to 8.
PllResponse computeResponse(const PllSettings& settings);

}  // namespace vexal::pll
