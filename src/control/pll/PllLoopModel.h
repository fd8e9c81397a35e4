// The discrete model of a lock-in instrument's phase-locked loop and its evaluation on frequency grids.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vexal::pll {

/// The rate of the fastest loop, in Hz; a loop runs at kBaseRate / 2^rateExponent.
inline constexpr double kBaseRate = 14062500.0;
/// The highest rate exponent of the loop.
inline constexpr uint64_t kMaxRateExponent = 7;

/// The loop rate of a rate exponent.
double loopRate(uint64_t rateExponent);

/// One discrete transfer function: coefficients in descending powers of z, sampled at 1/sampleTime.
struct PllTransferFn {
  std::vector<double> numerator;
  std::vector<double> denominator;
  double sampleTime = 0.0;
};

/// A factor of a cascade: a transfer function raised to an exponent.
struct PllCascadeFactor {
  PllTransferFn transferFn;
  uint64_t exponent = 1;
};

/// An ordered product of factors.
using PllCascade = std::vector<PllCascadeFactor>;

/// The outcome of a phase-margin search: one margin in degrees at one frequency in Hz.
struct PllMarginResult {
  bool valid = false;
  std::vector<double> phaseMargins;
  std::vector<double> frequencies;
};

/// The loop at one set of gains: oscillator, delay, demodulator filter and PID controller, and the
/// open and closed loops made from them. Gains are per sample at kBaseRate, phases in units of pi.
class PllLoopModel {
 public:
  /// Throws QVAPIException "Illegal order for demodulator." for an order outside 0 to 8.
  PllLoopModel(double kp, double ki, double kd, int64_t order, double demodBandwidth, uint64_t rateExponent);

  uint64_t rateExponent;
  double fs;
  PllTransferFn delay;
  PllTransferFn filterStage;
  PllTransferFn filter;
  PllTransferFn controller;
  PllTransferFn oscillator;
  PllTransferFn openLoop;
  PllTransferFn closedLoop;
};

/// The product of two transfer functions (polynomial products of numerators and denominators).
PllTransferFn multiply(const PllTransferFn& a, const PllTransferFn& b);
/// Removes the leading and trailing coefficients that are zero in both numerator and denominator.
void normalize(PllTransferFn& tf);

/// The value at z = exp(j 2 pi f sampleTime).
std::complex<double> evaluate(const PllTransferFn& tf, double frequency);
std::vector<std::complex<double>> evaluate(const PllTransferFn& tf, const std::vector<double>& frequencies);

/// Magnitude and phase (radians, principal values summed) of a cascade at a frequency.
std::pair<double, double> evaluateCascade(const PllCascade& cascade, double frequency);
void evaluateCascade(const PllCascade& cascade, const std::vector<double>& frequencies, std::vector<double>& magnitudes,
                     std::vector<double>& phases);

/// Replaces an open-loop magnitude and phase by those of the closed loop L / (1 + L).
void closedLoopFromOpen(double& magnitude, double& phase);

/// The scan behind both bandwidth searches: the first frequency, in passes of ever finer steps from
/// 10 Hz down to 0.1 mHz below 1 MHz, at which the magnitude is below the threshold.
double searchBandwidth(const std::function<double(double)>& magnitudeAt, double threshold);
/// The first frequency at which the closed loop of an open-loop cascade falls below the threshold.
double findBandwidth(const PllCascade& openLoop, double threshold);
/// The first frequency at which the magnitude of a (closed-loop) transfer function falls below the threshold.
double findBandwidth(const PllTransferFn& closedLoop, double threshold);

/// The phase margin of an open-loop cascade, taken where the closed loop falls below 1.
PllMarginResult findPhaseMargin(const PllCascade& openLoop);

std::vector<double> linspace(double a, double b, std::size_t n);
/// n points from 10^a to 10^b, evenly spaced in the exponent.
std::vector<double> logspace(double a, double b, std::size_t n);
std::vector<double> phaseDegrees(const std::vector<std::complex<double>>& values);
std::vector<double> magnitudeDb(const std::vector<std::complex<double>>& values);

}  // namespace vexal::pll
