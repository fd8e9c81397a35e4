// Every waveform function's refusals and warnings: exception class, exact text,
// argument number, and the warnings a call gives on its way.
#include "WaveformFixture.h"

namespace vexal::awg::testing {
namespace {

// Drives the generator through a table of calls and checks three outcomes for each: the failure,
// the warnings and the number of waveforms stored. The fixture's SetUp names five input waveforms,
// and the rows in cases() refer to them by name, so the expected errors depend on their lengths,
// channels and first samples. Rows run one after another on a single generator, and the waveforms
// made by earlier rows stay stored while later ones run. The grow function has a test of its own,
// because it is called directly and not by name through call().
struct MessageCase {
  std::string function;
  // How a number is built matters as much as its size: grow refuses I(3) as its second argument,
  // but U(3) gets past that check. Changing a helper in a row can therefore change which error is
  // expected.
  std::vector<Value> arguments;
  // Compared as a whole, so kind, text and argument number must all match.
  Failure failure;                    ///< kind "none" for a call that succeeds
  std::vector<std::string> warnings;  ///< in order
};

// Must equal what failureOf gives when nothing is thrown, including the empty text and argument 0,
// since successful rows are compared in the same way as failing ones.
Failure none() { return {"none", "", 0}; }
// The argument number stays 0 for this kind, even when the text names an argument. For example,
// "argument 2 (position) of gauss must be a const" is expected with 0.
Failure generatorError(const std::string& text) { return {"generator", text, 0}; }
// The number counts arguments from 1. It is 0 where the refusal is not tied to one argument, as
// for an unknown function or for filter's complaints about its waves.
Failure valueError(const std::string& text, uint64_t argument) { return {"value", text, argument}; }

// Starts with a space because the function's name is put in front: "gauss" + amplitudeWarning. The
// drag row with sigma 0 expects this warning although the call then fails.
const std::string amplitudeWarning = " has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0";
// Carries no function name, so interleave and grow can share it unchanged.
const std::string lengthsDiffer = "the given waveforms are not of same length, shorter waveforms will be filled with "
                                  "zeros to match the length of the longest waveform";

// Expected when a number that is not unsigned follows at least one waveform, as in {S("w"), D(5)}.
// When the number comes first, as in {D(5), S("w")}, the shorter text without the hint about a
// length is expected instead.
const std::string interleaveLength =
    "function 'interleave' expects just waveforms (string or wave) as arguments; a length after the waveforms is "
    "taken only as an unsigned value, which a bitwise operation gives: write `32 | 0` for 32";

// Fills the two vect rows on either side of the warning's limit: 100 values pass silently and 101
// give the warning, yet both calls succeed.
std::vector<Value> values(size_t count, double value) { return std::vector<Value>(count, D(value)); }

// Each row that succeeds must differ from the earlier ones. The test expects one new waveform per
// success, and a repeated call with equal arguments can reuse the earlier waveform, which would
// leave the count unchanged. Rows that fail may be repeated, because they add nothing in any case.
const std::vector<MessageCase>& cases() {
  // Rows with two faults fix the order of the checks. For ramp with 1.5 and -1.5, argument 2 is
  // reported and argument 3 is not. For add, {S("missing"), I(3)} reports the unknown waveform,
  // while multiply with a missing waveform and a number reports the wrong type. An optional
  // amplitude moves the later arguments along by one: cosine's number of periods is argument 3
  // without an amplitude and 4 with it. Range rows use values beyond the integer limits, such as
  // 4294967296, which is one more than the largest 32-bit unsigned value.
  static const std::vector<MessageCase> table = {
      // Registry and shared argument checks.
      {"nosuch", {U(8)}, valueError("calling unknown function 'nosuch'", 0), {}},
      {"gauss", {U(8), S("x"), D(2)}, generatorError("argument 2 (position) of gauss must be a const"), {}},
      {"gauss", {I(-1), D(4), D(2)}, valueError("argument 1 (length) of gauss must be positive", 1), {}},
      {"gauss", {D(-1.0), D(4), D(2)}, valueError("argument 1 (length) of gauss must be positive", 1), {}},
      {"gauss", {D(-0.5), D(0), D(2)}, none(), {}},
      {"gauss",
       {D(4294967296.0), D(4), D(2)},
       valueError("argument 1 (length) of gauss out of range, positive overflow", 1),
       {}},
      {"gauss", {U(8), D(1.5), D(4), D(2)}, none(), {"gauss" + amplitudeWarning}},
      {"flip", {I(3)}, generatorError("argument 1 (waveform) of flip must be a string"), {}},
      {"flip", {S("missing")}, valueError("tried to 'flip' the unknown waveform 'missing'", 1), {}},
      {"circshift",
       {S("w"), U(3000000000u)},
       valueError("argument 2 (n) of circshift out of range, positive overflow", 2),
       {}},
      {"circshift",
       {S("w"), D(-3e9)},
       valueError("argument 2 (n) of circshift out of range, negative overflow", 2),
       {}},
      {"mask", {U(4), I(1)}, none(), {"function 'mask' is deprecated, please use 'marker'"}},
      {"rand",
       {U(4), D(0)},
       generatorError("function 'rand' expects 3 or 4 arguments, 2 argument(s) given"),
       {"function 'rand' is deprecated, please use 'randomGauss'"}},

      // Pulse shapes, chirp and windows.
      {"gauss", {U(8), D(4)}, generatorError("function 'gauss' expects 3 or 4 arguments, 2 argument(s) given"), {}},
      {"gauss", {U(8), D(4), D(0)}, generatorError("argument 3 (sigma) of gauss is not allowed to be 0"), {}},
      {"drag", {U(8), D(1.0), D(4), D(0)}, generatorError("argument 4 (sigma) of drag is not allowed to be 0"), {}},
      {"gauss", {U(8), D(10), D(2)}, none(), {"argument 2 (position) of gauss is larger than the waveform length"}},
      {"gauss", {U(8), D(8.9), D(2)}, none(), {}},
      {"gauss", {U(8), D(-20), D(2)}, none(), {}},
      {"drag",
       {U(8), D(2), D(12), D(0)},
       generatorError("argument 4 (sigma) of drag is not allowed to be 0"),
       {"drag" + amplitudeWarning, "argument 3 (position) of drag is larger than the waveform length"}},
      {"cosine", {U(8), D(0), D(-1)}, valueError("argument 3 (number of periods) of cosine must be positive", 3), {}},
      {"cosine",
       {U(8), D(0.5), D(0), D(-1)},
       valueError("argument 4 (number of periods) of cosine must be positive", 4),
       {}},
      {"cosine", {U(8), D(0), D(0)}, none(), {}},
      {"blackman",
       {U(8), D(0.16), D(0.5), D(7)},
       generatorError("function 'blackman' expects 2 or 3 arguments, 4 argument(s) given"),
       {}},
      {"hamming", {}, generatorError("function 'hamming' expects 1 or 2 arguments, 0 argument(s) given"), {}},
      {"hann", {U(8), S("a")}, generatorError("argument 2 (amplitude) of hann must be a const"), {}},
      {"chirp", {U(8), D(0.1)}, generatorError("function 'chirp' expects 3 to 5 arguments, 2 argument(s) given"), {}},
      {"chirp",
       {U(8), D(1), D(0.1), D(0.2), D(0), D(0)},
       generatorError("function 'chirp' expects 3 to 5 arguments, 6 argument(s) given"),
       {}},
      {"chirp", {U(8), D(0.1), S("f")}, generatorError("argument 3 (stop frequency) of chirp must be a const"), {}},
      {"chirp",
       {U(8), D(1), D(0.1), D(0.2), S("p")},
       generatorError("argument 5 (initial phase) of chirp must be a const"),
       {}},
      // A window of one sample would divide by zero.
      {"hann", {U(1)}, valueError("argument 1 (length) of hann must be at least 2", 1), {}},
      {"hamming", {U(1), D(0.5)}, valueError("argument 1 (length) of hamming must be at least 2", 1), {}},
      {"blackman", {U(1), D(0.16)}, valueError("argument 1 (length) of blackman must be at least 2", 1), {}},
      {"hann", {U(0)}, none(), {}},

      // Adding, shifting, cutting, flipping, filtering.
      {"add", {S("w")}, generatorError("function 'add' expects at least 2 argument(s), 1 arguments given"), {}},
      {"add",
       {S("w"), I(3)},
       generatorError("function 'add' expects just waveforms (string or wave) as arguments"),
       {}},
      {"add", {S("w"), S("missing")}, valueError("tried to 'add' the unknown waveform 'missing'", 2), {}},
      {"add", {S("missing"), I(3)}, valueError("tried to 'add' the unknown waveform 'missing'", 1), {}},
      {"add",
       {S("w"), S("two")},
       valueError("inconsistent number of channels in waveform add command (waveform two has 2, expected 1)", 2),
       {}},
      {"circshift", {S("w")}, generatorError("function 'circshift' expects 2 argument(s), 1 argument(s) given"), {}},
      // Rotating needs at least one sample.
      {"circshift", {S("empty"), I(1)}, valueError("argument 1 (wave) of circshift has no samples to shift", 1), {}},
      {"circshift", {S("hollow"), I(1)}, none(), {}},
      {"cut", {S("w")}, generatorError("function 'cut' expects 3 argument(s), 1 argument(s) given"), {}},
      {"cut", {S("w"), U(6), U(2)}, valueError("argument 2 (from) of cut is greater than the waveform length", 2), {}},
      {"cut", {S("w"), U(2), U(6)}, valueError("argument 3 (to) of cut is greater than the waveform length", 3), {}},
      {"cut", {S("w"), I(-1), U(2)}, valueError("argument 2 (from) of cut must be positive", 2), {}},
      {"flip", {}, generatorError("function 'flip' expects 1 argument(s), 0 argument(s) given"), {}},
      {"filter", {S("w"), S("w")}, generatorError("function 'filter' expects 3 argument(s), 2 argument(s) given"), {}},
      {"filter", {S("w"), S("empty"), S("w")}, valueError("wave a needs at least one sample", 0), {}},
      {"filter", {S("w"), S("a0"), S("w")}, valueError("first element of wave a can't be zero", 0), {}},
      {"filter", {S("empty"), S("w"), S("w")}, valueError("wave b needs at least one sample", 0), {}},
      {"filter",
       {S("w"), S("w"), S("two")},
       valueError("the filter function just supports one channel waveforms", 0),
       {}},
      {"filter", {S("w"), S("w"), S("missing")}, valueError("tried to 'filter' the unknown waveform 'missing'", 3), {}},
      {"filter", {S("w"), I(1), S("w")}, generatorError("argument 2 (a) of filter must be a string"), {}},

      // Shaped functions.
      {"zeros", {}, generatorError("function 'zeros' expects 1 argument(s), 0 argument(s) given"), {}},
      {"ones", {I(-2)}, valueError("argument 1 (length) of ones must be positive", 1), {}},
      {"rect", {U(8), D(1.2)}, none(), {"rect" + amplitudeWarning}},
      {"rect", {U(8), S("v")}, generatorError("argument 2 (value) of rect must be a const"), {}},
      {"ramp",
       {U(5), D(1.5), D(0)},
       valueError("argument 2 of ramp is out of the allowed range of -1.0 to 1.0", 2),
       {}},
      {"ramp",
       {U(5), D(0), D(-1.5)},
       valueError("argument 3 of ramp is out of the allowed range of -1.0 to 1.0", 3),
       {}},
      {"ramp",
       {U(5), D(1.5), D(-1.5)},
       valueError("argument 2 of ramp is out of the allowed range of -1.0 to 1.0", 2),
       {}},
      {"ramp", {U(5), D(0), S("e")}, generatorError("argument 3 (end level) of ramp must be a const"), {}},
      {"sine", {U(8), D(0)}, generatorError("function 'sine' expects 3 or 4 arguments, 2 argument(s) given"), {}},
      {"sine",
       {U(8), D(1), D(0), D(1), D(0)},
       generatorError("function 'sine' expects 3 or 4 arguments, 5 argument(s) given"),
       {}},
      {"sine", {U(8), D(0), D(-1)}, valueError("argument 3 (number of periods) of sine must be positive", 3), {}},
      {"sine", {U(8), D(1), D(0), D(-1)}, valueError("argument 4 (number of periods) of sine must be positive", 4), {}},
      {"sawtooth",
       {U(8), D(0), D(-1)},
       valueError("argument 3 (number of periods) of sawtooth must be positive", 3),
       {}},
      {"triangle",
       {U(8), D(0.5), D(0), D(-2)},
       valueError("argument 4 (number of periods) of triangle must be positive", 4),
       {}},
      // The period in samples is the length divided by the number of periods.
      {"sawtooth",
       {U(8), D(0), D(0)},
       valueError("argument 3 (number of periods) of sawtooth is not allowed to be 0", 3),
       {}},
      {"triangle",
       {U(8), D(1), D(0), D(0)},
       valueError("argument 4 (number of periods) of triangle is not allowed to be 0", 4),
       {}},
      {"sinc", {U(8), U(2), D(0)}, valueError("argument 3 (beta) of sinc is not allowed to be 0", 3), {}},
      {"sinc",
       {U(8), D(0.5), U(12), D(0)},
       valueError("argument 4 (beta) of sinc is not allowed to be 0", 4),
       {"argument 3 (position) of sinc is larger than the waveform length"}},
      {"sinc", {U(8), U(10), D(1)}, none(), {"argument 2 (position) of sinc is larger than the waveform length"}},
      {"sinc", {U(8), I(-1), D(1)}, valueError("argument 2 (position) of sinc must be positive", 2), {}},
      {"rrc", {U(8)}, generatorError("function 'rrc' expects 3 to 5 arguments, 1 argument(s) given"), {}},
      {"rrc",
       {U(8), D(1), D(1), D(1), D(1), D(1)},
       generatorError("function 'rrc' expects 3 to 5 arguments, 6 argument(s) given"),
       {}},
      {"rrc", {U(8), D(9), D(0.5)}, none(), {"argument 2 (position) of rrc is larger than the waveform length"}},
      {"rrc", {U(8), D(-1), D(0.5)}, none(), {"argument 2 (position) of rrc is larger than the waveform length"}},
      {"rrc", {U(8), D(-0.5), D(0.5)}, none(), {}},
      {"rrc",
       {U(8), D(0.5), D(20), D(0.5)},
       none(),
       {"argument 3 (position) of rrc is larger than the waveform length"}},
      {"rrc", {U(8), D(0.5), D(2), D(0.5), S("w")}, generatorError("argument 5 (width) of rrc must be a const"), {}},
      {"vect", values(100, 0.5), none(), {}},
      {"vect",
       values(101, 0.5),
       none(),
       {"using vect with more that 100 arguments is discouraged, use CSV files to define your waveforms instead"}},
      {"vect", {D(0.5), S("x")}, generatorError("argument 2 (amplitude) of vect must be a const"), {}},

      // Combining, marker and random functions.
      {"join", {S("w")}, generatorError("function 'join' expects at least 2 argument(s), 1 arguments given"), {}},
      {"join", {S("w"), U(3)}, generatorError("join expects at least 2 waveforms"), {}},
      {"join",
       {S("w"), S("w"), I(-1)},
       valueError("argument 3 (interpolation length) of join must be positive", 3),
       {}},
      {"join", {S("w"), S("missing"), U(1)}, valueError("tried to 'join' the unknown waveform 'missing'", 2), {}},
      {"join",
       {S("w"), S("two")},
       valueError("inconsistent number of channels in waveform join command (waveform two has 2, expected 1)", 2),
       {}},
      {"interleave",
       {S("w")},
       generatorError("function 'interleave' expects at least 2 argument(s), 1 arguments given"),
       {}},
      {"interleave",
       {S("w"), U(5)},
       generatorError("function 'interleave' expects at least 3 argument(s), 2 arguments given"),
       {}},
      // A length is taken only as an unsigned value: a plain number in its place says how to give one.
      {"interleave", {S("w"), D(5)}, generatorError(interleaveLength), {}},
      {"interleave", {S("w"), S("w"), I(32)}, generatorError(interleaveLength), {}},
      {"interleave", {S("w"), S("w"), D(32)}, generatorError(interleaveLength), {}},
      {"interleave",
       {D(5), S("w")},
       generatorError("function 'interleave' expects just waveforms (string or wave) as arguments"),
       {}},
      {"interleave", {S("w"), S("missing")}, valueError("tried to 'interleave' the unknown waveform 'missing'", 2), {}},
      // Waves of one length filled to the length given are not "of different lengths"; waves of two lengths
      // are, with or without a length.
      {"interleave", {S("w"), S("w"), U(32)}, none(), {}},
      {"interleave", {S("w"), S("w"), U(6)}, none(), {}},
      {"interleave", {S("a0"), S("w"), U(32)}, none(), {lengthsDiffer}},
      {"interleave", {S("w"), S("a0")}, none(), {lengthsDiffer}},
      {"multiply",
       {S("w")},
       generatorError("function 'multiply' expects at least 2 argument(s), 1 arguments given"),
       {}},
      {"multiply",
       {S("missing"), D(2)},
       generatorError("function 'multiply' expects just waveforms (string or wave) as arguments"),
       {}},
      {"multiply",
       {S("w"), S("two")},
       valueError("inconsistent number of channels in waveform multiply command (waveform two has 2, expected 1)", 2),
       {}},
      {"scale", {S("w")}, generatorError("function 'scale' expects 2 argument(s), 1 argument(s) given"), {}},
      {"scale", {I(3), D(2)}, generatorError("argument 1 (wave) of scale must be a string"), {}},
      {"scale", {S("w"), S("x")}, generatorError("argument 2 (factor) of scale must be a const"), {}},
      {"scale", {S("w"), D(0.1)}, none(), {}},
      {"scale", {S("w"), D(0.5)}, none(), {"scale" + amplitudeWarning}},
      {"marker", {U(10)}, generatorError("function 'marker' expects 2 argument(s), 1 argument(s) given"), {}},
      {"marker",
       {U(10), I(5)},
       none(),
       {"2 (markerValue) value 5 is larger than the maximum possible value 3, will be capped to 1"}},
      {"mask",
       {U(10), I(-1)},
       none(),
       {"function 'mask' is deprecated, please use 'marker'",
        "2 (mask) value -1 is larger than the maximum possible value 3, will be capped to 3"}},
      {"marker", {U(10), S("m")}, generatorError("argument 2 (markerValue) of marker must be a const"), {}},
      {"lfsrGaloisMarker", {U(8), U(3), U(0xB8), U(1)}, generatorError("2 (markerBit) value 3 must be 1 or 2"), {}},
      {"lfsrGaloisMarker",
       {U(8), U(1), U(0xB8), U(0)},
       generatorError("argument 4 (initial), LFSR initial value, can't be 0"),
       {}},
      {"lfsrGaloisMarker",
       {U(8), U(1), U(0xB8)},
       generatorError("function 'lfsrGaloisMarker' expects 4 argument(s), 3 argument(s) given"),
       {}},
      {"placeholder",
       {U(8), I(1), I(1), I(1)},
       generatorError("function 'placeholder' expects 1 to 3 arguments, 4 argument(s) given"),
       {}},
      {"placeholder", {}, generatorError("function 'placeholder' expects 1 to 3 arguments, 0 argument(s) given"), {}},
      {"randomGauss", {U(4), S("m"), D(1)}, generatorError("argument 2 (mean) of randomGauss must be a const"), {}},
      {"randomGauss",
       {U(4), D(2), D(0), S("s")},
       generatorError("argument 4 (standard deviation) of randomGauss must be a const"),
       {"randomGauss" + amplitudeWarning}},
      {"randomUniform",
       {},
       generatorError("function 'randomUniform' expects 1 or 2 arguments, 0 argument(s) given"),
       {}},
      {"randomUniform", {U(4), D(2.0)}, none(), {"randomUniform" + amplitudeWarning}},
  };
  // The table lives until the program ends, so the reference stays valid for the caller. It is
  // built on the first call, after the strings above it have been initialised.
  return table;
}

// GoogleTest makes a new fixture object for each test, so the names are defined afresh and nothing
// stored by one test reaches the next.
class WaveformMessages : public WaveformFixture {
 protected:
  // Changing any of these waveforms can alter expected results in several rows, because texts,
  // warnings and limits follow from their contents.
  void SetUp() override {
    // Six samples with a peak of 6. Scaling by 0.1 gives a peak of 0.6 and no warning, while 0.5
    // gives 3.0 and the amplitude warning. For cut, samples count from 0, so the index 6 is
    // already refused for both from and to.
    named("w", {1, 2, 3, 4, 5, 6});
    // Four values in two channels. It comes second in the add, join and multiply rows, after the
    // one-channel w, which is why their message says "has 2, expected 1". The filter function
    // refuses it with a different text, because it takes one-channel waves only.
    named("two", {1, 10, 2, 20}, 2);
    // Reaches the refusals for waves without samples. In filter the first argument is wave b and
    // the second is wave a, so the same waveform gives "wave b needs at least one sample" in first
    // place and "wave a" in second.
    named("empty", std::vector<double>{});
    // The leading zero is what filter refuses in wave a, as the first coefficient divides the
    // others in a recursive filter. Its two samples against the six of w also give interleave its
    // waves of different lengths.
    named("a0", {0, 1});
    // Also has length zero, but it is a placeholder: circshift accepts it where it refuses
    // "empty". The two must stay separate, because they stand for different outcomes of the same
    // call.
    named("hollow", Signal::makePlaceholder(0, {0}));
  }
};

TEST_F(WaveformMessages, EveryFunctionRefusesAndWarnsAsTheTableSays) {
  // Expectations inside the loop are non-fatal, so one wrong row does not hide the rows after it.
  for (const auto& c : cases()) {
    // The trace shows only the function and the number of arguments, so several rows can share one
    // trace. The texts printed by the failed comparison tell them apart.
    SCOPED_TRACE(c.function + " with " + std::to_string(c.arguments.size()) + " arguments");
    // Warnings pile up over calls, so without this a row would also see those of the rows before
    // it.
    warnings_.clear();
    // Taken before each call, because the waveforms named in SetUp and those made by earlier rows
    // are already in the table.
    size_t waveformsBefore = table_->waveforms().size();
    // Turns a thrown exception into a Failure value, so failing and successful rows go through the
    // same comparison and the loop carries on after a refusal.
    Failure failure = failureOf([&] { generator_.call(c.function, c.arguments); });
    EXPECT_EQ(failure, c.failure);
    // Checked for failing calls too, since a warning can come before the refusal. With two
    // arguments, rand first says it is deprecated and then refuses the count. The order counts as
    // well: drag warns about the amplitude before the position.
    EXPECT_EQ(warnings_, c.warnings);
    // A failed call leaves nothing behind; a successful one adds one waveform.
    EXPECT_EQ(table_->waveforms().size(), waveformsBefore + (c.failure.kind == "none" ? 1 : 0));
  }
}

// The refused calls must leave no warning, unlike some rows of the table above, where a warning
// precedes the error.
TEST_F(WaveformMessages, GrowChecksItsArgumentsBeforeWarning) {
  // The checks are met one at a time: too few arguments, a first argument that is no waveform, a
  // second of the wrong kind, and a name that is not known. Only the last one carries an argument
  // number.
  const std::vector<std::pair<std::vector<Value>, Failure>> growCases = {
      {{S("w")}, generatorError("function 'grow' expects at least 2 argument(s), 1 arguments given")},
      {{I(1), U(3)}, generatorError("function 'grow' expects a string or wave as first argument")},
      {{S("w"), I(3)}, generatorError("function 'grow' expects a const as second argument")},
      {{S("missing"), U(3)}, valueError("tried to 'grow' the unknown waveform 'missing'", 1)},
  };
  for (const auto& [arguments, expected] : growCases) {
    warnings_.clear();
    const auto& call = arguments;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(failureOf([&] { generator_.grow(call); }), expected);
    // Shows that a refusal comes before the warning about lengths, which the two accepted calls
    // below do give.
    EXPECT_TRUE(warnings_.empty());
  }
  // Needs no clearing first, because the last refused call has left the list empty. The waveform w
  // has six samples, so the first call lengthens it to 8 and the second asks for the length it
  // already has.
  generator_.grow({S("w"), U(8)});
  generator_.grow({S("w"), U(6)});
  // Both calls give the warning, even the one where the lengths are equal, so it does not depend
  // on a difference in length.
  EXPECT_EQ(warnings_, (std::vector<std::string>{lengthsDiffer, lengthsDiffer}));
}

}  // namespace
}  // namespace vexal::awg::testing
