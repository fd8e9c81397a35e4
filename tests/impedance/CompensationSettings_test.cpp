// Tests of the steps a compensation mode requires and of the plausibility check of the reference loads.
#include <gtest/gtest.h>

#include "impedance/CompensationSettings.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using M = ImpedanceCalibMode_enum;

// A mode number gains the open bit, 2, when the open step is asked for: 5 (SL) becomes 7 (SOL), 1
// becomes SO, and 7 stays as it is. Modes 0, 8 and 16 do not take the bit, so 0 with the flag set
// remains NONE instead of turning into O.
TEST(CompensationSettings, EffectiveModeAddsTheOpenStep) {
  const std::tuple<int64_t, bool, M> cases[] = {
      {1, false, M::S},  {1, true, M::SO}, {4, true, M::OL},        {5, true, M::SOL},  {7, true, M::SOL},
      {8, true, M::LLL}, {2, true, M::O},  {16, true, M::INTERNAL}, {0, true, M::NONE}, {5, false, M::SL}};
  for (const auto& [mode, openStep, expected] : cases)
    EXPECT_EQ(effectiveCalibMode(mode, openStep), expected) << mode << " " << openStep;
}

// The short counts 1, the open 2 and the load 4. The high flag adds 8 where the mode has a load
// step: SL goes from 5 to 13, while SO stays at 3. LLL keeps 7 and INTERNAL keeps 13 with either
// value of the flag. The cast 9 stands for a number that is no mode and expects 0.
TEST(CompensationSettings, ExpectedStatusBits) {
  const std::tuple<M, bool, int64_t> cases[] = {
      {M::NONE, false, 0},      {M::S, false, 1},   {M::O, false, 2},
      {M::SO, false, 3},        {M::L, false, 4},   {M::SL, false, 5},
      {M::OL, false, 6},        {M::SOL, false, 7}, {M::LLL, false, 7},
      {M::INTERNAL, false, 13}, {M::L, true, 12},   {M::SL, true, 13},
      {M::OL, true, 14},        {M::SOL, true, 15}, {M::INTERNAL, true, 13},
      {M::LLL, true, 7},        {M::SO, true, 3},   {static_cast<M>(9), false, 0}};
  for (const auto& [mode, high, bits] : cases)
    EXPECT_EQ(expectedStatusBits(mode, high), bits) << modeValue(mode) << " " << high;
}

/// Loads 0..3 as (r, c); the default second load is far above the first.
ReferenceLoads loads(double r1, double r2, double r3, double r4 = 1e6, double c1 = 0.0) {
  // The first load alone can take a capacitance, and a caller who gives it must also give r4,
  // which stands before it in the parameter list.
  return {{{r1, c1}, {r2, 0.0}, {r3, 0.0}, {r4, 0.0}}};
}

TEST(CheckLoads, CasesAndTheirMessages) {
  struct Case {
    const char* name;
    ReferenceLoads loads;
    M mode;
    bool high;
    bool onAux;
    bool result;
    std::vector<std::string> messages;
  };
  // In LLL two loads must differ by a factor of ten: 10 and 100 pass, 10 and 50 do not. One check
  // can leave several messages, as 0.05 Ohm together with 200 MOhm does. The second-load check
  // refuses 97 kOhm and accepts 98 kOhm, so its bound lies a little below the 100 kOhm its text
  // names. Where that check does not apply, the first three loads are judged instead, and a fourth
  // load of 5 Ohm raises no message.
  const std::vector<Case> cases = {
      {"user modes without second load are not checked", loads(0, 0, 0), M::SOL, false, false, true, {}},
      {"LLL 10, 100, 1M passes on the bound", loads(10, 100, 1e6), M::LLL, false, false, true, {}},
      {"LLL 10 and 50 are too close",
       loads(10, 50, 1e6),
       M::LLL,
       false,
       false,
       false,
       {"Load values R1 and R2 are too close to each other."}},
      {"LLL with 1 nF is not checked", loads(10, 50, 20, 1e6, 1e-9), M::LLL, false, false, true, {}},
      {"LLL near short and open",
       loads(0.05, 1000, 2e8),
       M::LLL,
       false,
       false,
       false,
       {"Load R1 is too close to the Short. Please set it above 100m&#8486;.",
        "Load R3 is too close to the Open. Please set it below 100M&#8486;."}},
      {"LLL R1 and R3, R2 and R3",
       loads(1000, 1e6, 2000),
       M::LLL,
       false,
       false,
       false,
       {"Load values R1 and R3 are too close to each other."}},
      {"LLL R2 and R3",
       loads(10, 1000, 2000),
       M::LLL,
       false,
       false,
       false,
       {"Load values R2 and R3 are too close to each other."}},
      {"LLL without third load stops after R1 and R2",
       loads(10, 1000, 0),
       M::LLL,
       false,
       false,
       false,
       {"Load R3 is too close to the Short. Please set it above 100m&#8486;."}},
      {"second load of 97 kOhm",
       loads(0, 0, 1000, 97000),
       M::SL,
       true,
       false,
       false,
       {"Second load is too small. Please use a resistor >= 100k&#8486; for second load."}},
      {"second load of 98 kOhm", loads(0, 0, 1000, 98000), M::SL, true, false, true, {}},
      {"second load with the current on an auxiliary input falls to the load checks",
       loads(10, 1000, 1e5, 5),
       M::SL,
       true,
       true,
       true,
       {}},
      {"second load without a load step falls to the load checks",
       loads(10, 20, 1e5, 5),
       M::S,
       true,
       false,
       false,
       {"Load values R1 and R2 are too close to each other."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    CalibMessages messages;
    EXPECT_EQ(checkLoads(c.loads, c.mode, c.high, c.onAux, messages), c.result);
    // This assertion is fatal because the loop below indexes c.messages by the size of messages,
    // and a longer list would read past its end. A failure here ends the whole test, so the later
    // cases do not run.
    ASSERT_EQ(messages.size(), c.messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].text, c.messages[i]);
      EXPECT_EQ(messages[i].level, CalibMessageLevel::Info);
    }
    // The log has the entities as characters.
    if (!c.messages.empty()) {
      EXPECT_EQ(log.count("&#8486;"), 0u);
    }
  }
}

}  // namespace
}  // namespace vexal
