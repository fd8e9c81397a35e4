// Resampling recorded data onto one row of a time grid: grid chunks, interpolation, holes,
// oversampling, directions, averaging, the fast path, refusals, and agreement with numpy.interp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/chunks/ChunkMetaData.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/support/LogLines.h"
#include "nodes/support/TypedNodes.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using Points = std::vector<std::pair<uint64_t, double>>;

// Each inner list becomes one chunk, in the order given. Only the samples are filled in, so a test
// that needs the chunk's smallest delta or last time stamp sets them itself, as the fast path
// tests do.
std::shared_ptr<qvData<CoreDouble>> doubles(const std::vector<Points>& chunks) {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  for (const Points& points : chunks) {
    // The new chunk goes to the end, so back() in the next line is the one just added.
    node->growBy(1);
    for (const auto& [ts, v] : points) node->chunks().back()->samples.push_back(CoreDouble(ts, v));
  }
  return node;
}

// One call on a fresh target with a single row; the grid's values (NaN where unassigned) and time stamps.
struct Grid {
  std::vector<double> values;
  std::vector<uint64_t> stamps;
  ChunkMetaData meta;
};

// The target starts empty, so the call has to create the grid and return true. The result holds
// the whole grid, rows times cols cells, and not just the row that was filled. The operation is
// fixed at 0 here; the averaging tests call the node directly with 1.
Grid resampleRow(const qvData<CoreDouble>& source, uint64_t gridStart, uint64_t step, uint64_t cols, uint32_t mode,
                 uint32_t direction = 0, uint64_t row = 0, uint64_t rows = 1) {
  qvData<CoreDouble> target(true);
  Grid grid;
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
  EXPECT_TRUE(target.makeDataChunkResampled(&source, grid.meta, gridStart, step, 99, cols, mode, 0, false, row, rows,
                                            direction));
  for (const auto& s : target.lastDataChunk().samples) {
    grid.values.push_back(s.value);
    grid.stamps.push_back(s.timestamp);
  }
  // 99 went in as the fifth argument and must come back as the trigger of the new chunk.
  EXPECT_EQ(target.lastDataChunk().trigger(), 99u);
  return grid;
}

// Compares with NaN standing for an unassigned cell.
void expectCells(const std::vector<double>& got, const std::vector<double>& want) {
  // Stops the helper before want[i] could run past its end. It leaves only this function; the
  // calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    // NaN never equals itself, so holes need isnan on both sides. All other cells must match to
    // the last bit.
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << "cell " << i << " holds " << got[i];
    else
      EXPECT_EQ(got[i], want[i]) << "cell " << i;
  }
}

constexpr double kHole = std::numeric_limits<double>::quiet_NaN();

// The cases are initialised by position, so the order of these fields is part of every table entry
// below.
struct ResampleCase {
  const char* name;
  std::vector<Points> source;
  // Going forward, column w stands for the time gridStart + w * step.
  uint64_t gridStart, step, cols;
  // Mode 1 takes the nearest sample and mode 2 interpolates linearly. Direction 0 fills forward, 1
  // in reverse, and 2 reverses odd rows only; 7 stands for a value without a meaning of its own.
  uint32_t mode, direction;
  // The row counts from zero. With 3 columns, row 1 of 2 fills cells 3 to 5 and leaves cells 0 to
  // 2 as holes.
  uint64_t row, rows;
  std::vector<double> cells;  // the whole grid, row-major
};

class ResampleTable : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleTable, FillsTheRow) {
  const ResampleCase& c = GetParam();
  auto source = doubles(c.source);
  Grid grid = resampleRow(*source, c.gridStart, c.step, c.cols, c.mode, c.direction, c.row, c.rows);
  expectCells(grid.values, c.cells);
}

// Values equal time stamps, so a linear result is simply the column's time. In nearest mode a
// column at 5 is equally far from both samples and gives 0, while one at 6 gives 10.
const Points kLine{{0, 0.0}, {10, 10.0}};
// With a step of 10 every column falls on a sample, so the direction cases show the order of the
// cells without any interpolation.
const Points kSteps{{0, 0.0}, {10, 10.0}, {20, 20.0}, {30, 30.0}};

// A column needs a sample on each side: for kLine the column at 10 has none after it and stays a
// hole. A gap of at least twice the smallest spacing counts as lost data. With a smallest spacing
// of 10, the gap from 20 to 40 empties the columns at 20, 25, 30 and 35, even the one on a sample,
// while the gap of 19 from 10 to 29 is filled: columns 20 and 30 both take 2.9. Spacing is also
// bridged between chunks, so 15 lies between 10 and 20.
INSTANTIATE_TEST_SUITE_P(
    Grid, ResampleTable,
    ::testing::Values(
        ResampleCase{"LinearLastColumnOnTheLastSampleStaysAHole", {kLine}, 0, 5, 3, 2, 0, 0, 1, {0, 5, kHole}},
        ResampleCase{"NearestHalfwayTakesThePrevious", {kLine}, 5, 1, 2, 1, 0, 0, 1, {0, 10}},
        ResampleCase{"NearestOddGap", {{{0, 0.0}, {9, 9.0}}}, 4, 1, 2, 1, 0, 0, 1, {0, 9}},
        ResampleCase{"NoExtrapolation", {kLine}, 0, 5, 6, 2, 0, 0, 1, {0, 5, kHole, kHole, kHole, kHole}},
        ResampleCase{"BeforeTheFirstSample",
                     {{{10, 1.0}, {20, 2.0}, {30, 3.0}}},
                     0,
                     5,
                     5,
                     2,
                     0,
                     0,
                     1,
                     {kHole, kHole, 1.0, 1.5, 2.0}},
        ResampleCase{"ReverseDirection", {kSteps}, 0, 10, 3, 2, 1, 0, 1, {20, 10, 0}},
        ResampleCase{"BidirectionalOddRowReverses", {kSteps}, 0, 10, 3, 2, 2, 1, 2, {kHole, kHole, kHole, 20, 10, 0}},
        ResampleCase{"BidirectionalEvenRowForward", {kSteps}, 0, 10, 3, 2, 2, 0, 2, {0, 10, 20, kHole, kHole, kHole}},
        ResampleCase{"UnknownDirectionIsForward", {kSteps}, 0, 10, 3, 2, 7, 0, 1, {0, 10, 20}},
        ResampleCase{"LostSamplesLeaveHoles",
                     {{{0, 0.0}, {10, 1.0}, {20, 2.0}, {40, 4.0}, {50, 5.0}, {60, 6.0}}},
                     0,
                     5,
                     12,
                     2,
                     0,
                     0,
                     1,
                     {0, 0.5, 1, 1.5, kHole, kHole, kHole, kHole, 4, 4.5, 5, 5.5}},
        ResampleCase{"AGapBelowTwiceTheSmallestIsFilled",
                     {{{0, 0.0}, {10, 1.0}, {29, 2.9}, {39, 3.9}}},
                     0,
                     10,
                     4,
                     1,
                     0,
                     0,
                     1,
                     {0, 1, 2.9, 2.9}},
        ResampleCase{"AColumnContinuesInTheNextChunk",
                     {{{0, 0.0}, {10, 10.0}}, {{20, 20.0}, {30, 30.0}}},
                     0,
                     5,
                     6,
                     2,
                     0,
                     0,
                     1,
                     {0, 5, 10, 15, 20, 25}}),
    [](const auto& info) { return std::string(info.param.name); });

// The return value tells whether a new grid chunk was made. A kept chunk lets later calls fill
// further rows of the same grid.
TEST(Resampling, GridChunksAreReusedWhileTheirSizeHolds) {
  auto source = doubles({kSteps});
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  EXPECT_TRUE(target.makeDataChunkResampled(source.get(), meta, 0, 10, 0, 3, 2, 0, false, 0, 2, 0));
  EXPECT_EQ(target.lastDataChunk().samples.size(), 6u);
  // Row 1 goes into the grid of 6 cells made for row 0.
  EXPECT_FALSE(target.makeDataChunkResampled(source.get(), meta, 0, 10, 0, 3, 2, 0, false, 1, 2, 0));
  EXPECT_FALSE(target.makeDataChunkResampled(source.get(), meta, 0, 10, 0, 2, 2, 0, false, 0, 3, 0));  // same product
  EXPECT_EQ(target.chunkCount(), 1u);
  // 4 columns by 2 rows need 8 cells instead of 6, so a second chunk is added and the first one
  // stays.
  EXPECT_TRUE(target.makeDataChunkResampled(source.get(), meta, 0, 10, 0, 4, 2, 0, false, 0, 2, 0));
  EXPECT_EQ(target.chunkCount(), 2u);
  EXPECT_EQ(meta.rowData.size(), 2u);
  // The size is unchanged, so it is the true argument that forces a new grid here.
  EXPECT_TRUE(target.makeDataChunkResampled(source.get(), meta, 0, 10, 0, 4, 2, 0, true, 0, 2, 0));
  EXPECT_EQ(meta.maxCellCount, 1u);
}

// With samples 1 tick apart and a step of 10, each column takes the mean of the samples around it,
// although the mode asks for linear interpolation.
TEST(Resampling, OversampledColumnsAverageTheirWindow) {
  Points dense;
  // As value equals time, the mean over a run of samples is the midpoint of its ends: 25 to 34
  // gives 29.5.
  for (uint64_t t = 0; t < 100; ++t) dense.emplace_back(t, static_cast<double>(t));
  auto source = doubles({dense});
  Grid grid = resampleRow(*source, 20, 10, 3, 2);
  // Windows [B - 5, B + 5); the first column's walk starts one sample early (14) and skips 14, 15, 16.
  EXPECT_NEAR(grid.values[0], 20.5, 1e-12);  // 17..24
  EXPECT_NEAR(grid.values[1], 29.5, 1e-12);  // 25..34
  EXPECT_NEAR(grid.values[2], 39.5, 1e-12);
  // Averaged cells carry the time of their column and not that of a sample.
  EXPECT_EQ(grid.stamps, (std::vector<uint64_t>{20, 30, 40}));
}

// Two calls fill the same single cell, first with 0 and then with 4, and the cell must hold the
// mean, 2.
TEST(Resampling, AverageOperationBlendsDemodulatorFields) {
  auto source = std::make_shared<qvData<CoreDemodSample>>(true);
  source->growBy(1);
  for (uint64_t t : {0, 10}) {
    CoreDemodSample s;
    s.timestamp = t;
    s.x = s.y = s.frequency = s.phase = s.auxin0 = s.auxin1 = static_cast<double>(t);
    // The sample at 0 gets dio 1, which differs from its other fields and from the 9 set later.
    s.dio = static_cast<uint32_t>(t + 1);
    source->chunks().back()->samples.push_back(s);
  }
  auto second = std::make_shared<qvData<CoreDemodSample>>(*source);  // shares the chunks; the values change below
  qvData<CoreDemodSample> target(true);
  ChunkMetaData meta;
  target.makeDataChunkResampled(source.get(), meta, 0, 4, 0, 1, 1, 1, false, 0, 1, 0);
  auto& s = source->chunks().back()->samples;
  // Only the first sample changes, because the one column at time 0 takes its value from there.
  s[0].x = s[0].y = s[0].frequency = s[0].phase = s[0].auxin0 = s[0].auxin1 = 4.0;
  s[0].dio = 9;
  target.makeDataChunkResampled(second.get(), meta, 0, 4, 0, 1, 1, 1, false, 0, 1, 0);
  const CoreDemodSample& cell = target.lastDataChunk().samples[0];
  for (double v : {cell.x, cell.y, cell.frequency, cell.phase, cell.auxin0, cell.auxin1}) EXPECT_DOUBLE_EQ(v, 2.0);
  // dio keeps the value of the first call: neither the later 9 nor the mean of 5.
  EXPECT_EQ(cell.dio, 1u);
  EXPECT_EQ(cell.timestamp, 0u);
  // The second call asks for one cell again, so it reuses the grid and its count goes from 1 to 2.
  EXPECT_EQ(meta.cellCounts[0], 2u);
  EXPECT_EQ(meta.maxCellCount, 2u);
}

// The column at 5 lies halfway between 0 and the second value, so 3 gives 1.5 and must become 2.
// For -3 the result is -1.5 and must become -2, where floor(v + 0.5) would give -1.
TEST(Resampling, IntegersRoundHalfAwayFromZero) {
  for (auto [to, want] : std::vector<std::pair<int64_t, int64_t>>{{3, 2}, {-3, -2}, {4, 2}}) {
    qvData<CoreInteger> source(true), target(true);
    source.growBy(1);
    CoreInteger a(0), b(to);
    a.timestamp = 0;
    b.timestamp = 10;
    source.lastDataChunk().samples = {a, b};
    ChunkMetaData meta;
    target.makeDataChunkResampled(&source, meta, 5, 1, 0, 1, 2, 0, false, 0, 1, 0);
    EXPECT_EQ(target.lastDataChunk().samples[0].value, want) << to;
  }
}

// Linear mode does not blend waves: the column at 5 takes the wave at 0 whole, with its own time
// stamp.
TEST(Resampling, WavesTakeADeepCopyOfThePreviousWave) {
  qvData<CorePwaWave> source(true), target(true);
  source.growBy(1);
  CorePwaWave a, b;
  a.timestamp = 0;
  // The three bins mark the first wave, as the second is left without any being added.
  a.bins.resize(3);
  b.timestamp = 10;
  source.lastDataChunk().samples = {a, b};
  ChunkMetaData meta;
  target.makeDataChunkResampled(&source, meta, 5, 1, 0, 1, 2, 0, false, 0, 1, 0);
  const CorePwaWave& cell = target.lastDataChunk().samples[0];
  EXPECT_EQ(cell.timestamp, 0u);
  EXPECT_EQ(cell.bins.size(), 3u);
  // If the cell shared its bins with the source, clearing them here would empty the cell too.
  source.lastDataChunk().samples[0].bins.clear();
  EXPECT_EQ(cell.bins.size(), 3u);
}

// The grid step equals the chunk's smallest delta of 10. Columns 0 and 40 have no sample and stay
// holes, while the column at 50 takes the last sample, which the linear cases above leave as a
// hole.
TEST(Resampling, FastPathCopiesSamplesWithTheirOwnTimestamps) {
  auto source = doubles({{{10, 1.0}, {20, 2.0}, {30, 3.0}, {50, 5.0}}});
  source->lastDataChunk().setMinDelta(10);
  source->lastDataChunk().setLastTimestamp(50);
  // Must exist before the call, so that it catches the status line checked at the end.
  testing::LogLines log;
  Grid grid = resampleRow(*source, 0, 10, 6, 2);
  expectCells(grid.values, {kHole, 1, 2, 3, kHole, 5});
  EXPECT_EQ(log.at(logging::Severity::status), std::vector<std::string>{"Ultra fast grid assignment possible"});
}

// The first chunk has five samples for a row of two cells. The row takes 0.0 and 1.0, and the rest
// is dropped.
TEST(Resampling, FastPathNeverWritesPastTheRow) {
  // An earlier chunk finer than the last one: more samples than columns.
  auto source = doubles({{{0, 0.0}, {1, 1.0}, {2, 2.0}, {3, 3.0}, {4, 4.0}}, {{10, 9.0}}});
  source->lastDataChunk().setMinDelta(10);
  source->lastDataChunk().setLastTimestamp(10);
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  // Row 1 is the last row, so a write past it would leave the four cells of the grid.
  target.makeDataChunkResampled(source.get(), meta, 0, 10, 0, 2, 2, 0, false, 1, 2, 0);
  const auto& cells = target.lastDataChunk().samples;
  ASSERT_EQ(cells.size(), 4u);
  // Row 0 has not been filled by any call, so it still holds NaN.
  EXPECT_TRUE(std::isnan(cells[0].value) && std::isnan(cells[1].value));
  EXPECT_EQ(cells[2].value, 0.0);
  EXPECT_EQ(cells[3].value, 1.0);
}

// The refused calls share one target and one meta, and the checks after them show that neither was
// touched by any of them.
TEST(Resampling, BadArgumentsAreRefusedBeforeAnyChange) {
  auto source = doubles({kSteps});
  qvData<CoreDouble> target(true);
  ChunkMetaData meta;
  EXPECT_EQ(test::thrownText<QVAPIException>(
                [&] { target.makeDataChunkResampled(source.get(), meta, 0, 0, 0, 3, 2, 0, false, 0, 1, 0); }),
            "Resampling needs a grid step of at least one tick.");
  // Rows count from zero, so a grid of 1 row has only row 0.
  EXPECT_EQ(test::thrownText<QVAPIException>(
                [&] { target.makeDataChunkResampled(source.get(), meta, 0, 10, 0, 3, 2, 0, false, 1, 1, 0); }),
            "Grid row 1 is outside the 1 rows of the grid.");
  // This source has a chunk, so it is refused for its type and not for being empty.
  qvData<CoreInteger> integers(true);
  integers.growBy(1);
  EXPECT_EQ(test::thrownText<QVAPIException>(
                [&] { target.makeDataChunkResampled(&integers, meta, 0, 10, 0, 3, 2, 0, false, 0, 1, 0); }),
            "Resampling needs a source node of the same type.");
  EXPECT_EQ(test::thrownText<QVAPIException>(
                [&] { target.makeDataChunkResampled(nullptr, meta, 0, 10, 0, 3, 2, 0, false, 0, 1, 0); }),
            "Resampling needs a source node of the same type.");
  // 2^40 columns times 2^40 rows is 2^80, which wraps to 0 in 64 bits. The product has to be
  // checked before it is used as a size.
  EXPECT_THROW(target.makeDataChunkResampled(source.get(), meta, 0, 10, 0, uint64_t(1) << 40, 2, 0, false, 0,
                                             uint64_t(1) << 40, 0),
               QVAPIException);
  EXPECT_EQ(target.chunkCount(), 0u);
  EXPECT_TRUE(meta.cellCounts.empty());

  // An empty source passes the argument checks and fails only when its last chunk is read.
  qvData<CoreDouble> empty(true);
  EXPECT_EQ(test::thrownText<QVAPIException>(
                [&] { target.makeDataChunkResampled(&empty, meta, 0, 10, 0, 3, 2, 0, false, 0, 1, 0); }),
            "Accessing last data chunk on empty data.");
  EXPECT_EQ(target.chunkCount(), 1u);  // the grid prepared before the source was read stays

  // A node of plain strings has no resampling: it returns false and adds no chunk, without
  // throwing.
  qvData<std::string> strings(true);
  EXPECT_FALSE(strings.makeDataChunkResampled(&strings, meta, 0, 10, 0, 3, 2, 0, false, 0, 1, 0));
  EXPECT_EQ(strings.chunkCount(), 0u);
  qvNodeNone none(true);
  EXPECT_THROW(none.makeDataChunkResampled(source.get(), meta, 0, 10, 0, 3, 2, 0, false, 0, 1, 0), QVException);
}

// The average operation writes nothing for the types that do not average, but still counts.
template <typename Node>
class ResampleNonAveraging : public ::testing::Test {};
using NonAveraging = ::testing::Types<qvData<CoreString>, qvData<CoreComplex>, qvData<CoreInteger>>;
// The test below runs once for each listed node type, with TypeParam standing for it.
TYPED_TEST_SUITE(ResampleNonAveraging, NonAveraging);

TYPED_TEST(ResampleNonAveraging, AverageKeepsDefaultsButCounts) {
  auto source = testing::typedNode<TypeParam>({{0, 10}});
  TypeParam target(true);
  ChunkMetaData meta;
  target.makeDataChunkResampled(source.get(), meta, 5, 1, 0, 1, 1, 1, false, 0, 1, 0);
  // The same single-cell grid is used again, which is how the count gets to 2.
  target.makeDataChunkResampled(source.get(), meta, 5, 1, 0, 1, 1, 1, false, 0, 1, 0);
  // Neither the column time 5 nor the sample time 10 may reach the cell.
  EXPECT_EQ(testing::stampOf(target.lastDataChunk().samples[0]), 0u);
  EXPECT_EQ(meta.cellCounts[0], 2u);
  EXPECT_EQ(meta.maxCellCount, 2u);
}

// numpy.interp as the reference for linear resampling, through Debian's Python with numpy.
constexpr const char* kInterpScript = R"(
import sys, numpy as np
for line in open(sys.argv[1]):
    xs, ys, gs = (np.array([float(v) for v in part.split()]) for part in line.split('|'))
    print(' '.join(repr(v) for v in np.interp(gs, xs, ys)))
)";

// All cases go through one run of the script, one line of input and one of output each, and are
// then resampled here and compared in the same order.
TEST(Resampling, LinearAgreesWithNumpyInterp) {
  if (std::ifstream("/usr/bin/python3").fail()) GTEST_SKIP() << "no /usr/bin/python3";
  // A fixed seed gives the generator the same sequence in every run.
  std::mt19937_64 random(20261213);
  struct Case {
    Points points;
    uint64_t gridStart, step, cols;
  };
  std::vector<Case> cases;
  for (int n = 0; n < 40; ++n) {
    Case c;
    uint64_t t = 1000 + random() % 1000;
    const std::size_t count = 20 + random() % 200;
    // Values between 1 and 2 stay away from zero, so a relative tolerance is meaningful.
    std::uniform_real_distribution<double> value(1.0, 2.0);
    for (std::size_t i = 0; i < count; ++i) {
      c.points.emplace_back(t, value(random));
      t += 10 + random() % 9;  // spacings of 10 to 18 ticks: never twice the smallest
    }
    // Steps of 5 to 19 ticks stay below twice the smallest possible spacing of 10.
    c.step = 5 + random() % 15;
    // Starting at or after the first sample avoids leading holes, where numpy would repeat the
    // first value. The offset of at most 49 is well inside the shortest span, 19 gaps of 10 or 190
    // ticks, so the subtraction below cannot wrap.
    c.gridStart = c.points.front().first + random() % 50;
    // Rounding down keeps the last column at least one step before the last sample, where linear
    // mode would leave a hole. A span of 190 with step 19 gives 10 columns, the last at 171.
    c.cols = (c.points.back().first - c.gridStart) / c.step;
    cases.push_back(std::move(c));
  }
  const std::string input = ::testing::TempDir() + "resample_interp_cases.txt";
  {
    // The stream lives in its own block, so the file is flushed and closed before Python opens it.
    std::ofstream out(input);
    // 17 significant digits bring a double back unchanged when it is read again.
    out.precision(17);
    for (const Case& c : cases) {
      for (const auto& p : c.points) out << p.first << ' ';
      out << '|';
      for (const auto& p : c.points) out << p.second << ' ';
      out << '|';
      for (uint64_t w = 0; w < c.cols; ++w) out << c.gridStart + w * c.step << ' ';
      out << '\n';
    }
  }
  const std::string script = ::testing::TempDir() + "resample_interp.py";
  // The temporary stream is destroyed at the end of the statement, which writes the script out
  // before it is run.
  std::ofstream(script) << kInterpScript;
  FILE* pipe = popen(("/usr/bin/python3 " + script + " " + input).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
  // A script that fails, for example because numpy is missing, ends with a nonzero status and
  // fails the test here.
  ASSERT_EQ(pclose(pipe), 0) << output;

  std::istringstream lines(output);
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream values(line);
    Grid grid = resampleRow(*doubles({c.points}), c.gridStart, c.step, c.cols, 2);
    for (uint64_t w = 0; w < c.cols; ++w) {
      double want = 0;
      values >> want;
      const double got = grid.values[w];
      ASSERT_FALSE(std::isnan(got)) << "column " << w << " left unassigned";
      // The tolerance is relative and allows for the two sides rounding in a different order.
      EXPECT_LE(std::abs(got - want), 1e-12 * std::max(std::abs(got), std::abs(want))) << "column " << w;
    }
  }
}

}  // namespace
}  // namespace vexal
