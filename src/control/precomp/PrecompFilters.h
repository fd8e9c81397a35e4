// The precompensation filter stages of an AWG output as the instrument computes them, and their inverses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vexal::precomp {

/// Samples the instrument processes per clock cycle: the block length of the exponential and
/// high-pass stages.
inline constexpr std::size_t kParallelSamples = 8;
/// The alternating low-pass states of an exponential stage.
inline constexpr std::size_t kExponentialStates = 2;
inline constexpr std::size_t kExponentialStageCount = 8;
inline constexpr std::size_t kFirCoefficientCount = 40;
/// The longest bounce delay the instrument realises, in samples.
inline constexpr std::size_t kMaxBounceSamples = 248;

/// A stage as a rational filter in z^-1: its own transfer function is second / first, and the
/// backward (compensated) wave applies first / second.
struct StageCoefficients {
  std::vector<double> first;
  std::vector<double> second;
};

/// The instrument's coefficient format: an 18-bit signed mantissa with 17, 21, 25 or 29 fraction
/// bits, chosen by the magnitude. Magnitudes of 1 or more saturate; NaN gives -1.
double quantizeCoefficient(double x);

/// The quantised per-sample coefficients (alpha, k) of an exponential stage.
std::pair<double, double> exponentialCoefficients(double timeConstant, double amplitude, double fs);

/// Forward model of one exponential stage, in place.
void exponentialModel(std::vector<double>& x, double timeConstant, double amplitude, double fs);
StageCoefficients exponentialPair(double timeConstant, double amplitude, double fs);
/// The time constant and amplitude the quantised coefficients of an exponential stage represent.
std::pair<double, double> snapExponential(double timeConstant, double amplitude, double fs);

/// Forward model of the high-pass compensation stage, in place.
void highpassModel(std::vector<double>& x, double timeConstant, double fs);
StageCoefficients highpassPair(double timeConstant, double fs);
/// The high-pass time constant the instrument realises.
double snapHighpass(double timeConstant, double fs);

/// The bounce delay in whole samples (rounded; saturated instead of overflowing).
std::size_t bounceSamples(double delay, double fs);
/// Forward model of the bounce stage, in place: an echo of `amplitude` after `samples`.
void bounceModel(std::vector<double>& x, std::size_t samples, double amplitude);
/// The bounce stage's pair; `samples` must not exceed the wave's length (a longer echo leaves every
/// sample of the wave alone).
StageCoefficients bouncePair(std::size_t samples, double amplitude);
/// The bounce delay the instrument realises: whole samples, at most kMaxBounceSamples.
double snapBounceDelay(double delay, double fs);

/// The 72 taps of the 40 FIR coefficients: the first 8 once, the others twice each.
StageCoefficients firPair(const std::vector<double>& coefficients);
/// The FIR coefficients as the instrument takes them: exactly 40, NaN as 0, limited to -4 .. 4 and
/// rounded to steps of 1/32768.
std::vector<double> normalizeFirCoefficients(std::vector<double> coefficients);

/// The rational filter B / A in direct form, in place; A is normalised by its first element unless
/// that is 0 or 1.
void applyFilter(std::vector<double> a, std::vector<double> b, std::vector<double>& x);

}  // namespace vexal::precomp
