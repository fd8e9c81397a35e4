// Advisor, spectrum and sweeper waves: their columns, missing-column fallback and sweep points.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "foundation/Exceptions.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/support/LogLines.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using logging::Severity;
using testing::LogLines;

// NaN never equals itself, so columns cannot be compared with ==. An empty column also passes,
// which is why callers check the size as well.
bool allNaN(const std::vector<double>& column) {
  return std::all_of(column.begin(), column.end(), [](double v) { return std::isnan(v); });
}

TEST(SweeperWave, DemodulatorSweepHasItsColumns) {
  // After the type come the number of points, the sample format, the sweep mode and the bandwidth
  // mode; the header checks below rely on 1, 2 and 3 being distinct. Points not yet written read
  // as NaN, or as 0 in integer columns, which have no NaN.
  CoreSweeperWave wave(CoreSweeperWave::Demod, 3, 1, 2, 3);
  EXPECT_EQ(wave.doubleColumnMap().size(), 26u);
  EXPECT_EQ(wave.integerColumnMap().size(), 3u);
  for (const auto& [name, column] : wave.doubleColumnMap()) {
    EXPECT_EQ(column.size(), 3u) << name;
    EXPECT_TRUE(allNaN(column)) << name;
  }
  for (const char* name : {"grid", "bandwidth", "tc", "tcmeas", "settling", "x", "xstddev", "xpwr", "auxin1pwr",
                           "phasestddev", "frequencypwr"})
    EXPECT_EQ(wave.doubleColumnMap().count(name), 1u) << name;
  EXPECT_EQ(wave.getIntegerSignal("count"), (std::vector<uint64_t>{0, 0, 0}));
  EXPECT_EQ(wave.integerColumnMap().count("settimestamp"), 1u);
  EXPECT_EQ(wave.integerColumnMap().count("nexttimestamp"), 1u);
  EXPECT_EQ(wave.header().sweepmode, 2);
  EXPECT_EQ(wave.header().bandwidthmode, 3);
  EXPECT_EQ(wave.header().sampleformat, 1);
}

TEST(SweeperWave, ValueAndImpedanceSweepColumns) {
  CoreSweeperWave value(CoreSweeperWave::Value, 2, 0, 0, 0);
  EXPECT_EQ(value.doubleColumnMap().size(), 5u);
  EXPECT_EQ(value.integerColumnMap().size(), 1u);
  CoreSweeperWave impedance(CoreSweeperWave::Impedance, 2, 0, 0, 0);
  EXPECT_EQ(impedance.doubleColumnMap().size(), 32u);
  EXPECT_EQ(impedance.integerColumnMap().size(), 4u);
  EXPECT_EQ(impedance.integerColumnMap().count("flags"), 1u);
  try {
    // The value 3 names no known sweep type, so the constructor must throw instead of producing a
    // wave without columns.
    CoreSweeperWave(static_cast<CoreSweeperWave::ResultType>(3), 1, 0, 0, 0);
    FAIL() << "no exception";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Unknown type for sweeper wave.");
  }
}

TEST(SweeperWave, MissingColumnLogsAndAnswersTheFallback) {
  CoreSweeperWave wave(CoreSweeperWave::Demod, 5, 0, 0, 0);
  LogLines log;
  // The fallback is as long as the wave, so callers can index it like a real column. It is bound
  // by reference and read after the call, so it must outlive the getter.
  const std::vector<double>& column = wave.getDoubleSignal("nosuch");
  EXPECT_EQ(column.size(), 5u);
  EXPECT_TRUE(allNaN(column));
  EXPECT_EQ(wave.getIntegerSignal("other"), std::vector<uint64_t>(5, 0));
  // Writing to an unknown column logs and drops the value; it neither throws nor creates the
  // column.
  wave.setDouble("absent", 1.0, 0);
  EXPECT_EQ(log.at(Severity::error),
            (std::vector<std::string>{"Signal 'nosuch' not found.", "Signal 'other' not found.",
                                      "Signal 'absent' not found."}));
}

// Unlike an unknown name, a bad index throws. With 5 points index 5 is the first one refused, and
// 4 is still written.
TEST(SweeperWave, WritingPastTheEndThrows) {
  CoreSweeperWave wave(CoreSweeperWave::Demod, 5, 0, 0, 0);
  EXPECT_EQ(test::thrownText<std::out_of_range>([&] { wave.setDouble("x", 1.0, 5); }), "invalid vector subscript");
  wave.setInteger("count", 9, 4);
  EXPECT_EQ(wave.getIntegerSignal("count")[4], 9u);
}

TEST(SweeperWave, DemodPointWritesStatisticsOfEachSignal) {
  CoreSweeperWave wave(CoreSweeperWave::Demod, 2, 0, 0, 0);
  std::vector<ColumnAccumulator> signals(8);
  // Entry i holds count 3, value i, 2i for the spread and 3i for the power, so a column's number
  // reveals which entry fed it: frequency reads 2 and auxin1 reads 7.
  for (std::size_t i = 0; i < signals.size(); ++i) signals[i] = {3, double(i), 2.0 * i, 3.0 * i};
  // A single sample has no spread, because the deviation divides by count - 1. This makes xstddev
  // NaN while x and xpwr remain numbers.
  signals[0].count = 1;
  // The last argument is the point to write. Point 0 is left alone, and the final check sees it
  // still NaN.
  wave.setDemodPoint(99, 10.0, 0.5, signals, 1e-3, 2e-3, 3e-3, 7, 8, 1);
  EXPECT_EQ(wave.timestamp(), 99u);
  EXPECT_EQ(wave.getDoubleSignal("grid")[1], 10.0);
  EXPECT_EQ(wave.getDoubleSignal("bandwidth")[1], 0.5);
  EXPECT_EQ(wave.getIntegerSignal("count")[1], 1u);
  EXPECT_EQ(wave.getDoubleSignal("tc")[1], 1e-3);
  EXPECT_EQ(wave.getIntegerSignal("settimestamp")[1], 7u);
  EXPECT_EQ(wave.getIntegerSignal("nexttimestamp")[1], 8u);
  EXPECT_EQ(wave.getDoubleSignal("x")[1], 0.0);
  EXPECT_TRUE(std::isnan(wave.getDoubleSignal("xstddev")[1]));  // count 1
  EXPECT_EQ(wave.getDoubleSignal("xpwr")[1], 0.0);
  EXPECT_EQ(wave.getDoubleSignal("r")[1], 4.0);
  // r is entry 4, so its spread sum is 8 and its count 3: sqrt(8 / (3 - 1)) = 2. The power below
  // is 12 / 3 = 4.
  EXPECT_DOUBLE_EQ(wave.getDoubleSignal("rstddev")[1], std::sqrt(8.0 / 2));
  EXPECT_EQ(wave.getDoubleSignal("rpwr")[1], 4.0);
  EXPECT_EQ(wave.getDoubleSignal("frequency")[1], 2.0);
  EXPECT_EQ(wave.getDoubleSignal("auxin1")[1], 7.0);
  EXPECT_TRUE(std::isnan(wave.getDoubleSignal("x")[0]));
}

TEST(SweeperWave, ShortAccumulatorListThrowsAfterWritingTheEntriesBefore) {
  CoreSweeperWave wave(CoreSweeperWave::Impedance, 1, 0, 0, 0);
  std::vector<ColumnAccumulator> signals(8, ColumnAccumulator{2, 1.0, 0.0, 1.0});
  // An impedance point needs 11 entries and gets 8. The columns written before the first absent
  // entry keep their values, so a caller that catches the exception is left with a half-filled
  // point.
  EXPECT_THROW(wave.setImpedancePoint(5, 1.0, 1.0, signals, 0, 0, 0, 0, 0, 0), std::out_of_range);
  EXPECT_EQ(wave.getDoubleSignal("param1")[0], 1.0);
  EXPECT_TRUE(std::isnan(wave.getDoubleSignal("drive")[0]));
  signals.resize(11, ColumnAccumulator{2, 1.0, 0.0, 1.0});
  // The count of entry 10 is not a count here: it carries the flags word, which lands unchanged in
  // the flags column.
  signals[10].count = 0x55;
  wave.setImpedancePoint(5, 1.0, 1.0, signals, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(wave.getIntegerSignal("flags")[0], 0x55u);
  EXPECT_EQ(wave.getDoubleSignal("bias")[0], 1.0);
}

TEST(SweeperWave, ValuePointAndAccumulatorStatistics) {
  CoreSweeperWave wave(CoreSweeperWave::Value, 1, 0, 0, 0);
  wave.setValuePoint(3, 2.0, 1.0, ColumnAccumulator{1, 4.0, 0.0, 16.0}, 0);
  EXPECT_EQ(wave.getDoubleSignal("value")[0], 4.0);
  EXPECT_TRUE(std::isnan(wave.getDoubleSignal("stddev")[0]));
  EXPECT_EQ(wave.getDoubleSignal("pwr")[0], 16.0);
  // setValuePoint leaves the count column at its initial 0, although the accumulator holds one
  // sample.
  EXPECT_EQ(wave.getIntegerSignal("count")[0], 0u);
  // With no samples there is nothing to average, so a default accumulator answers NaN rather than
  // 0.
  EXPECT_TRUE(std::isnan(ColumnAccumulator{}.value()));
  EXPECT_TRUE(std::isnan(ColumnAccumulator{}.power()));
}

// From 3.0 to -3.0 is a jump of -6, more than half a turn, so 2π is added: 3.283. The next value
// gets the same shift, 3.383. NaN stays NaN, and the 3.1 after it is kept as it is, without the
// shift gathered before the gap.
TEST(SweeperWave, UnwrapPhase) {
  CoreSweeperWave wave(CoreSweeperWave::Demod, 5, 0, 0, 0);
  const double values[] = {3.0, -3.0, -2.9, std::nan(""), 3.1};
  for (int i = 0; i < 5; ++i) wave.setDouble("phase", values[i], i);
  wave.unwrapPhase("phase");
  const auto& phase = wave.getDoubleSignal("phase");
  EXPECT_EQ(phase[0], 3.0);
  EXPECT_DOUBLE_EQ(phase[1], 3.2831853071795862);
  EXPECT_DOUBLE_EQ(phase[2], 3.3831853071795863);
  EXPECT_TRUE(std::isnan(phase[3]));
  EXPECT_EQ(phase[4], 3.1);
}

TEST(SpectrumWave, ColumnsAndResize) {
  CoreSpectrumWave wave(CoreSpectrumWave::FFT, 8);
  EXPECT_EQ(wave.doubleColumnMap().size(), 5u);
  for (int i = 0; i < 8; ++i) wave.getSignal("x")[i] = i;
  wave.resize(4);
  EXPECT_EQ(wave.getSignal("x"), (std::vector<double>{0, 1, 2, 3}));
  // Growing again must not bring back old samples: x[4] was 4 before the cut to 4 points and now
  // reads NaN.
  wave.resize(6);
  EXPECT_EQ(wave.samplecount, 6u);
  EXPECT_TRUE(std::isnan(wave.getSignal("x")[4]) && std::isnan(wave.getSignal("filter")[5]));
  try {
    // Zero is not a valid spectrum type, so a zero-initialised type is refused rather than taken
    // as some default.
    CoreSpectrumWave(static_cast<CoreSpectrumWave::SpectrumResultType_enum>(0), 1);
    FAIL() << "no exception";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Unknown type for spectrum wave.");
  }
}

TEST(AdvisorWave, ColumnsAndSizeCheck) {
  const CoreAdvisorWave empty;
  EXPECT_EQ(empty.signalMap().size(), 3u);
  CoreAdvisorWave wave(static_cast<CoreAdvisorWave::AdvisorResultType_enum>(1), 2, {1, 2}, {3, 4}, {5, 6});
  EXPECT_EQ(wave.samplecount, 2u);
  EXPECT_EQ(wave.sampleformat, 1);
  EXPECT_EQ(wave.getSignal("y"), (std::vector<double>{5, 6}));
  try {
    // One column that is shorter by a single element, 9 against 10, is enough for the constructor
    // to throw.
    CoreAdvisorWave(static_cast<CoreAdvisorWave::AdvisorResultType_enum>(0), 0, std::vector<double>(10),
                    std::vector<double>(10), std::vector<double>(9));
    FAIL() << "no exception";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Illegal size of vectors in CoreAdvisorWave.");
  }
}

}  // namespace
}  // namespace vexal
