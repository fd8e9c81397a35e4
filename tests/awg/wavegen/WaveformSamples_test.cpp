// Samples of the waveform functions against values computed independently with
// numpy (data/make_expected_samples.py), and the exact values some samples must have.
#include "WaveformFixture.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace vexal::awg::testing {
namespace {

// Runs waveform functions and compares their samples with reference values read from a table file,
// then with values worked out by hand. Each line of the file holds a function, its arguments as
// short tokens and the expected samples; loadCases() splits the line, and the fixture turns the
// tokens into values just before the call. The later tests need no file: they check exact values,
// limits and symmetry at chosen points.
struct SampleCase {
  std::string function;
  std::string arguments;
  std::vector<double> samples;
};

// Empty items are skipped, so an empty text gives an empty vector and doubled separators do no
// harm. Text that is not a number makes std::stod throw.
std::vector<double> numbers(const std::string& text, char separator) {
  std::vector<double> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, separator);)
    if (!item.empty()) out.push_back(std::stod(item));
  return out;
}

// A file that cannot be opened gives an empty list and no error here; the caller's check on the
// number of cases catches it.
std::vector<SampleCase> loadCases() {
  std::ifstream in(std::string(VEXAL_AWG_WAVEFORM_DATA_DIR) + "/expected_samples.tsv");
  std::vector<SampleCase> cases;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    SampleCase c;
    std::string samples;
    std::getline(fields, c.function, '\t');
    std::getline(fields, c.arguments, '\t');
    std::getline(fields, samples, '\t');
    c.samples = numbers(samples, ' ');
    cases.push_back(std::move(c));
  }
  return cases;
}

class WaveformSamples : public WaveformFixture {
 protected:
  // The first letter of a token picks the kind of value and the rest is its content: "u8 d0.5
  // w1,2" gives U(8), D(0.5) and a new waveform with samples 1 and 2.
  std::vector<Value> arguments(const std::string& text) {
    std::vector<Value> out;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
      std::string rest = token.substr(1);
      switch (token[0]) {
      case 'u': out.push_back(U(static_cast<unsigned>(std::stoul(rest)))); break;
      case 'i': out.push_back(I(std::stoi(rest))); break;
      case 'd': out.push_back(D(std::stod(rest))); break;
      // The counter gives each input waveform its own name, because all cases share one fixture.
      case 'w': out.push_back(named("input" + std::to_string(inputs_++), numbers(rest, ','))); break;
      default: ADD_FAILURE() << "unknown argument " << token;
      }
    }
    return out;
  }

 private:
  int inputs_ = 0;
};

TEST_F(WaveformSamples, MatchAnIndependentComputation) {
  std::vector<SampleCase> cases = loadCases();
  ASSERT_GE(cases.size(), 30u) << "expected_samples.tsv missing or short";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function + " " + c.arguments);
    Signal signal = run(c.function, arguments(c.arguments));
    // Must stop the test on a mismatch, since the loop below indexes both vectors by the expected
    // size.
    ASSERT_EQ(signal.samples.size(), c.samples.size());
    EXPECT_EQ(signal.channels, 1);
    EXPECT_EQ(signal.length, c.samples.size());
    EXPECT_EQ(signal.markers, std::vector<uint8_t>(c.samples.size(), 0));
    EXPECT_EQ(signal.markerBits, std::vector<uint8_t>{0});
    // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-9 for an expected
    // 0.5, but 2.5e-7 for 250.
    for (size_t i = 0; i < c.samples.size(); ++i)
      EXPECT_NEAR(signal.samples[i], c.samples[i], 1e-9 * std::max(1.0, std::fabs(c.samples[i]))) << "sample " << i;
  }
}

// Samples whose values are known to the last bit, and shapes checked by their properties.
TEST_F(WaveformSamples, ExactValuesAndShapes) {
  // The ends are 0.54 - 0.46, which in doubles is 0.08000000000000007 and not 0.08.
  std::vector<double> hamming = run("hamming", {U(5)}).samples;
  EXPECT_EQ(hamming.front(), 0.08000000000000007);
  EXPECT_EQ(hamming.back(), 0.08000000000000007);
  EXPECT_DOUBLE_EQ(hamming[2], 1.0);

  // Sample 3 is the centre, where the pulse takes its limit 1 + beta * (4 / pi - 1), about 1.1366
  // for beta 0.5.
  std::vector<double> rrc = run("rrc", {U(8), D(3), D(0.5)}).samples;
  EXPECT_EQ(rrc[3], 1.1366197723675815);
  std::vector<double> edges = run("rrc", {U(8), D(3.5), D(0.5)}).samples;
  EXPECT_NEAR(edges[3], 0.5786324696325503, 1e-16);  // t = -0.5 = -1/(4 beta)
  EXPECT_NEAR(edges[4], 0.5786324696325503, 1e-16);
  // Time is the distance from the position times the width: (4 - 3) * 0.5 = 0.5. The amplitude 0.5
  // then halves the edge value.
  std::vector<double> halfWidth = run("rrc", {U(8), D(0.5), D(3), D(0.5), D(0.5)}).samples;
  EXPECT_NEAR(halfWidth[4], 0.5786324696325503 * 0.5, 1e-16);  // t = 0.5 with width 0.5

  // Next to t = 1/(4 beta), rounding can make 4 beta t exactly 1: the pulse
  // takes its limit there too instead of dividing by zero.
  const double beta = 0.7755858880277834, nearEdge = 0.322336963396431, edge = 1 / (4 * beta);
  ASSERT_NE(nearEdge, edge);
  double atEdge = run("rrc", {U(2), D(1), D(0), D(beta), D(edge)}).samples[1];
  EXPECT_TRUE(std::isfinite(atEdge));
  // (Another length, or the call would reuse the first: the widths are equal within 2^-52.)
  EXPECT_EQ(run("rrc", {U(3), D(1), D(0), D(beta), D(nearEdge)}).samples[1], atEdge);

  EXPECT_EQ(run("sinc", {U(9), D(0.3), U(4), D(2)}).samples[4], 0.3);
  // With one sample there is no step to divide by length - 1, and the end level is expected, not
  // the start.
  EXPECT_EQ(run("ramp", {U(1), D(-0.2), D(0.5)}).samples, std::vector<double>{0.5});
  EXPECT_EQ(run("ramp", {U(5), D(-0.5), D(0.5)}).samples, (std::vector<double>{-0.5, -0.25, 0.0, 0.25, 0.5}));
  EXPECT_EQ(run("sawtooth", {U(8), D(0), D(1)}).samples,
            (std::vector<double>{0, 0.25, 0.5, 0.75, -1, -0.75, -0.5, -0.25}));
  EXPECT_EQ(run("triangle", {U(8), D(0), D(1)}).samples, (std::vector<double>{0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5}));
  // Zero periods leave only the phase, so every sample is the same.
  EXPECT_EQ(run("sine", {U(4), D(0.5), D(0.7), D(0)}).samples, std::vector<double>(4, 0.5 * std::sin(0.7)));
  EXPECT_EQ(run("rect", {U(3), D(0.25)}).samples, std::vector<double>(3, 0.25));
  EXPECT_EQ(run("ones", {U(3)}).samples, std::vector<double>(3, 1.0));
  EXPECT_EQ(run("zeros", {U(2)}).samples, std::vector<double>(2, 0.0));
  EXPECT_EQ(run("vect", {D(0.5), I(-1), U(0)}).samples, (std::vector<double>{0.5, -1, 0}));
  EXPECT_TRUE(run("vect", {}).samples.empty());

  std::vector<double> gauss = run("gauss", {U(8), D(4), D(2)}).samples;
  EXPECT_EQ(gauss[4], 1.0);
  EXPECT_EQ(gauss[3], gauss[5]);
  // The peaks lie one sigma from the centre, at 50 - 10 and 50 + 10, and are scaled to 1 and -1.
  std::vector<double> drag = run("drag", {U(101), D(50), D(10)}).samples;
  EXPECT_EQ(drag[50], 0.0);
  EXPECT_NEAR(drag[40], 1.0, 1e-12);
  EXPECT_NEAR(drag[60], -1.0, 1e-12);

  std::vector<double> blackman = run("blackman", {U(3), D(0.16)}).samples;
  EXPECT_NEAR(blackman[0], 0.0, 1e-15);
  EXPECT_NEAR(blackman[1], 1.0, 1e-15);
  std::vector<double> hann = run("hann", {U(5)}).samples;
  EXPECT_NEAR(hann[1], 0.5, 1e-15);
  EXPECT_EQ(hann[2], 1.0);

  // Ten samples come back as 16 with zeros at the end, while lengths 16 and 0 stay as they are.
  Signal chirp = run("chirp", {U(10), D(0.1), D(0.2)});
  ASSERT_EQ(chirp.samples.size(), 16u);
  EXPECT_EQ(chirp.length, 16u);
  EXPECT_EQ(std::vector<double>(chirp.samples.begin() + 10, chirp.samples.end()), std::vector<double>(6, 0.0));
  EXPECT_EQ(run("chirp", {U(16), D(0.1), D(0.2)}).samples.size(), 16u);
  EXPECT_TRUE(run("chirp", {U(0), D(0.1), D(0.2)}).samples.empty());
}

TEST(TriangleWave, RisesFallsAndRisesOverOnePeriod) {
  // Called directly, without the generator; the amplitude of 2 comes through unlimited.
  Signal s = WaveformGenerator::triangleWave(8, 2.0, 1, 0.5, 0);
  EXPECT_EQ(s.samples, (std::vector<double>{0, 1, 2, 1, 0, -1, -2, -1}));
  // A phase of a quarter period advances the waveform by two samples.
  EXPECT_EQ(WaveformGenerator::triangleWave(8, 1.0, 1, 0.5, 1.5707963267948966).samples[0], 1.0);
  // A negative phase delays it.
  EXPECT_EQ(WaveformGenerator::triangleWave(8, 1.0, 1, 0.5, -1.5707963267948966).samples[2], 0.0);
  // The delay is two samples, so sample 3 has the value that sample 1 has without a phase.
  EXPECT_EQ(WaveformGenerator::triangleWave(8, 1.0, 1, 0.5, -1.5707963267948966).samples[3], 0.5);
}

}  // namespace
}  // namespace vexal::awg::testing
