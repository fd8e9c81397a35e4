// The PID advisor's settings record and the coefficient selection masks of advise and tune.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal::pid {

/// The settings of the PID advisor: most module parameters are bound to its fields, and the loop
/// model, the fit target and the tuner work on copies.
struct PidParams {
  std::int64_t tfInput = 1;
  std::int64_t tfOutput = 1;
  std::int64_t tfClosedLoop = 1;
  /// "pll" (any letter case) models the instrument's PLL instead of its PID.
  std::string pidType = "pid";
  double p = 1.0;
  double i = 100000.0;
  double d = 0.0;
  double dLimitTimeConstant = 0.0;
  double rate = 14060000.0;
  std::int64_t inputIndex = 0;
  std::int64_t outputIndex = 0;
  bool sameChannel = false;
  /// Which coefficients advise optimises (CoefficientMask bits).
  std::int64_t mode = 3;
  double targetBw = 10000;
  /// Written only in a fit target's copy.
  double effectiveTargetBw = 10000;
  std::int64_t autoBw = 1;
  std::int64_t autoLimit = 1;
  bool modelChanged = true;
  bool pllAutoTimeConstant = false;
  std::int64_t dutSource = 0;
  double dutDelay = 0;
  double dutGain = 1.0;
  double dutBw = 1000;
  double dutFCenter = 100000;
  double dutDamping = 0.707;
  double dutQ = 10;
  std::int64_t demodHarmonic = 1;
  double demodTimeConstant = 0.0001;
  std::int64_t demodOrder = 4;
  double minTimeConstant = 1e-8;
  double displayTimeStart = 0;
  double displayTimeStop = 60.0;
  double displayFreqStart = 0.01;
  double displayFreqStop = 10000;
  bool advancedMode = false;
  /// Which coefficients tune adjusts (CoefficientMask bits).
  std::int64_t tunerMode = 3;
  double tunerAverageTime = 0.05;

  /// Whether pidType names the PLL.
  bool isPll() const;
};

/// The coefficients that advise and tune optimise, each one bit of a selection mask, in mask order.
enum class Coefficient { p = 0, i = 1, d = 2, dLimitTimeConstant = 3 };

inline constexpr Coefficient kCoefficients[] = {Coefficient::p, Coefficient::i, Coefficient::d,
                                                Coefficient::dLimitTimeConstant};

/// Whether a selection mask holds a coefficient.
inline bool isSelected(std::int64_t mask, Coefficient c) { return (mask >> static_cast<int>(c) & 1) != 0; }

/// The field of a coefficient.
double& coefficientField(PidParams& params, Coefficient c);
double coefficientField(const PidParams& params, Coefficient c);

/// The selected coefficients of params, in mask order.
std::vector<double> selectedCoefficients(const PidParams& params, std::int64_t mask);
/// Writes x, in mask order, into the selected coefficients of params.
void assignSelectedCoefficients(PidParams& params, std::int64_t mask, const std::vector<double>& x);

}  // namespace vexal::pid
