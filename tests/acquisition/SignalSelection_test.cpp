/*
 * Checks how a signal path text is turned into a selection of field indices, signal kind, complex
 * selector and operations. Accepted and refused texts each have a table and a parameterized suite,
 * so a new spelling is covered by adding a row. makeSigInfo returns an optional: accepted rows
 * compare the fields of its value, refused rows expect it empty and the reason both in the log and
 * in the caller's string. The remaining tests cover how selections merge their field indices and
 * how a column count is reduced to a spectrum length.
 */
#include "acquisition/SignalSelection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/utilities/PathSignalPair.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using logging::Severity;

// One accepted text and the whole selection expected from it. second matters for complex signals,
// which read two fields; the rows of other kinds expect 0 there.
struct Accepted {
  std::string text;
  uint64_t index;
  uint64_t second;
  SignalKind kind;
  ComplexSelector selector;
  bool fft, pwr, avg, std;
};

class AcceptedSelection : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedSelection, GivesTheIndicesKindAndOperations) {
  const Accepted& c = GetParam();
  const auto s = makeSigInfo(PathSignalPair(c.text));
  // A fatal assertion, because the lines below dereference the optional and would be undefined on
  // an empty one.
  ASSERT_TRUE(s.has_value()) << c.text;
  EXPECT_EQ(s->fieldIndex, c.index);
  EXPECT_EQ(s->secondFieldIndex, c.second);
  EXPECT_EQ(s->signalKind, c.kind);
  EXPECT_EQ(s->complexSelector, c.selector);
  EXPECT_EQ(s->isFft, c.fft);
  EXPECT_EQ(s->isPwr, c.pwr);
  EXPECT_EQ(s->isAvg, c.avg);
  EXPECT_EQ(s->isStd, c.std);
}

using K = SignalKind;
using S = ComplexSelector;

// Field indices are counted per family: 104 is trigout3 for demods but trigin5 for trigger
// streams. One field can also serve two kinds, as theta and df both read index 3 and differ only
// in angle against frequencyDeviation. The upper-case row shows that the path part ignores case;
// the signal name does not, since sample.R is among the refused texts.
INSTANTIATE_TEST_SUITE_P(
    Families, AcceptedSelection,
    testing::Values(
        Accepted{"/dev1/demods/0/sample.r", 2, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/demods/0/sample.theta", 3, 0, K::angle, S::none, false, false, false, false},
        Accepted{"/dev1/demods/0/sample.df.fft.abs", 3, 0, K::frequencyDeviation, S::abs, true, false, false, false},
        Accepted{"/dev1/demods/0/sample.xiy.fft.abs.filter", 0, 1, K::complex, S::filter, true, false, false, false},
        Accepted{"/dev1/demods/0/sample.xiy.fft.phase", 0, 1, K::complex, S::phase, true, false, false, false},
        Accepted{"/dev1/demods/0/sample.trigout3", 104, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/demods/0/sample.trigdemod8phase", 109, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/demods/0/sample.trigawgseq", 118, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/demods/0/sample.r.pwr.avg", 2, 0, K::plain, S::none, false, true, true, false},
        Accepted{"/dev1/demods/0/sample.x.std", 0, 0, K::plain, S::none, false, false, false, true},
        Accepted{"/DEV1/DEMODS/0/SAMPLE.r", 2, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/imps/0/sample.z", 0, 1, K::complex, S::none, false, false, false, false},
        Accepted{"/dev1/imps/0/sample.phasez.fft.real", 3, 0, K::angle, S::real, true, false, false, false},
        Accepted{"/dev1/imps/0/sample.bias", 11, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/imps/0/sample.trigawgmarker2", 115, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/auxins/0/sample.auxin1", 1, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/cnts/2/sample.value.avg", 0, 0, K::plain, S::none, false, false, true, false},
        Accepted{"/dev1/cnts/2/sample.triginhd6", 105, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/triggers/streams/0/sample.trigmiss8", 127, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/triggers/streams/0/sample.trigin5", 104, 0, K::plain, S::none, false, false, false, false},
        // Outside the five families the signal is taken as it stands.
        Accepted{"/dev1/pids/0/stream/value", 0, 0, K::plain, S::none, false, false, false, false},
        Accepted{"/dev1/pids/0/stream/value.anything.fft.imag", 0, 0, K::plain, S::imag, true, false, false, false}));

// One refused text with the severity and wording of its log entry. In the table, extensions that
// are not supported at their position are warnings, and the other refusals are errors.
struct Refused {
  std::string text;
  Severity severity;
  std::string message;
};

class RefusedSelection : public testing::TestWithParam<Refused> {};

TEST_P(RefusedSelection, LogsWhy) {
  const Refused& c = GetParam();
  // The capture has to exist before makeSigInfo runs, or the message would be logged before
  // anything collects it.
  test::LogCapture log;
  EXPECT_FALSE(makeSigInfo(PathSignalPair(c.text)).has_value()) << c.text;
  EXPECT_TRUE(log.contains(c.severity, c.message)) << c.text;
}

// The module that refuses the subscription hands the same reason to its caller.
TEST_P(RefusedSelection, TellsWhyToTheCaller) {
  const Refused& c = GetParam();
  std::string reason;
  // The reason must equal the message exactly, so a change of wording has to be made in the table
  // as well.
  EXPECT_FALSE(makeSigInfo(PathSignalPair(c.text), &reason).has_value()) << c.text;
  EXPECT_EQ(reason, c.message) << c.text;
}

// Shared by four rows that break the condition in different ways: a real signal (x), an impedance
// instead of a demodulator, phase as the complex selector, and no fft at all.
const std::string kFilterMessage =
    "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of "
    "demodulator FFT(X+iY). Signal ignored.";
// Expected both when the text ends after fft and when another operation such as avg stands where
// the complex selector belongs.
const std::string kFftMessage =
    "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', 'abs', or "
    "'phase'. Signal ignored.";

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedSelection,
    testing::Values(
        Refused{"/dev1/demods/0/sample.x.fft.abs.filter", Severity::error, kFilterMessage},
        Refused{"/dev1/imps/0/sample.z.fft.abs.filter", Severity::error, kFilterMessage},
        Refused{"/dev1/demods/0/sample.xiy.fft.phase.filter", Severity::error, kFilterMessage},
        Refused{"/dev1/demods/0/sample.xiy.filter", Severity::error, kFilterMessage},
        Refused{"/dev1/demods/0/sample.xiy.fft", Severity::error, kFftMessage},
        Refused{"/dev1/demods/0/sample.r.fft.avg", Severity::error, kFftMessage},
        Refused{"/dev1/demods/0/sample.xiy.fft.abs.filter.avg", Severity::error,
                "No further operations can be applied to the filter output. Signal ignored."},
        Refused{"/dev1/demods/0/sample.r.avg.pwr", Severity::warning,
                "Unsupported signal extensions 'pwr'. Signal ignored."},
        Refused{"/dev1/demods/0/sample.r.abs", Severity::warning,
                "Unsupported signal extensions 'abs'. Signal ignored."},
        Refused{"/dev1/demods/0/sample.r.avg.std.fft", Severity::warning,
                "Unsupported signal extensions 'std.fft'. Signal ignored."},
        Refused{"/dev1/demods/0/sample.R", Severity::error, "Unknown or not supported demod signal 'R'. Ignored."},
        Refused{"/dev1/demods/0/sample", Severity::error, "Unknown or not supported demod signal ''. Ignored."},
        Refused{"/dev1/imps/0/sample", Severity::error,
                "Node level subscription is not supported for impedance. Ignored."},
        Refused{"/dev1/imps/0/sample.x", Severity::error, "Unknown or not supported impedance signal 'x'. Ignored."},
        Refused{"/dev1/auxins/0/sample", Severity::error,
                "Node level subscription is not supported for auxins. Ignored."},
        Refused{"/dev1/auxins/0/sample.auxin2", Severity::error,
                "Unknown or not supported auxin signal 'auxin2'. Ignored."},
        Refused{"/dev1/cnts/0/sample.trigout1", Severity::error,
                "Unknown or not supported counter signal 'trigout1'. Ignored."},
        Refused{"/dev1/triggers/streams/0/sample.trigin9", Severity::error,
                "Unknown or not supported trigger signal 'trigin9'. Ignored."}));

// Indices keep the order in which they were first added. Starting from {1}, xiy brings 0 and 1 but
// only 0 is new, r appends 2, and x finds its 0 already there, which gives {1, 0, 2}.
TEST(SignalSelection, ComplexSignalsAddBothIndicesOnce) {
  std::vector<uint64_t> indices{1};
  // The result is dereferenced unchecked here and below, so these texts must stay acceptable to
  // makeSigInfo.
  makeSigInfo(PathSignalPair("/dev1/demods/0/sample.xiy.fft.abs"))->addFieldIndices(indices);
  makeSigInfo(PathSignalPair("/dev1/demods/0/sample.r"))->addFieldIndices(indices);
  makeSigInfo(PathSignalPair("/dev1/demods/0/sample.x.avg"))->addFieldIndices(indices);
  EXPECT_EQ(indices, (std::vector<uint64_t>{1, 0, 2}));
}

// Such a selection adds the single index 0 and no second one, and it carries no operation flag.
TEST(SignalSelection, PlainRecordHasOnlyItsName) {
  const SignalSelection s = makePlainSigInfo("");
  std::vector<uint64_t> indices;
  s.addFieldIndices(indices);
  EXPECT_EQ(indices, (std::vector<uint64_t>{0}));
  EXPECT_FALSE(s.isFft || s.isAvg || s.isPwr || s.isStd);
}

// The result is the largest power of two not above the column count, so 1000 gives 512 and 1024
// stays as it is. The floor of 4 wins for smaller counts, which means that 2 and 3 columns give a
// length greater than the count itself.
TEST(SignalSelection, SpectrumColumnsArePowersOfTwoFromFour) {
  const std::vector<std::pair<uint64_t, uint64_t>> cases{
      {2, 4}, {3, 4}, {4, 4}, {7, 4}, {8, 8}, {15, 8}, {1000, 512}, {1024, 1024}, {8388608, 8388608}};
  for (const auto& [cols, expected] : cases) EXPECT_EQ(spectrumColumns(cols), expected) << cols;
}

}  // namespace
}  // namespace vexal
