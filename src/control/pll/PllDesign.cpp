// The PLL advisor's design of gains, demodulator bandwidth and rate, and its response computation.
#include "control/pll/PllDesign.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>

#include "control/pll/PllBandwidthTables.h"
#include "control/pll/PllLoopModel.h"
#include "foundation/logging/Logging.h"

namespace vexal::pll {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kGainScale = -180.0;
/// The double nearest 1 / kBaseRate, by which the integral gain is scaled.
constexpr double kPerBaseSample = 7.111111111111111e-08;
constexpr std::size_t kCoarsePoints = 128;
constexpr std::size_t kFinePoints = 128;
constexpr std::size_t kBandPoints = 32;
constexpr std::size_t kShiftPoints = 64;
constexpr std::size_t kLoopPoints = 256;
constexpr std::size_t kRefinePoints = 384;
constexpr uint64_t kKiLoopPasses = 15;

double toDegrees(double radians) { return radians * 180 / kPi; }

/// How far the controller's response moves along the frequency axis when its integral gain is
/// divided by this ratio of two frequencies.
double shiftRatio(double u, double v, double fs) { return std::sin(kPi * u / fs) / std::sin(kPi * v / fs); }

/// The plant's response on a grid, in decibels and degrees (and plain magnitudes).
struct PlantResponse {
  std::vector<double> magnitude;
  std::vector<double> degrees;
  std::vector<double> db;
};

PlantResponse plantResponse(const PllCascade& plant, const std::vector<double>& grid) {
  PlantResponse r;
  std::vector<double> phases;
  evaluateCascade(plant, grid, r.magnitude, phases);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    r.degrees.push_back(toDegrees(phases[i]));
    r.db.push_back(20 * std::log10(r.magnitude[i]));
  }
  return r;
}

/// The controller's response on a grid, in degrees and decibels.
struct ControllerResponse {
  std::vector<double> degrees;
  std::vector<double> db;
};

ControllerResponse controllerResponse(const PllLoopModel& model, const std::vector<double>& grid) {
  const std::vector<std::complex<double>> values = evaluate(model.controller, grid);
  return {phaseDegrees(values), magnitudeDb(values)};
}

/// The ends of a plant response's band, which the windows of the integral search test against.
struct BandEnds {
  double dbLow;
  double dbHigh;
  double phaseLow;
  double phaseHigh;
};

BandEnds bandEnds(const PlantResponse& plant) {
  return {plant.db.front(), plant.db.back(), plant.degrees.front(), plant.degrees.back()};
}

/// Whether the controller's response from index l on, put over the plant's band of `width` points,
/// can meet the integral target: the phase condition of the band's high end holds (checked first).
bool highPhaseFits(const BandEnds& ends, const ControllerResponse& c, std::size_t l, double target) {
  return !(ends.phaseHigh + c.degrees[l] + 180 > target);
}

bool windowFits(const BandEnds& ends, const ControllerResponse& c, std::size_t l, std::size_t width, double target) {
  return !(target > ends.phaseLow + c.degrees[l + width - 1] + 180 || ends.dbHigh + c.db[l] > 0 ||
           ends.dbLow + c.db[l + width - 1] < 0);
}

/// The phase margin where controller (from index l) and plant together cross 0 dB, interpolated
/// between the two points around the crossing; b and gb carry the crossing's index and gain and
/// are kept by the caller between windows as the search requires.
double windowMargin(const PlantResponse& plant, const ControllerResponse& c, std::size_t l, std::size_t width,
                    std::size_t& b, double& gb) {
  for (std::size_t m = 0; m + 1 < width; ++m) {
    const double g = c.db[l + m] + plant.db[m];
    if (b == 0 || (g > 0 && gb > g)) {
      b = m;
      gb = g;
    }
    if (g < 0) break;
  }
  const double g1 = c.db[l + b + 1] + plant.db[b + 1];
  const double a = c.degrees[l + b] + 180 + plant.degrees[b];
  const double bb = c.degrees[l + b + 1] + 180 + plant.degrees[b + 1];
  return a + (bb - a) * gb / (gb - g1);
}

double demodBandwidthFor(double target, int64_t order) {
  const std::span<const BandwidthRow> table = bandwidthTable(order);
  std::size_t row = 0;
  while (row < table.size() && !(table[row].upperBound >= target)) ++row;
  double t = target;
  if (row == table.size()) {
    row = table.size() - 1;
    t = table[row].upperBound;
  }
  double bw = table[row].c2 * t * t + table[row].c1 * t + table[row].c0;
  if (bw <= 0) bw = row == 0 ? 10.0 : table[row - 1].fallback;
  return 1.02 * bw;
}

uint64_t designRateExponent(double demodBandwidth) {
  uint64_t i = 0;
  if (256 * demodBandwidth < kBaseRate) {
    i = 1;
    while (i < kMaxRateExponent && kBaseRate / std::ldexp(1.0, static_cast<int>(i)) > 256 * demodBandwidth) ++i;
  }
  return std::min(i, kMaxRateExponent);
}

/// The last step of the integral search: moves `ki` along the frequency axis until the loop's
/// margin near the crossing at g32[b] just stays above the target.
void refineIntegralGain(PllSettings& s, const PllCascade& plant, const std::vector<double>& g32, double step,
                        std::size_t b, double target) {
  const double center = std::log10(g32[b]);
  const std::vector<double> g3 = logspace(center - 3 * step, center + 4 * step, kFinePoints);
  const PlantResponse q = plantResponse(plant, g3);
  const BandEnds ends = bandEnds(q);
  const double s3 = std::log10(g3[1]) - std::log10(g3[0]);
  const PllLoopModel model(s.kp, s.ki, 0.0, s.order, s.demodBandwidth, s.rateExponent);
  const std::vector<double> g384 = logspace(std::log10(g3[0]) - 256 * s3, std::log10(g3[0]) + 127 * s3, kRefinePoints);
  const ControllerResponse c = controllerResponse(model, g384);
  std::size_t winner = 256;
  std::size_t b3 = 0;
  double gb3 = 0.0;
  for (std::size_t h = 256; h-- > 0;) {
    if (!highPhaseFits(ends, c, h, target) || !windowFits(ends, c, h, kFinePoints, target)) continue;
    const double margin = windowMargin(q, c, h, kFinePoints, b3, gb3);
    if (margin > target) {
      winner = h;
      continue;
    }
    const double ratio = shiftRatio(g384[winner], g384[256], model.fs);
    char text[96];
    std::snprintf(text, sizeof text, "Correcting the winning Ki by %0.4f on %d", ratio, static_cast<int>(winner));
    VEXAL_LOG(debug) << text;
    s.ki = s.ki / ratio;
    return;
  }
}

/// The integral search: shifts the controller's response along the frequency axis until a window
/// of the plant's band meets the integral target. Returns the crossing index to refine near, or
/// nothing when every pass failed.
std::optional<std::size_t> searchIntegralGain(PllSettings& s, double kiTmp, const PlantResponse& plant,
                                              const std::vector<double>& g32, double step, double target) {
  const BandEnds ends = bandEnds(plant);
  for (uint64_t c = 0; c < kKiLoopPasses; ++c) {
    VEXAL_LOG(debug) << "Start Ki loop " << c << ", Kp " << s.kp << ", Kitmp " << kiTmp;
    const PllLoopModel model(s.kp, kiTmp, 0.0, s.order, s.demodBandwidth, s.rateExponent);
    const double first = std::log10(g32[0]);
    std::vector<double> w;
    for (const double f : logspace(first, first + 255 * step, kLoopPoints))
      if (f < model.fs / 2) w.push_back(f);
    const ControllerResponse cr = controllerResponse(model, w);
    bool flag = true;
    // With fewer than 32 frequencies below half the rate no window fits, which counts as no window
    // passing the first test.
    for (std::size_t l = 0; l + kBandPoints <= w.size(); ++l) {
      if (!highPhaseFits(ends, cr, l, target)) continue;
      flag = false;
      if (!windowFits(ends, cr, l, kBandPoints, target)) continue;
      std::size_t b = 0;
      double gb = 0.0;
      if (windowMargin(plant, cr, l, kBandPoints, b, gb) > target) {
        if (c != 0 || l != 0) s.ki = kiTmp / shiftRatio(w[l], w[0], model.fs);
        return b;
      }
    }
    if (flag) return std::size_t{0};
    kiTmp /= shiftRatio(w[w.size() - kBandPoints], w[0], model.fs);
  }
  return std::nullopt;
}

/// The log line comparing the demodulator bandwidth with the closed loop's -3 dB bandwidth.
std::string bandwidthLine(const PllLoopModel& model, double demodBandwidth) {
  std::ostringstream calculated;
  calculated << findBandwidth(model.closedLoop, kMinus3dB);
  char text[64];
  std::snprintf(text, sizeof text, "%f", demodBandwidth);
  return std::string("BW = ") + text + " -> calc_bw = " + calculated.str();
}

}  // namespace

uint64_t snapRateExponent(double rate) {
  const double n = std::floor(std::log(1.8e9 / rate * 0.0078125) / std::log(2.0) + 0.5);
  // Infinities and NaN convert to no valid exponent, as negative exponents do.
  if (!std::isfinite(n) || n < 0) return 0;
  return std::min(static_cast<uint64_t>(n), kMaxRateExponent);
}

double kpFromP(double p) { return kGainScale * p; }
double kiFromI(double i) { return kGainScale * i * kPerBaseSample; }
double kdFromD(double d) { return kGainScale * d * kBaseRate; }
double pFromKp(double kp) { return kp / kGainScale; }
double iFromKi(double ki) { return ki / -1.28e-05; }
double dFromKd(double kd) { return kd / -2531250000.0; }

void design(PllSettings& s) {
  s.demodBandwidth = demodBandwidthFor(s.targetBandwidth, s.order);
  s.kd = 0.0;
  MarginTarget targets = marginTarget(s.order);
  if (s.order < 1 || s.order > 8) {
    VEXAL_LOG(warning) << "Illegal demodulator order " << s.order << ".";
    s.order = 1;
  }
  const double target = targets.margin - targets.offset;
  s.rateExponent = designRateExponent(s.demodBandwidth);
  const double fs = loopRate(s.rateExponent);
  s.rate = fs;

  const PllLoopModel plantModel(1.0, 0.0, 0.0, s.order, s.demodBandwidth, s.rateExponent);
  const PllCascade plant{
      {plantModel.oscillator, 1}, {plantModel.delay, 1}, {plantModel.filterStage, static_cast<uint64_t>(s.order)}};
  const auto order = static_cast<double>(s.order);
  const std::vector<double> g1 =
      logspace(std::log10(s.targetBandwidth / 100 / order), std::log10(s.demodBandwidth * 10 / order), kCoarsePoints);
  const PlantResponse coarse = plantResponse(plant, g1);
  std::size_t j = 0;
  while (j < kCoarsePoints && !(coarse.degrees[j] < targets.margin - 180)) ++j;
  if (j < 2 || j > 124) return;

  const std::vector<double> g2 = linspace(g1[j - 2], g1[j + 1], kFinePoints);
  const PlantResponse fine = plantResponse(plant, g2);
  std::size_t k = kFinePoints - 1;
  while (k > 0 && !(fine.degrees[k] > targets.margin - 180)) --k;
  s.kp = 1 / fine.magnitude[k];
  VEXAL_LOG(debug) << "Kp search: " << s.kp << " at " << k;

  double kiTmp = g2[k] * kPi * s.kp / fs * 0.25;
  const std::vector<double> g32 = logspace(std::log10(g2.front()), std::log10(g2.back()), kBandPoints);
  const double step = std::log10(g32[1]) - std::log10(g32[0]);
  const BandEnds ends = bandEnds(fine);

  {
    const PllLoopModel model(s.kp, kiTmp, 0.0, s.order, s.demodBandwidth, s.rateExponent);
    const std::vector<double> g64 =
        logspace(std::log10(g32[0]), std::min(std::log10(g32[kBandPoints - 1]) + 3, std::log10(fs / 2)), kShiftPoints);
    const ControllerResponse c = controllerResponse(model, g64);
    std::size_t l = 0;
    const auto fits = [&](std::size_t i) {
      return ends.phaseHigh + c.degrees[i] + 180 <= target && ends.phaseLow + c.degrees[i] + 180 >= target &&
             ends.dbHigh + c.db[i] <= 0 && ends.dbLow + c.db[i] >= 0;
    };
    while (l < kShiftPoints && !fits(l)) ++l;
    if (l < kShiftPoints) {
      VEXAL_LOG(debug) << "Idx search: " << l;
    }
    if (l == kShiftPoints)
      kiTmp /= shiftRatio(g64[kShiftPoints - 1], g64[0], fs);
    else if (l >= 1)
      kiTmp /= shiftRatio(g64[l - 1], g64[0], fs);
  }

  const std::optional<std::size_t> crossing = searchIntegralGain(s, kiTmp, fine, g32, step, target);
  if (crossing) refineIntegralGain(s, plant, g32, step, *crossing, target);
  VEXAL_LOG(debug) << "End of loops, Kp " << s.kp << ", Ki_i " << s.ki;
}

PllResponse computeResponse(const PllSettings& s) {
  const PllLoopModel model(s.kp, s.ki, s.kd, s.order, s.demodBandwidth, s.rateExponent);
  // The closed loop's own bandwidth is searched only when the line is written.
  VEXAL_LOG(debug) << bandwidthLine(model, s.demodBandwidth);
  PllResponse r;
  r.bodeGrid = logspace(std::log10(0.1), std::log10(200000.0), 250);
  for (const std::complex<double>& v : evaluate(model.closedLoop, r.bodeGrid)) {
    r.bodeX.push_back(v.real());
    r.bodeY.push_back(v.imag());
  }
  const PllCascade openLoop{{model.oscillator, 1},
                            {model.delay, 1},
                            {model.filterStage, static_cast<uint64_t>(std::max<int64_t>(s.order, 0))},
                            {model.controller, 1}};
  r.pllBandwidth = findBandwidth(openLoop, kMinus3dB);
  const PllMarginResult margin = findPhaseMargin(openLoop);
  r.phaseMargin = margin.phaseMargins.front();
  r.phaseMarginFrequency = margin.frequencies.front();
  r.stable = margin.valid && r.phaseMargin >= kStabilityThreshold;
  return r;
}

}  // namespace vexal::pll
