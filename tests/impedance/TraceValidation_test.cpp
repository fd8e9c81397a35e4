// Tests of the trace validation: the estimate texts and every threshold with its rejection text.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "foundation/Exceptions.h"
#include "impedance/TraceValidation.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using M = ImpedanceCalibMode_enum;
const double kTwoPi = 2.0 * std::numbers::pi;

/// A measured trace: frequencies with their impedance parts and flags.
struct Trace {
  std::vector<double> f, re, im;
  std::vector<uint64_t> flags;
  void add(double frequency, double real, double imag, uint64_t flag = 0) {
    f.push_back(frequency);
    re.push_back(real);
    im.push_back(imag);
    flags.push_back(flag);
  }
};

/// A series R + L: Rs below 2 kHz, the inductance between 2 and 20 kHz, garbage above.
Trace series(double r, double l) {
  Trace t;
  for (double f : {100.0, 500.0, 1000.0, 1999.0, 2000.0, 5000.0, 10000.0, 19999.0}) t.add(f, r, kTwoPi * f * l);
  t.add(20000.0, 1e9, -1e9);
  return t;
}

/// A parallel R || C, seen as its impedance at each frequency.
Trace parallel(double r, double c, const std::vector<double>& frequencies) {
  Trace t;
  for (double f : frequencies) {
    const std::complex<double> z = 1.0 / (1.0 / r + std::complex<double>(0, kTwoPi * f * c));
    t.add(f, z.real(), z.imag());
  }
  return t;
}

struct Outcome {
  std::string message;  ///< the one message added, or empty
  std::string thrown;   ///< the rejection, or "<nothing thrown>"
};

Outcome validate(const Trace& t, ReferencePair target, int64_t step, M mode = M::SOL, bool twoTerminal = false,
                 bool check = true) {
  CalibMessages messages;
  const TraceValidationContext context{mode, step, 0.01F, 1.0F};
  Outcome outcome;
  outcome.thrown = test::thrownText<QVException>(
      [&] { validateTrace(context, t.f, t.re, t.im, target, t.flags, twoTerminal, check, messages); });
  if (!messages.empty()) outcome.message = messages.back().text;
  EXPECT_LE(messages.size(), 1u);
  return outcome;
}

const std::string kNothing = "<nothing thrown>";

TEST(TraceValidation, ShortAsSeriesResistanceAndInductance) {
  Outcome o = validate(series(10.4, 2e-6), {0, 0}, 0);
  EXPECT_EQ(o.message, "Measurement Rs = 10.40 &#8486;, (target 0 &#8486;), Ls = 2.000 &#956;H");
  EXPECT_EQ(o.thrown, kNothing);
  EXPECT_EQ(validate(series(10.6, 2e-6), {0, 0}, 0).thrown, "Too big measurement value during calibration.");
  // Internal two-terminal pass: 100 Ohm of offset, so the bound is 115.5 Ohm.
  o = validate(series(115.0, 2e-6), {0, 0}, 0, M::INTERNAL, true);
  EXPECT_EQ(o.message,
            "2T measurement Rs = 115.00 &#8486;, (target 0 &#8486;), Ls = 2.000 &#956;H, (10.00mA / 1.00V).");
  EXPECT_EQ(o.thrown, kNothing);
  EXPECT_EQ(validate(series(116.0, 2e-6), {0, 0}, 0, M::INTERNAL, true).thrown,
            "Too big measurement value during calibration.");
  EXPECT_EQ(validate(series(116.0, 2e-6), {0, 0}, 0, M::INTERNAL, false).message.substr(0, 15), "4T measurement ");
}

TEST(TraceValidation, OpenAsParallelResistance) {
  // The open of the user modes (1e18 Ohm) has its corner at 2 kHz: Rp from the points below.
  const std::vector<double> f{100, 500, 1000, 1500, 3000, 10000, 19000, 25000};
  Outcome o = validate(parallel(900e3, 3e-12, f), {1e18, 0}, 1);
  EXPECT_EQ(o.thrown, "Too small measurement value during calibration.");
  EXPECT_EQ(o.message.substr(0, 44), "Measurement Rp = 900.00 k&#8486;, (target 1 ");
  o = validate(parallel(1e6, 3e-12, f), {1e18, 0}, 1);
  EXPECT_EQ(o.message, "Measurement Rp = 1.00 M&#8486;, (target 1 E&#8486;), Cp = 3.000 pF");
  EXPECT_EQ(o.thrown, kNothing);
}

TEST(TraceValidation, LoadWithinFivePercent) {
  const std::vector<double> f{100, 500, 1000, 1500};
  const std::pair<double, std::string> cases[] = {
      {950.0, kNothing},
      {1050.0, kNothing},
      {1060.0, "Measurement value out of tolerance. "},
      {940.0, "Measurement value out of tolerance. "},
  };
  for (const auto& [measured, thrown] : cases)
    EXPECT_EQ(validate(parallel(measured, 0, f), {1000, 0}, 2).thrown, thrown);
  EXPECT_EQ(validate(parallel(600, 0, f), {500, 0}, 3).thrown,
            "Measurement value out of tolerance. Try to use a calibration resistor > 1k&#8486;.");
  // In mode LLL every step is a load.
  EXPECT_EQ(validate(parallel(1100, 0, f), {1000, 0}, 0, M::LLL).thrown, "Measurement value out of tolerance. ");
}

TEST(TraceValidation, HighResistanceCornerSplitsTheFrequencies) {
  // 100 kOhm: the corner lies near 159 kHz; Rp from the points below 100 kHz, Cp from the corner to
  // ten times the corner.
  const std::vector<double> f{1000, 50000, 99000, 120000, 200000, 1e6, 1.5e6, 2e6};
  const Outcome o = validate(parallel(1e5, 3e-12, f), {1e5, 0}, 2);
  EXPECT_EQ(o.message, "Measurement Rp = 100.00 k&#8486;, (target 100 k&#8486;), Cp = 3.000 pF");
  EXPECT_EQ(o.thrown, kNothing);
}

TEST(TraceValidation, UnderflowFlagsRejectAnOpenTerminal) {
  Trace t = parallel(1000, 0, {100, 500, 1000});
  t.flags[1] = 1u << 6;
  EXPECT_EQ(validate(t, {1000, 0}, 2).thrown,
            "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T carrier is "
            "used for open calibration by mistake.");
  t.flags[1] = 1u << 24;
  EXPECT_NE(validate(t, {1000, 0}, 2).thrown, kNothing);
  t.flags[1] = 1u << 5;
  EXPECT_EQ(validate(t, {1000, 0}, 2).thrown, kNothing);
}

TEST(TraceValidation, NothingToJudgeOrNoCheck) {
  // 10 pF and more, or NaN: no text, no check.
  for (double c : {22e-12, 1e-11, std::nan("")}) {
    const Outcome o = validate(parallel(5, 0, {100, 1000}), {1000, c}, 2);
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(o.thrown, kNothing);
  }
  // No point below the corner: NaN estimate and no check.
  Outcome o = validate(parallel(5, 0, {3000, 5000}), {0, 0}, 0);
  EXPECT_EQ(o.message, "Measurement Rs = NaN (target 0 &#8486;), Ls = NaN");
  EXPECT_EQ(o.thrown, kNothing);
  o = validate(parallel(5, 0, {100, 1000}), {1e18, 0}, 1, M::SOL, false, false);
  EXPECT_EQ(o.thrown, kNothing);
  EXPECT_EQ(o.message.substr(0, 20), "Measurement Rp = 5.0");
}

TEST(TraceValidation, MessageIsLoggedWithPlainCharacters) {
  test::LogCapture log;
  validate(series(10.4, 2e-6), {0, 0}, 0);
  EXPECT_TRUE(log.contains(logging::Severity::status, "Measurement Rs = 10.40 Ohm, (target 0 Ohm), Ls = 2.000 uH"));
}

}  // namespace
}  // namespace vexal
