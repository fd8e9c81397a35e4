#include "acquisition/DataResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nodes/qvData.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using logging::Severity;

struct ChunkSpec {
  std::vector<uint64_t> stamps;
  uint64_t minDelta = 0;
  bool rateChange = false;
};

// x and y of a demodulator sample as functions of its time stamp; frequency 1000 + ts.
using Signal = std::function<double(uint64_t)>;
double ramp(uint64_t ts) { return static_cast<double>(ts); }
double wiggle(uint64_t ts) { return static_cast<double>(ts % 7) + 0.001 * static_cast<double>(ts); }

std::shared_ptr<qvData<CoreDemodSample>> demodNode(const std::vector<ChunkSpec>& chunks, const Signal& x = ramp,
                                                   const Signal& y = wiggle) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  for (const auto& shape : chunks) {
    auto chunk = std::make_shared<qvDataChunk<CoreDemodSample>>();
    for (uint64_t ts : shape.stamps) {
      CoreDemodSample s;
      s.timestamp = ts;
      s.x = x(ts);
      s.y = y(ts);
      s.frequency = 1000.0 + static_cast<double>(ts);
      chunk->push_back(s);
    }
    chunk->setMinDelta(shape.minDelta);
    chunk->setRateChange(shape.rateChange);
    if (!shape.stamps.empty()) chunk->setLastTimestamp(shape.stamps.back());
    node->chunks().push_back(chunk);
  }
  return node;
}

std::vector<uint64_t> every(uint64_t first, uint64_t last, uint64_t delta) {
  std::vector<uint64_t> out;
  for (uint64_t ts = first; ts <= last; ts += delta) out.push_back(ts);
  return out;
}

struct Grid {
  uint64_t start;
  uint64_t step;
  uint64_t cols;
  int32_t mode;
  bool preview = false;
};

std::shared_ptr<NodeTrigMetaData> resample(const qvNode& node, const Grid& g, const std::vector<int64_t>& indices = {0},
                                           double* frequency = nullptr) {
  DataResampler r;
  r.target = std::make_shared<NodeTrigMetaData>(indices.size(), g.cols);
  r.signalIndices = &indices;
  r.start = g.start;
  r.step = g.step;
  r.cols = g.cols;
  r.mode = g.mode;
  r.frequencyOut = frequency;
  r.preview = g.preview;
  node.accept(r);
  return r.target;
}

void expectEmptyColumn(const NodeTrigMetaData& row, size_t j) {
  EXPECT_EQ(row.timestamps[j], 0u) << "column " << j;
  for (const auto& values : row.values) EXPECT_TRUE(std::isnan(values[j])) << "column " << j;
}

void expectUntouched(const NodeTrigMetaData& row) {
  EXPECT_TRUE(row.onGrid);
  EXPECT_FALSE(row.preview);
  EXPECT_EQ(row.sampleCount, 0u);
  for (size_t j = 0; j < row.timestamps.size(); ++j) expectEmptyColumn(row, j);
}

// Data on the lattice is copied sample by sample in every mode, the nearest and linear ones too.
class OnLattice : public ::testing::TestWithParam<int32_t> {};

TEST_P(OnLattice, CopiesTheSamplesOntoTheirColumns) {
  auto node = demodNode({{every(900, 1200, 10), 10}});
  test::LogCapture log;
  auto row = resample(*node, {1000, 10, 8, GetParam()}, {0, 1});
  EXPECT_TRUE(row->onGrid);
  EXPECT_EQ(row->sampleCount, 8u);
  for (uint64_t j = 0; j < 8; ++j) {
    const uint64_t ts = 1000 + 10 * j;
    EXPECT_EQ(row->timestamps[j], ts);
    EXPECT_EQ(row->values[0][j], ramp(ts));
    EXPECT_EQ(row->values[1][j], wiggle(ts));
  }
  EXPECT_FALSE(log.contains("Missed samples"));
}

TEST_P(OnLattice, LeavesAMissingSampleEmptyAndReportsIt) {
  auto stamps = every(900, 1200, 10);
  std::erase(stamps, 1030);
  auto node = demodNode({{stamps, 10}});
  for (bool preview : {false, true}) {
    test::LogCapture log;
    auto row = resample(*node, {1000, 10, 8, GetParam(), preview}, {1, 0});
    EXPECT_TRUE(row->onGrid);
    EXPECT_EQ(row->preview, preview);
    EXPECT_EQ(row->sampleCount, 7u);
    expectEmptyColumn(*row, 3);
    for (uint64_t j : {0, 1, 2, 4, 5, 6, 7}) {
      const uint64_t ts = 1000 + 10 * j;
      EXPECT_EQ(row->timestamps[j], ts);
      EXPECT_EQ(row->values[0][j], wiggle(ts)) << j;
      EXPECT_EQ(row->values[1][j], ramp(ts)) << j;
    }
    EXPECT_EQ(log.contains(Severity::warning, "Missed samples in on grid sampling. Number of samples: 7, cols: 8"),
              !preview);
  }
}

// An older, denser chunk fills the row by itself, each sample on the first free column at or after
// it; the samples of the last chunk then find the row full, which is logged, and are left out.
TEST(DataResampler, ExactAssignmentStopsAtAFullRow) {
  auto node = demodNode({{every(1000, 1035, 5), 5}, {every(1040, 1200, 10), 10}});
  test::LogCapture log;
  auto row = resample(*node, {1000, 10, 8, 4}, {0, 1});
  EXPECT_EQ(row->sampleCount, 12u);
  for (uint64_t j = 0; j < 8; ++j) {
    const uint64_t ts = 1000 + 5 * j;
    EXPECT_EQ(row->timestamps[j], ts) << j;
    EXPECT_EQ(row->values[0][j], ramp(ts)) << j;
    EXPECT_EQ(row->values[1][j], wiggle(ts)) << j;
  }
  EXPECT_TRUE(log.contains(Severity::error, "Out of bound access in exact mode due to sudden step size change. "
                                            "This should never happen as the chunk should be removed in this case."));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, OnLattice, ::testing::Values(1, 2, 3, 4));

TEST(DataResampler, ARateChangeForcesResamplingOfLatticeData) {
  auto node = demodNode({{every(900, 1200, 10), 10, true}});
  auto row = resample(*node, {1000, 10, 8, 2});
  EXPECT_FALSE(row->onGrid);
  EXPECT_EQ(row->sampleCount, 8u);
  for (uint64_t j = 0; j < 8; ++j) EXPECT_EQ(row->values[0][j], ramp(1000 + 10 * j));
}

// Ten samples per step: every mode gives the box-car mean over [E - h, E + h), stamped with the first
// averaged sample. Column 0's scan starts one sample before the window and skips the first two in it.
TEST(DataResampler, TenfoldOversampledDataGivesBoxCarMeansInEveryMode) {
  const auto stamps = every(0, 3000, 10);
  auto node = demodNode({{stamps, 10}}, wiggle, ramp);
  const uint64_t start = 1000, step = 100, h = 50, cols = 10;
  for (int32_t mode : {1, 2, 4}) {
    auto row = resample(*node, {start, step, cols, mode}, {0, 1});
    EXPECT_FALSE(row->onGrid);
    EXPECT_EQ(row->sampleCount, cols);
    for (uint64_t j = 0; j < cols; ++j) {
      const uint64_t E = start + j * step;
      const uint64_t from = j == 0 ? E - h + 20 : E - h;
      double sumX = 0, sumY = 0;
      int n = 0;
      for (uint64_t ts : stamps)
        if (ts >= from && ts < E + h) sumX += wiggle(ts), sumY += ramp(ts), ++n;
      EXPECT_EQ(row->timestamps[j], from) << "mode " << mode << " column " << j;
      EXPECT_NEAR(row->values[0][j], sumX / n, 1e-12) << "mode " << mode << " column " << j;
      EXPECT_NEAR(row->values[1][j], sumY / n, 1e-9) << "mode " << mode << " column " << j;
    }
  }
}

// Sparse, unevenly spaced samples: the linear modes agree with numpy.interp at the grid points
// (values below from numpy.interp(E, ts, x) for E = 1000, 1100, ..., 2000); no extrapolation past the last.
TEST(DataResampler, LinearModesAgreeWithNumpyInterp) {
  const std::vector<uint64_t> ts = {950, 1230, 1470, 1800, 2050};
  const std::vector<double> xs = {1.0, -2.5, 4.0, 0.5, 3.25};
  const std::vector<double> ys = {0.25, 0.75, -1.0, 2.0, -0.5};
  auto at = [&](const std::vector<double>& v) {
    return [&ts, &v](uint64_t t) { return v[static_cast<size_t>(std::find(ts.begin(), ts.end(), t) - ts.begin())]; };
  };
  auto node = demodNode({{ts, 240}}, at(xs), at(ys));
  const std::vector<double> wantX = {0.375,
                                     -0.875,
                                     -2.125,
                                     -0.6041666666666665,
                                     2.104166666666667,
                                     3.6818181818181817,
                                     2.621212121212121,
                                     1.5606060606060606,
                                     0.5,
                                     1.5999999999999999,
                                     2.6999999999999997};
  const std::vector<double> wantY = {0.3392857142857143,
                                     0.5178571428571428,
                                     0.6964285714285714,
                                     0.23958333333333337,
                                     -0.48958333333333326,
                                     -0.7272727272727273,
                                     0.18181818181818166,
                                     1.0909090909090908,
                                     2.0,
                                     1.0,
                                     0.0};
  for (int32_t mode : {2, 4}) {
    auto row = resample(*node, {1000, 100, 12, mode}, {0, 1});
    EXPECT_FALSE(row->onGrid);
    EXPECT_EQ(row->sampleCount, 11u);
    for (size_t j = 0; j < 11; ++j) {
      EXPECT_EQ(row->timestamps[j], 1000 + 100 * j);
      EXPECT_NEAR(row->values[0][j], wantX[j], 1e-12) << "mode " << mode << " column " << j;
      EXPECT_NEAR(row->values[1][j], wantY[j], 1e-12) << "mode " << mode << " column " << j;
    }
    expectEmptyColumn(*row, 11);
  }
}

// Samples every two steps: a grid point halfway between two samples takes the earlier one in the
// nearest modes (1 and the undocumented 3), and the midpoint in the linear ones.
TEST(DataResampler, NearestModesBreakTiesTowardsTheEarlierSample) {
  auto node = demodNode({{every(0, 80, 20), 20}});
  struct Case {
    int32_t mode;
    std::vector<double> want;
  };
  for (const Case& c : {Case{1, {0, 20, 20, 40}}, Case{3, {0, 20, 20, 40}}, Case{2, {10, 20, 30, 40}}}) {
    auto row = resample(*node, {10, 10, 4, c.mode});
    EXPECT_EQ(row->sampleCount, 4u);
    for (size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(row->timestamps[j], 10 + 10 * j);
      EXPECT_EQ(row->values[0][j], c.want[j]) << "mode " << c.mode << " column " << j;
    }
  }
}

// No hold and no extrapolation: a column needs a sample on each side, so the one on the last sample
// stays empty too when no later chunk follows.
TEST(DataResampler, ColumnsOutsideTheSamplesStayEmpty) {
  auto node = demodNode({{every(50, 90, 20), 20}});
  auto row = resample(*node, {0, 10, 12, 2});
  EXPECT_EQ(row->sampleCount, 4u);
  for (size_t j : {0, 1, 2, 3, 4, 9, 10, 11}) expectEmptyColumn(*row, j);
  for (size_t j = 5; j < 9; ++j) EXPECT_EQ(row->values[0][j], ramp(10 * j));
}

// Brackets 10 ticks apart set the smallest gap; later brackets 20 apart are losses, counted per chunk.
TEST(DataResampler, WideGapsAfterNarrowOnesAreLossColumns) {
  auto node = demodNode({{{5, 15, 25, 35, 55}, 10}, {{75, 95}, 20}});
  test::LogCapture log;
  auto row = resample(*node, {10, 10, 9, 2});
  EXPECT_EQ(row->sampleCount, 3u);
  for (size_t j = 0; j < 3; ++j) EXPECT_EQ(row->values[0][j], ramp(10 + 10 * j));
  for (size_t j = 3; j < 9; ++j) expectEmptyColumn(*row, j);
  EXPECT_TRUE(log.contains(Severity::debug, "DataResampler detected sample loss 2 times."));
  EXPECT_TRUE(log.contains(Severity::debug, "DataResampler detected sample loss 4 times."));
}

// The bracketing pair of a grid point can span two chunks: the last sample of one, the first of the next.
TEST(DataResampler, InterpolatesAcrossTheChunkBoundary) {
  auto node = demodNode({{{0, 30, 60}, 30}, {{90, 120}, 30}});
  for (int32_t mode : {2, 1}) {
    auto row = resample(*node, {40, 10, 6, mode});
    EXPECT_EQ(row->sampleCount, 6u);
    const std::vector<double> want =
        mode == 2 ? std::vector<double>{40, 50, 60, 70, 80, 90} : std::vector<double>{30, 60, 60, 60, 90, 90};
    for (size_t j = 0; j < 6; ++j) EXPECT_EQ(row->values[0][j], want[j]) << "mode " << mode << " column " << j;
  }
}

// A step of 0 has no grid. Data whose spacing is also 0 would otherwise take the on-lattice test,
// which divides by the step.
TEST(DataResampler, AStepOfZeroLeavesTheRowEmpty) {
  for (uint64_t minDelta : {0, 10}) {
    auto node = demodNode({{every(900, 1200, 10), minDelta}});
    double frequency = 7.0;
    auto row = resample(*node, {1000, 0, 8, 4}, {0}, &frequency);
    expectUntouched(*row);
  }
}

TEST(DataResampler, ANodeWithoutChunksResamplesToNothing) {
  qvData<CoreDemodSample> node(true);
  test::LogCapture log;
  auto row = resample(node, {1000, 10, 8, 1});
  EXPECT_FALSE(row->onGrid);
  EXPECT_EQ(row->sampleCount, 0u);
  for (size_t j = 0; j < 8; ++j) expectEmptyColumn(*row, j);
  EXPECT_TRUE(log.records().empty());
}

// Records without signals get time stamps and counts as any other, and NaN values; untimed values
// are not visited at all.
TEST(DataResampler, RecordsWithoutSignalsGiveNaNAtNormalTimeStamps) {
  qvData<CoreAsyncReply> replies(true);
  auto chunk = std::make_shared<qvDataChunk<CoreAsyncReply>>();
  for (uint64_t ts : every(0, 100, 25)) {
    CoreAsyncReply r;
    r.timestamp = ts;
    chunk->push_back(r);
  }
  chunk->setMinDelta(25);
  chunk->setLastTimestamp(100);
  replies.chunks().push_back(chunk);
  auto row = resample(replies, {0, 10, 8, 2});
  EXPECT_FALSE(row->onGrid);
  EXPECT_EQ(row->sampleCount, 8u);
  for (size_t j = 0; j < 8; ++j) {
    EXPECT_EQ(row->timestamps[j], 10 * j);
    EXPECT_TRUE(std::isnan(row->values[0][j]));
  }

  qvData<std::string> bytes(false, std::string("abc"));
  expectUntouched(*resample(bytes, {0, 10, 8, 2}));
}

TEST(DataResampler, CapturesTheFrequencyOfTheFirstChunkHoldingSamples) {
  auto node = demodNode({{{}, 10}, {every(0, 50, 10), 10}, {every(60, 90, 10), 10}});
  double frequency = 7.0;
  resample(*node, {0, 10, 4, 1}, {0}, &frequency);
  EXPECT_EQ(frequency, 1050.0);

  auto empty = demodNode({{{}, 10}});
  frequency = 7.0;
  resample(*empty, {0, 10, 4, 1}, {0}, &frequency);
  EXPECT_EQ(frequency, 7.0);
}

}  // namespace
}  // namespace vexal
