/*
 * Estimates the resistance and the reactive part of a measured reference, reports both as a
 * message and, on request, throws when the resistance does not fit the step. A target above 100
 * Ohm is read as a resistor with parallel capacitance, a smaller one as a resistor with series
 * inductance. Each model averages its values over separate frequency bands, and the loops stop at
 * the upper band edge, which relies on rising frequencies. The message is added before any check,
 * so the measured values are reported even when the function throws.
 */
#include "impedance/TraceValidation.h"

#include <cmath>
#include <numbers>
#include <string>

#include <boost/format.hpp>

#include "foundation/Exceptions.h"
#include "foundation/utilities/NumberFormat.h"

namespace vexal {
namespace {

constexpr uint64_t kUnderflowFlags = 0x1000040;  // bits 6 and 24 of an impedance sample's flags

/// A mean and the number of points it was taken from.
struct Estimate {
  double sum = 0.0;
  std::size_t count = 0;
  void add(double value) {
    sum += value;
    ++count;
  }
  // NaN marks a mean without points, which would otherwise look like a measured 0.
  double value() const { return count > 0 ? sum / static_cast<double>(count) : std::nan(""); }
};

/// "<label> = <value> <prefix><unit>" with the number scaled to its SI prefix, or "<label> = NaN".
std::string scaled(const char* format, double value, const char* unit) {
  // The format must hold two placeholders, number then prefix; boost::format throws on a different
  // count.
  const SiPrefix scale = siPrefixScale(value, unit);
  return (boost::format(format) % (value * scale.factor) % scale.prefix).str();
}

std::string estimateText(const char* label, const char* format, const Estimate& estimate, const char* unit) {
  if (estimate.count == 0) return std::string(label) + " = NaN";
  return scaled(format, estimate.value(), unit);
}

}  // namespace

void validateTrace(const TraceValidationContext& context, const std::vector<double>& frequencies,
                   const std::vector<double>& realz, const std::vector<double>& imagz, const ReferencePair& target,
                   const std::vector<uint64_t>& flags, bool twoTerminal, bool check, CalibMessages& messages) {
  const double r = target.first;
  const double c = target.second;
  // Written as a negation so that a NaN capacitance also returns, like a target of 10 pF or more,
  // without message or check.
  if (!(c < 1e-11)) return;
  const bool internal = context.effectiveMode == ImpedanceCalibMode_enum::INTERNAL;
  std::string text = internal ? std::string(twoTerminal ? "2T" : "4T") + " measurement " : "Measurement ";
  const double twoPi = 2.0 * std::numbers::pi;

  Estimate resistance;
  Estimate reactive;
  bool underflow = false;
  if (r > 100.0) {
    // Parallel R || C: Rp from the low frequencies, Cp from one decade above the corner.
    const double corner = 1.0 / (r * twoPi * 1e-11);
    // The corner is that of r with 10 pF: 1 MOhm gives about 15.9 kHz, so Cp is taken from 15.9 to
    // 159 kHz. For 100 MOhm the corner of 159 Hz is raised to 2 kHz. When fmax exceeds 100 kHz,
    // the points between the two serve neither estimate.
    const double fmax = corner > 2000.0 ? corner : 2000.0;
    for (std::size_t j = 0; j < frequencies.size(); ++j) {
      const double f = frequencies[j];
      const double x = imagz.at(j);
      const double re = realz.at(j);
      if (f < fmax && f < 100000.0) {
        // The parallel resistance is |Z|^2 / |Re Z|: 50 - 50i Ohm gives 5000 / 50 = 100 Ohm. The
        // guard avoids dividing by a real part near zero.
        if (std::fabs(re) >= 1e-12) resistance.add((re * re + x * x) / std::fabs(re));
        if ((flags.at(j) & kUnderflowFlags) != 0) underflow = true;
      } else if (f >= fmax) {
        if (f >= 10.0 * fmax) break;
        // Only capacitive points, with a negative imaginary part, can yield a capacitance.
        if (x < 0.0) reactive.add(-x / ((re * re + x * x) * twoPi * f));
      }
    }
    text += resistance.count > 0 ? scaled("Rp = %0.2f %s&#8486;, ", resistance.value(), "&#8486;") : "Rp = NaN ";
    text += scaled("(target %0.0f %s&#8486;), ", r, "&#8486;");
    text += estimateText("Cp", "Cp = %0.3f %sF", reactive, "F");
  } else {
    // Series R + L: Rs below 2 kHz, Ls from 2 kHz up to 20 kHz.
    for (std::size_t j = 0; j < frequencies.size(); ++j) {
      const double f = frequencies[j];
      if (f < 2000.0) {
        resistance.add(realz.at(j));
      } else {
        if (f >= 20000.0) break;
        const double x = imagz.at(j);
        // Inductive points only: 0.0628 Ohm at 10 kHz gives about 1 uH.
        if (x > 0.0) reactive.add(x / (twoPi * f));
      }
    }
    text += resistance.count > 0 ? scaled("Rs = %0.2f %s&#8486;, ", resistance.value(), "&#8486;") : "Rs = NaN ";
    text += scaled("(target %0.0f %s&#8486;), ", r, "&#8486;");
    text += estimateText("Ls", "Ls = %0.3f %sH", reactive, "H");
  }
  if (internal) {
    const SiPrefix current = siPrefixScale(context.appliedCurrentRange, "A");
    const SiPrefix voltage = siPrefixScale(context.appliedVoltageRange, "V");
    text += (boost::format(", (%0.2f%sA / %0.2f%sV).") % (context.appliedCurrentRange * current.factor) %
             current.prefix % (context.appliedVoltageRange * voltage.factor) % voltage.prefix)
                .str();
  }
  addStatusMessage(messages, CalibMessageLevel::Info, text);

  if (!check || resistance.count == 0) return;
  if (underflow) {
    VEXAL_THROW(QVException("Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a "
                            "4T carrier is used for open calibration by mistake."));
  }
  const double measured = resistance.value();
  // An internal two-terminal measurement is expected to read 100 Ohm more than its target, so a 1
  // kOhm load passes from about 1045 to 1155 Ohm.
  const double offset = twoTerminal && internal ? 100.0 : 0.0;
  // Load steps, and every step of mode LLL, must lie within 5 % of the target. Other steps are
  // told apart by the target alone: above 1 MOhm a lower bound applies, otherwise an upper one.
  if (context.effectiveMode == ImpedanceCalibMode_enum::LLL || context.step == 2 || context.step == 3) {
    if (measured > 1.05 * (offset + r) || measured < 0.95 * (offset + r)) {
      std::string message = "Measurement value out of tolerance. ";
      if (r < 1000.0) message += "Try to use a calibration resistor > 1k&#8486;.";
      VEXAL_THROW(QVException(message));
    }
  } else if (r > 1e6) {
    if (measured < 950000.0) VEXAL_THROW(QVException("Too small measurement value during calibration."));
  } else if (measured > 1.05 * (offset + 10.0)) {
    VEXAL_THROW(QVException("Too big measurement value during calibration."));
  }
}

}  // namespace vexal
