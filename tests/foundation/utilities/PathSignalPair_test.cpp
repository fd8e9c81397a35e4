/*
 * Texts such as "path.signal.operation" are split by PathSignalPair, and each table row states
 * what its accessors must return. The loop builds one object per row, either from the whole text
 * or from a separate path and text, then compares path, signal, signal text, operations and the
 * joined form. The rows also fix the results for malformed input, which is accepted rather than
 * refused.
 */
#include "foundation/utilities/PathSignalPair.h"

#include <gtest/gtest.h>

namespace vexal {
namespace {

struct PairCase {
  std::string path;  // empty: the text begins with the path
  std::string text;
  std::string expectedPath;
  std::string signalName;
  std::string signalText;
  std::deque<std::string> operations;
  std::string asText;
};

TEST(PathSignalPairTest, SplitsPathSignalAndOperations) {
  // The path ends at the first dot. The next part is the signal unless it is a known operation
  // name; then the signal is empty and that part becomes the first operation. So
  // "/dev1/x.r.std.sd.comp" has signal "r" and three operations, while "sample.avg" has no signal
  // and one operation. Paths beginning with "/local", in either case, skip the name check, so
  // "avg" is a signal there.
  const PairCase cases[] = {
      {"",
       "/dev1234/demods/0/sample.x.avg",
       "/dev1234/demods/0/sample",
       "x",
       "x.avg",
       {"avg"},
       "/dev1234/demods/0/sample.x.avg"},
      {"",
       "/dev1234/demods/0/sample.avg",
       "/dev1234/demods/0/sample",
       "",
       "avg",
       {"avg"},
       "/dev1234/demods/0/sample.avg"},
      {"", "/dev1/demods/0/sample", "/dev1/demods/0/sample", "", "", {}, "/dev1/demods/0/sample"},
      {"",
       "/dev1/scopes/0/wave.fft.pwr.replace",
       "/dev1/scopes/0/wave",
       "",
       "fft.pwr.replace",
       {"fft", "pwr", "replace"},
       "/dev1/scopes/0/wave.fft.pwr.replace"},
      {"", "/dev1/x.r.std.sd.comp", "/dev1/x", "r", "r.std.sd.comp", {"std", "sd", "comp"}, "/dev1/x.r.std.sd.comp"},
      {"", "/LOCAL/a.avg", "/LOCAL/a", "avg", "avg", {}, "/LOCAL/a.avg"},
      {"", "/local/a.avg.fft", "/local/a", "avg", "avg.fft", {"fft"}, "/local/a.avg.fft"},
      {"/dev1/demods/0/sample", "a..b", "/dev1/demods/0/sample", "a", "a..b", {"", "b"}, "/dev1/demods/0/sample.a..b"},
      {"/dev1/demods/0/sample", "avg", "/dev1/demods/0/sample", "", "avg", {"avg"}, "/dev1/demods/0/sample.avg"},
      {"/Local/x", "avg", "/Local/x", "avg", "avg", {}, "/Local/x.avg"},
      {"/dev1/demods/0/sample", "", "/dev1/demods/0/sample", "", "", {}, "/dev1/demods/0/sample"},
      {"", "", "", "", "", {}, ""},
      // Malformed texts: empty parts keep their places; an empty part where the signal stands is an
      // empty signal, after which every part is an operation.
      {"", ".x.avg", "", "x", "x.avg", {"avg"}, ".x.avg"},
      {"", "/dev1/demods/0/sample.", "/dev1/demods/0/sample", "", "", {}, "/dev1/demods/0/sample"},
      {"", "/dev1/demods/0/sample..avg", "/dev1/demods/0/sample", "", "avg", {"avg"}, "/dev1/demods/0/sample.avg"},
      {"", "...", "", "", "", {"", ""}, ""},
      {"", "/dev1/x.avg.x", "/dev1/x", "", "avg.x", {"avg", "x"}, "/dev1/x.avg.x"},
      // Operation names compare exactly; "/local" is a prefix test on the path.
      {"", "/dev1/x.AVG.Fft", "/dev1/x", "AVG", "AVG.Fft", {"Fft"}, "/dev1/x.AVG.Fft"},
      {"", "/localhost/a.sd", "/localhost/a", "sd", "sd", {}, "/localhost/a.sd"},
  };
  for (const auto& c : cases) {
    // An empty `path` selects the one-argument constructor, so a row cannot ask for the
    // two-argument one with an empty path.
    const PathSignalPair pair = c.path.empty() ? PathSignalPair(c.text) : PathSignalPair(c.path, c.text);
    EXPECT_EQ(pair.path(), c.expectedPath) << c.text;
    EXPECT_EQ(pair.signalName(), c.signalName) << c.text;
    EXPECT_EQ(pair.signalText(), c.signalText) << c.text;
    EXPECT_EQ(pair.operations(), c.operations) << c.text;
    // The joined form need not equal the input: an empty signal loses its dot, so "sample..avg"
    // comes back as "sample.avg" and a trailing dot disappears.
    EXPECT_EQ(pair.toString(), c.asText) << c.text;
  }
}

}  // namespace
}  // namespace vexal
