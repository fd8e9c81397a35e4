// Module parameters and their bindings: clamping with its messages, the double comparison, change and
// read stamps, conversions between value types, callbacks and the binding rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "modules/framework/ModuleParamCoreAdvisorWave.h"
#include "modules/framework/ModuleParamNumeric.h"
#include "modules/framework/ModuleParamString.h"
#include "modules/framework/ModuleParamVector.h"
#include "modules/framework/ModuleParameterRegistry.h"
#include "nodes/qvData.h"
#include "nodes/tree/CoreNodeTree.h"
#include "support/LogCapture.h"

namespace vexal::detail {
namespace {

using logging::Severity;
using test::LogCapture;

// NaN compares unequal even to itself, so the checks below use std::isnan or hasValueChanged
// instead of EXPECT_EQ on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// One module's parameter mutex and a counter of callback runs.
struct ParamFixture : ::testing::Test {
  // Handed to the parameters a test creates, so it has to outlive them; they are locals of the
  // test body and are gone before the fixture is.
  std::mutex mutex;
  int callbacks = 0;
  // The callback captures the fixture and adds to one counter, so a test with two parameters sees
  // the sum of their runs and must expect a running total.
  ModuleParamBase::Callback counting() {
    return [this] { ++callbacks; };
  }

  // A null member selects the binding without a variable behind it. This matters to the callback
  // counts: a bound member that does not move suppresses the callback, as the clamping test shows,
  // while an unbound parameter has no member to compare.
  std::shared_ptr<ModuleParamDouble> doubleParam(const std::string& name, double initial, double* member,
                                                 ModuleParamLimits<double> limits, int32_t flags = 1) {
    std::unique_ptr<ModuleValueRefBase<double>> binding;
    if (member)
      binding = std::make_unique<ModuleValueRef<double>>(member);
    else
      binding = std::make_unique<ModuleValueRefVoid<double>>();
    return reported(
        std::make_shared<ModuleParamDouble>(mutex, name, initial, std::move(binding), counting(), limits, flags));
  }
  std::shared_ptr<ModuleParamInt> intParam(const std::string& name, int64_t initial,
                                           std::unique_ptr<ModuleValueRefBase<int64_t>> binding,
                                           ModuleParamLimits<int64_t> limits = ModuleParamLimits<int64_t>::full(),
                                           int32_t flags = 1) {
    return reported(
        std::make_shared<ModuleParamInt>(mutex, name, initial, std::move(binding), counting(), limits, flags));
  }
  std::shared_ptr<ModuleParamString> stringParam(const std::string& name, int32_t flags = 1) {
    return reported(std::make_shared<ModuleParamString>(
        mutex, name, "", std::make_unique<ModuleValueRefVoid<std::string>>(), counting(), flags));
  }

  /// Registered parameters take part in reads.
  template <class P>
  static P reported(P param) {
    param->enableReporting();
    return param;
  }

  /// The value node a read reports for the parameter, or null when it reports nothing.
  std::shared_ptr<qvNode> read(ModuleParamBase& param) {
    // The tree is new on each call, so a node found in it comes from this read alone. A read also
    // uses up the pending change: a second read without a setting in between returns null, which
    // is why many tests read once before they act.
    CoreNodeTree tree;
    param.appendIfChanged(tree);
    const auto found = tree.find(param.path());
    return found == tree.end() ? nullptr : found->second;
  }
};

TEST(HasValueChangedTest, RelativeToleranceNaNAndInfinity) {
  struct Case {
    double oldValue, newValue;
    bool changed;
  } cases[] = {{1.0, 1.0 + 1e-13, false}, {0.0, 1e-300, true}, {kNaN, kNaN, false},
               {1.0, kNaN, true},         {kNaN, 1.0, true},   {1.0, kInf, true},
               {kInf, -kInf, false},      {kInf, kInf, false}, {100.0, 100.0000001, true}};
  // The tolerance scales with the values. From 1.0, a step of 1e-13 is ignored, while 100.0 to
  // 100.0000001, a relative step of 1e-9, counts. Near zero there is no absolute slack, so 0.0 to
  // 1e-300 is a change, and NaN to NaN is not.
  for (const Case& c : cases)
    EXPECT_EQ(hasValueChanged(c.oldValue, c.newValue), c.changed) << c.oldValue << " -> " << c.newValue;
}

TEST_F(ParamFixture, DoubleClampsWithTheDefaultMessageAndMarksEveryRequestBeyondTheLimit) {
  double member = 10.0;
  auto rate = doubleParam("rate", 10.0, &member, {0.0, 200.0});
  {
    // Each capture lives in its own block, so the second message is looked for among the records
    // of the second setting.
    LogCapture log;
    rate->setDouble(500.0);
    EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /rate clamped from 500 to 200"));
  }
  EXPECT_EQ(rate->getDouble(), 200.0);
  EXPECT_EQ(member, 200.0);
  EXPECT_EQ(callbacks, 1);
  // Consumes the change from 10 to 200, so that the read after the second request can report
  // nothing but that request.
  ASSERT_NE(read(*rate), nullptr);
  {
    LogCapture log;
    rate->setDouble(1e20);
    EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /rate clamped from 1e+20 to 200"));
  }
  // The request differs from the stored limit, so the value counts as changed; the member did not move.
  EXPECT_NE(read(*rate), nullptr);
  // The callback follows the bound member: it stayed at 200 through the second request, so the
  // count remains 1 although the stamp moved.
  EXPECT_EQ(callbacks, 1);
}

TEST_F(ParamFixture, ClampMessagesOfTheirOwnMayAddressArgumentsByPosition) {
  // The third argument is the limit and the second the requested value. A request of 250 against
  // 200 thus gives "At most 200.0, not 250", with the arguments used out of order and the first
  // one left out.
  auto rate = doubleParam("rate", 10.0, nullptr, {1.0, 200.0, "Minimum %3$.1f", "At most %3$.1f, not %2%"});
  LogCapture log;
  rate->setDouble(0.5);
  rate->setDouble(250.0);
  EXPECT_TRUE(log.contains(Severity::warning, "Minimum 1.0"));
  EXPECT_TRUE(log.contains(Severity::warning, "At most 200.0, not 250"));
}

TEST_F(ParamFixture, DoubleWithinToleranceIsStoredWithoutChangeOrCallback) {
  double member = 1.0;
  auto param = doubleParam("x", 1.0, &member, ModuleParamLimits<double>::full());
  read(*param);  // the first read reports the new parameter
  // The step lies within the tolerance, so the parameter takes the new number but the member keeps
  // 1.0. The two may therefore differ by a tiny amount, and code comparing them exactly would see
  // it.
  param->setDouble(1.0 + 1e-13);
  EXPECT_EQ(param->getDouble(), 1.0 + 1e-13);
  EXPECT_EQ(member, 1.0);
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(read(*param), nullptr);
}

TEST_F(ParamFixture, NaNIsStoredUnclampedAndChangesAgainstNumbers) {
  auto param = doubleParam("x", 1.0, nullptr, {0.0, 10.0});
  read(*param);
  // NaN is neither below 0 nor above 10, so neither limit applies. Against the stored 1.0 it still
  // counts as a change, which gives one report and one callback.
  param->setDouble(kNaN);
  EXPECT_TRUE(std::isnan(param->getDouble()));
  EXPECT_NE(read(*param), nullptr);
  EXPECT_EQ(callbacks, 1);
}

TEST_F(ParamFixture, StampsReportANewParameterOnceThenOnlyAfterChanges) {
  auto param = doubleParam("x", 3.0, nullptr, ModuleParamLimits<double>::full());
  const auto first = read(*param);
  ASSERT_NE(first, nullptr);
  const auto& values = static_cast<const qvData<CoreDouble>&>(*first);
  EXPECT_EQ(values.lastValue().timestamp, 1u);
  EXPECT_EQ(values.lastValue().value, 3.0);
  EXPECT_EQ(read(*param), nullptr);
  param->setDouble(4.0);
  const auto third = read(*param);
  ASSERT_NE(third, nullptr);
  // The stamp is 3, not 2, because the read in between advanced the count although it reported
  // nothing. Stamps number the reads, not the reports.
  EXPECT_EQ(static_cast<const qvData<CoreDouble>&>(*third).lastValue().timestamp, 3u);
  param->disableReporting();
  param->setDouble(5.0);
  EXPECT_EQ(read(*param), nullptr);
}

TEST_F(ParamFixture, AnIntegerSetToItsValueDoesNothingNotEvenAClampMessage) {
  // The initial 500 lies outside the limits 0 to 100 and is kept as given, since construction does
  // not clamp. That lets the test tell the equality check from the clamp.
  auto param = intParam("count", 500, std::make_unique<ModuleValueRefVoid<int64_t>>(), {0, 100});
  read(*param);
  LogCapture log;
  // Equality with the stored value is decided before clamping; in the other order this would log a
  // message and drop the value to 100.
  param->setInt(500);
  EXPECT_EQ(log.records().size(), 0u);
  EXPECT_EQ(read(*param), nullptr);
  EXPECT_EQ(callbacks, 0);
  param->setInt(700);
  EXPECT_TRUE(log.contains(Severity::warning, "Module parameter /count clamped from 700 to 100"));
  EXPECT_EQ(param->getInt(), 100);
  EXPECT_EQ(callbacks, 1);
}

TEST_F(ParamFixture, ConversionsBetweenValueTypes) {
  auto integer = intParam("i", 0, std::make_unique<ModuleValueRefVoid<int64_t>>());
  // Fractions are cut towards zero and not rounded or floored: 2.9 becomes 2 and -2.9 becomes -2.
  integer->setDouble(2.9);
  EXPECT_EQ(integer->getInt(), 2);
  integer->setDouble(-2.9);
  EXPECT_EQ(integer->getInt(), -2);
  // NaN and numbers too large for 64 bits share one result, the smallest int64_t, even when the
  // number is positive as with 1e300.
  integer->setDouble(kNaN);
  EXPECT_EQ(integer->getInt(), std::numeric_limits<int64_t>::min());
  integer->setDouble(1e300);
  EXPECT_EQ(integer->getInt(), std::numeric_limits<int64_t>::min());

  auto text = stringParam("s");
  // Six significant digits, with an exponent once the decimal exponent falls below -4 or reaches
  // 6: 0.0001 stays plain, 1e-7 does not, and 1234567 is shortened to 1.23457e+06. A text set from
  // a double may thus not convert back to the same number.
  const std::pair<double, const char*> doubles[] = {
      {0.5, "0.5"}, {0.0001, "0.0001"}, {1e-7, "1e-07"}, {1234567.0, "1.23457e+06"}, {0.1, "0.1"}};
  for (const auto& [value, expected] : doubles) {
    text->setDouble(value);
    EXPECT_EQ(text->getString(), expected);
  }
  text->setInt(3);
  EXPECT_EQ(text->getString(), "3");

  // The last argument is 0, so the read-only state comes from the type itself and not from the
  // caller.
  auto wave = std::make_shared<ModuleParamCoreAdvisorWave>(mutex, "wave", 0);
  EXPECT_TRUE(wave->isReadOnly());
  wave->setDouble(1.0);
  EXPECT_EQ(wave->typeName(), "QVAdvisorWave");
}

TEST_F(ParamFixture, ScalarsFillAVectorParameterKeepingItsLength) {
  ModuleParamVector<double> empty(mutex, "v", {}, std::make_unique<ModuleValueRefVoid<std::vector<double>>>(),
                                  counting(), 1);
  empty.enableReporting();
  read(empty);
  // Filling replaces elements and adds none, so an empty vector stays empty, and with nothing
  // altered the next read reports nothing.
  empty.setDouble(3.0);
  EXPECT_TRUE(empty.getVector().empty());
  EXPECT_EQ(read(empty), nullptr);

  ModuleParamVector<double> vector(mutex, "v", {1, 2, 3}, std::make_unique<ModuleValueRefVoid<std::vector<double>>>(),
                                   counting(), 1);
  vector.enableReporting();
  read(vector);
  // The fill overwrites all three elements without running the callback. Setting {7, 7, 7}
  // afterwards is then equal to the stored vector and runs none either, so the count is still 0
  // before the NaN settings.
  vector.setInt(7);
  EXPECT_EQ(vector.getVector(), (std::vector<double>{7, 7, 7}));
  EXPECT_EQ(callbacks, 0);
  vector.setVector({7, 7, 7});
  EXPECT_EQ(callbacks, 0);
  vector.setVector({kNaN});
  vector.setVector({kNaN});  // NaN never equals: every such setting is a change
  EXPECT_EQ(callbacks, 2);
  // Both NaN settings fall into one read. The vector shrank from three elements to one, because
  // setVector, unlike a scalar, replaces the length too.
  const auto node = read(vector);
  ASSERT_NE(node, nullptr);
  const auto& value = static_cast<const qvData<CoreVectorData>&>(*node).lastValue();
  EXPECT_EQ(value.elementType, static_cast<uint32_t>(QV_VECTOR_ELEMENT_TYPE_DOUBLE));
  EXPECT_EQ(value.elementCount(), 1u);
}

TEST_F(ParamFixture, DeprecatedParametersAnnounceThemselvesOnEverySetting) {
  auto text = stringParam("old", kParamDeprecated | 1);
  auto number = doubleParam("older", 1.0, nullptr, ModuleParamLimits<double>::full(), kParamDeprecated);
  LogCapture log;
  text->setString("a");
  // Repeating the same text still announces the deprecation, so the message does not depend on a
  // change of value.
  text->setString("a");
  number->setDouble(1.0);
  number->setDoubleSilent(2.0);
  EXPECT_EQ(log.count("Module parameter /old is deprecated. See the Quorvel Programming Manual for more information."),
            2u);
  // One plain and one silent setting of the number must leave a single message between them.
  EXPECT_EQ(log.count("Module parameter /older is deprecated."), 1u);
}

TEST_F(ParamFixture, ASilentSetUpdatesValueAndStampsWithoutTheCallback) {
  double member = 0.0;
  auto param = doubleParam("x", 0.0, &member, ModuleParamLimits<double>::full());
  read(*param);
  param->setDoubleSilent(2.0);
  EXPECT_EQ(member, 2.0);
  EXPECT_EQ(callbacks, 0);
  EXPECT_NE(read(*param), nullptr);
}

TEST_F(ParamFixture, UnsignedBindingsClampAndTheParameterHoldsTheClampedValue) {
  uint64_t wide = 7;
  // The member has 64 bits, yet the binding's ceiling is that of 32 bits: 5,000,000,000 becomes
  // 4,294,967,295. The parameter itself has full limits, so this clamp comes from the binding, and
  // the parameter takes over what the binding accepted.
  auto length = intParam("length", 7, std::make_unique<ModuleValueIntRef<uint64_t>>(&wide));
  length->setInt(-5);
  EXPECT_EQ(length->getInt(), 0);
  EXPECT_EQ(wide, 0u);
  length->setInt(5'000'000'000);
  EXPECT_EQ(length->getInt(), 4294967295);
  EXPECT_EQ(wide, 4294967295u);

  unsigned int narrow = 1;
  auto count = intParam("count", 1, std::make_unique<ModuleValueIntRef<unsigned int>>(&narrow));
  count->setInt(-1);
  EXPECT_EQ(narrow, 0u);
  EXPECT_EQ(count->getInt(), 0);
}

TEST_F(ParamFixture, ASignedIntBindingClampsSoThatParameterAndMemberAgree) {
  int member = 0;
  // With full limits on the parameter, the range of int is enforced by the binding. Without
  // handing the clamped number back, getInt would still say 5,000,000,000 while the member held
  // the largest int.
  auto param = intParam("n", 0, std::make_unique<ModuleValueIntRef<int>>(&member));
  param->setInt(5'000'000'000);
  EXPECT_EQ(member, std::numeric_limits<int>::max());
  EXPECT_EQ(param->getInt(), std::numeric_limits<int>::max());
  param->setInt(-5'000'000'000);
  EXPECT_EQ(member, std::numeric_limits<int>::min());
  EXPECT_EQ(param->getInt(), std::numeric_limits<int>::min());
}

TEST_F(ParamFixture, ABoolBindingReportsTheRequestWhileTheMemberHoldsTruth) {
  bool member = false;
  auto param = intParam("enable", 0, std::make_unique<ModuleValueIntRef<bool>>(&member));
  param->setInt(7);
  EXPECT_TRUE(member);
  EXPECT_EQ(param->getInt(), 7);
  EXPECT_EQ(callbacks, 1);
  // The request 3 differs from the stored 7, but the member is true before and after, so no second
  // callback runs.
  param->setInt(3);
  EXPECT_TRUE(member);
  EXPECT_EQ(callbacks, 1);
}

TEST_F(ParamFixture, UnboundParametersRunTheCallbackOnEveryAcceptedRequest) {
  auto integer = intParam("i", 100, std::make_unique<ModuleValueRefVoid<int64_t>>(), {0, 100});
  // The request 150 differs from the held 100, so it passes the equality check, and the clamp
  // brings it back to 100. A bound member in the same position would have kept the callback from
  // running.
  integer->setInt(150);  // clamped back to the same value, still a change of the unbound value
  EXPECT_EQ(callbacks, 1);
  auto real = doubleParam("d", 1.0, nullptr, ModuleParamLimits<double>::full());
  real->setDouble(1.0 + 1e-13);
  EXPECT_EQ(callbacks, 1);
  real->setDouble(1.5);
  EXPECT_EQ(callbacks, 2);
}

TEST_F(ParamFixture, ATextIsTakenOverAndReadOutSharedSoThatAReaderKeepsWhatItRead) {
  auto text = stringParam("program");
  // A megabyte is far beyond what a string stores inside itself, so moving it hands over the heap
  // buffer and its address can be followed. A short text would be copied and the pointer checks
  // would fail.
  std::string program(1 << 20, 'x');
  const char* buffer = program.data();
  text->setString(std::move(program));
  EXPECT_EQ(text->text().data(), buffer);  // the caller's buffer, not a copy of it
  const std::shared_ptr<const std::string> read = text->sharedText();
  EXPECT_EQ(read->data(), buffer);
  // The new text has to go into a new string object. Writing into the shared one would alter what
  // the holder of the earlier pointer sees.
  text->setString("wait(1);");
  EXPECT_EQ(*read, std::string(1 << 20, 'x'));
  EXPECT_EQ(text->getString(), "wait(1);");
  EXPECT_EQ(callbacks, 2);
}

/// Parameters whose reactions take the previous value, each reaction noting "name:previous"; "capped"
/// sets itself back to 5 from its own reaction.
struct PreviousValueFixture {
  PreviousValueFixture() {
    const auto note = [this](const char* name) {
      // The generic argument lets one factory serve double, integer and flag parameters; doubles
      // print as "1.000000" and integers as "2". The inner parentheses make ":" join a std::string
      // first, since two character pointers cannot be added.
      return [this, name](auto previous) { seen.push_back(name + (":" + std::to_string(previous))); };
    };
    registry.bound("real", real, {.limits = {0.0, 10.0}, .onChange = note("real")});
    registry.bound("mode", mode, {.limits = {0, 2}, .onChange = note("mode")});
    registry.bound("flag", flag, {.onChange = note("flag")});
    registry.unbound<int64_t>("count", 5, {.onChange = note("count")});
    // The note is taken before the correction, so the outer entry precedes the nested one. Setting
    // 8 from 1 notes 1, then sets 5, whose nested reaction notes 8; the member is then 5, no
    // longer above the bound, and the recursion ends.
    capped = registry.bound("capped", cappedMember, {.onChange = [this](double previous) {
                              seen.push_back("capped:" + std::to_string(previous));
                              if (cappedMember > 5.0) capped.set(5.0);
                            }});
  }
  ModuleParameterRegistry registry;
  double real = 1.0;
  int32_t mode = 2;
  bool flag = false;
  double cappedMember = 1.0;
  DoubleParam capped;
  std::vector<std::string> seen;
};

TEST(ChangeReactionTest, AReactionGivenThePreviousValueSeesTheValueHeldBeforeEachChange) {
  struct Setting {
    std::string path;
    double value;
    bool silent = false;
  };
  struct Case {
    std::vector<Setting> settings;
    std::vector<std::string> seen;
  };
  // Start values come from the fixture. For "real", 1 goes to 3, the repeat is skipped, 20 is
  // clamped to 10, and 4 follows, so the previous values are 1, 3 and 10.
  const std::vector<Case> cases = {
      // A repeated value runs no reaction; a clamped value is the next reaction's previous one.
      {{{"real", 3}, {"real", 3}, {"real", 20}, {"real", 4}}, {"real:1.000000", "real:3.000000", "real:10.000000"}},
      {{{"mode", 0}, {"mode", 5}, {"mode", 0}}, {"mode:2", "mode:0", "mode:2"}},
      // A flag holds the request; the member changes only between false and true.
      {{{"flag", 7}, {"flag", 3}, {"flag", 0}}, {"flag:0", "flag:3"}},
      {{{"count", 6}, {"count", 7}}, {"count:5", "count:6"}},
      // A silent setting is still the value held before the next change.
      {{{"real", 6, true}, {"real", 2}}, {"real:6.000000"}},
      // A reaction that sets its own parameter sees the request it corrects, and the outer one is unchanged.
      {{{"capped", 8}, {"capped", 2}}, {"capped:1.000000", "capped:8.000000", "capped:5.000000"}},
  };
  for (const Case& c : cases) {
    // A new module per case restores the start values and empties the notes; sharing one would
    // make each expectation depend on the cases before it.
    PreviousValueFixture module;
    for (const Setting& setting : c.settings)
      module.registry.find("/" + setting.path)->setDouble(setting.value, setting.silent);
    EXPECT_EQ(module.seen, c.seen) << c.settings.front().path;
  }
}

TEST_F(ParamFixture, ACallbackFailureLeavesValueAndBindingSet) {
  double member = 0.0;
  // Built directly because the fixture's helper passes the counting callback, and this test needs
  // one that throws.
  auto param = std::make_shared<ModuleParamDouble>(
      mutex, "x", 0.0, std::make_unique<ModuleValueRef<double>>(&member), [] { throw std::runtime_error("no"); },
      ModuleParamLimits<double>::full(), 1);
  param->enableReporting();
  read(*param);
  // The exception reaches the caller, but the value, the member and the change stamp are already
  // set by then. The callback has to run last for this to hold; a failure does not roll the
  // setting back.
  EXPECT_THROW(param->setDouble(4.0), std::runtime_error);
  EXPECT_EQ(param->getDouble(), 4.0);
  EXPECT_EQ(member, 4.0);
  EXPECT_NE(read(*param), nullptr);
}

TEST_F(ParamFixture, SetQuietPublishesWithoutClampOrCallback) {
  auto status = intParam("status", 0, std::make_unique<ModuleValueRefVoid<int64_t>>(), {0, 1}, kParamReadOnly);
  read(*status);
  LogCapture log;
  // The value 9 lies outside the limits 0 to 1 and the parameter is read-only, yet it is stored as
  // given, without a message, and shows up in the next read.
  status->setQuiet(9);
  EXPECT_EQ(status->getInt(), 9);
  EXPECT_EQ(log.records().size(), 0u);
  EXPECT_EQ(callbacks, 0);
  EXPECT_NE(read(*status), nullptr);
}

TEST_F(ParamFixture, AdvisorWavesReadAsStreamingNodesWithTheResultFlag) {
  ModuleParamCoreAdvisorWave wave(mutex, "bode", 1);
  wave.enableReporting();
  wave.setWave(CoreAdvisorWave({}, 0, {1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}));
  const auto node = read(wave);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->streaming());
  // The mask tests this one bit, so other flags in the chunk header may be set without failing the
  // check.
  EXPECT_EQ(node->lastChunkHeader()->flags & 0x10u, 0x10u);
}

}  // namespace
}  // namespace vexal::detail
