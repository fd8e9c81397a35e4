// The random waveform functions: their sequences after a reset, reuse rules and cancellation.
#include "WaveformFixture.h"

#include "awg/wavegen/RandomNumbers.h"

namespace vexal::awg::testing {
namespace {

class RandomWaveforms : public WaveformFixture {
 protected:
  std::mt19937_64 engine_;  // seeded 5489, as every compilation starts it
  void SetUp() override { generator_.setRandomEngine(engine_); }
};

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "sample " << i;
}

TEST_F(RandomWaveforms, UniformSequenceAfterAReset) {
  EXPECT_EQ(run("randomUniform", {U(4)}).samples,
            (std::vector<double>{0.573641909735604, -0.4990393186239426, 0.42134245795731107, 0.8933356019219407}));
  engine_.seed(5489);
  std::vector<double> scaled = run("randomUniform", {U(4), D(0.5)}).samples;
  EXPECT_DOUBLE_EQ(scaled[0], 0.573641909735604 / 2);
  EXPECT_DOUBLE_EQ(scaled[3], 0.8933356019219407 / 2);
}

TEST_F(RandomWaveforms, GaussSequenceAfterAReset) {
  const std::vector<double> expected{0.7898459491, -0.6871258490, 0.09486131334, 0.2011261549};
  expectNear(run("randomGauss", {U(4), D(0), D(1)}).samples, expected, 1e-9);
  // Each call draws on: the same arguments now give other samples.
  std::vector<double> next = run("randomGauss", {U(4), D(0), D(1)}).samples;
  EXPECT_NE(next[0], run("randomGauss", {U(4), D(0), D(1)}).samples[0]);
  engine_.seed(5489);
  std::vector<double> shifted = run("randomGauss", {U(4), D(0.5), D(1), D(2)}).samples;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(shifted[i], (expected[i] * 2 + 1) * 0.5, 1e-9);
}

TEST_F(RandomWaveforms, RandIsTheSameOnEveryCall) {
  const std::vector<double> expected{-0.1463817812, 0.1345296585, -1.871384310, 0.4606501824};
  expectNear(run("rand", {U(4), D(0), D(1)}).samples, expected, 1e-9);
  expectNear(run("rand", {U(4), D(0), D(1)}).samples, expected, 1e-9);
  EXPECT_EQ(engine_(), std::mt19937_64()()) << "rand must not draw from the compilation's engine";
}

TEST_F(RandomWaveforms, RandomCallsAreNeverReused) {
  for (const char* name : {"randomGauss", "rand", "randomUniform"}) {
    std::vector<Value> arguments =
        std::string(name) == "randomUniform" ? std::vector<Value>{U(4)} : std::vector<Value>{U(4), D(0), D(1)};
    EXPECT_NE(generator_.call(name, arguments), generator_.call(name, arguments)) << name;
  }
}

/// Counts its queries and cancels from the given query on.
struct CountingCancel : CancelCallback {
  mutable int queries = 0;
  int cancelAt;
  explicit CountingCancel(int at) : cancelAt(at) {}
  bool cancel() const override { return ++queries >= cancelAt; }
};

TEST_F(RandomWaveforms, CancellationIsNoticedEvery65536Samples) {
  auto cancel = std::make_shared<CountingCancel>(3);
  budget_.setCancelCallback(cancel);
  EXPECT_THROW(run("randomUniform", {U(200000)}), CompileCancelled);
  EXPECT_EQ(cancel->queries, 3);  // before samples 0, 65536 and 131072

  for (const char* name : {"randomGauss", "rand"}) {
    auto atOnce = std::make_shared<CountingCancel>(1);
    budget_.setCancelCallback(atOnce);
    EXPECT_THROW(run(name, {U(10), D(0), D(1)}), CompileCancelled) << name;
    EXPECT_EQ(atOnce->queries, 1) << name;
  }

  auto never = std::make_shared<CountingCancel>(100);
  budget_.setCancelCallback(never);
  EXPECT_EQ(run("randomUniform", {U(200000)}).samples.size(), 200000u);
  EXPECT_EQ(never->queries, 4);  // before samples 0, 65536, 131072 and 196608
}

TEST(RandomNumbers, UniformMappingsOfRawEngineOutput) {
  std::mt19937_64 wide;
  EXPECT_EQ(waveforms::uniformFrom(wide), 14514284786278117030.0 / 18446744073709551616.0);
  std::mt19937 narrow;
  double low = 3499211612.0, high = 581869302.0;  // the first two outputs after seeding 5489
  EXPECT_EQ(waveforms::uniformFrom(narrow), (low + high * 4294967296.0) / 18446744073709551616.0);
}

/// A uniform source that replays fixed numbers.
struct Replay {
  std::vector<double> numbers;
  size_t next = 0;
  double operator()() { return numbers.at(next++); }
};

TEST(RandomNumbers, PolarMethodPairsRejectionAndTinyRadius) {
  waveforms::PolarNormal normal;
  // (1, 0.5) gives p = 1, s = 1: rejected; (0.5, 0.75) gives p = 0: rejected.
  Replay uniform{{1.0, 0.5, 0.5, 0.75, 0.75, 0.375}};
  double p = 0.5, q = -0.25, s = q * q + p * p;
  double f = std::sqrt(-2 * std::log(s) / s);
  EXPECT_EQ(normal.next(uniform), f * p);
  EXPECT_EQ(normal.next(uniform), f * q);  // the saved second deviate, no draw
  EXPECT_EQ(uniform.next, 6u);

  // Below s = 0.0001 the pair is scaled before the logarithm; the deviate is
  // the same within rounding.
  Replay tiny{{0.5 + 3e-6, 0.5 - 2e-6}};
  double tp = 6e-6, tq = -4e-6, ts = tq * tq + tp * tp;
  EXPECT_NEAR(normal.next(tiny), tp * std::sqrt(-2 * std::log(ts) / ts), 1e-9);
  EXPECT_NEAR(normal.next(tiny), tq * std::sqrt(-2 * std::log(ts) / ts), 1e-9);
}

}  // namespace
}  // namespace vexal::awg::testing
