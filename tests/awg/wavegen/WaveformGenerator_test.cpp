// The waveform generator's registry, call path and reuse of identical calls.
#include "WaveformFixture.h"

#include <array>

namespace vexal::awg::testing {
namespace {

using WaveformGeneratorTest = WaveformFixture;

// Function names are looked up exactly as written, so a capital letter makes a name unknown.
TEST_F(WaveformGeneratorTest, KnowsItsFunctionsAndDeprecatedNames) {
  const char* names[] = {"blackman",    "chirp",    "cosine",       "drag",      "gauss",
                         "hamming",     "hann",     "add",          "circshift", "cut",
                         "filter",      "flip",     "interleave",   "ones",      "ramp",
                         "rect",        "rrc",      "sawtooth",     "sinc",      "sine",
                         "triangle",    "vect",     "zeros",        "join",      "lfsrGaloisMarker",
                         "marker",      "multiply", "scale",        "mask",      "placeholder",
                         "randomGauss", "rand",     "randomUniform"};
  for (const char* name : names) EXPECT_TRUE(generator_.isFunction(name)) << name;
  // The generator has a grow method, but it is not registered under that name, so a call by name
  // must not find it.
  for (const char* name : {"grow", "nosuch", "Gauss", "generate", ""})
    EXPECT_FALSE(generator_.isFunction(name)) << name;
}

// Reuse hands back the same record, not a copy: the pointers are equal, the use count rises to 2
// and the table still holds one waveform.
TEST_F(WaveformGeneratorTest, EqualCallsShareOneWaveform) {
  auto first = generator_.call("gauss", {U(1024), U(512), U(100)});
  EXPECT_EQ(first->useCount, 1);
  EXPECT_EQ(first->functionName, "gauss");
  auto second = generator_.call("gauss", {U(1024), U(512), U(100)});
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->useCount, 2);
  EXPECT_EQ(table_->waveforms().size(), 1u);

  // Equal values of another kind are other arguments: integer 512 is not 512.0.
  EXPECT_NE(generator_.call("gauss", {U(1024), D(512.0), U(100)}), first);
  EXPECT_NE(generator_.call("gauss", {U(1024), I(512), U(100)}), first);
  // Doubles within 2^-52 are equal.
  auto exact = generator_.call("sine", {U(8), D(0.5), D(1)});
  // Adding 1e-17 to 0.5 rounds back to 0.5 in a double, while 1e-15 lies above 2^-52, about
  // 2.2e-16, and so makes another argument.
  EXPECT_EQ(generator_.call("sine", {U(8), D(0.5 + 1e-17), D(1)}), exact);
  EXPECT_NE(generator_.call("sine", {U(8), D(0.5 + 1e-15), D(1)}), exact);
  // Another function with the same arguments is another waveform.
  EXPECT_NE(generator_.call("drag", {U(1024), U(512), U(100)}), first);
}

// The amplitude 1.5 makes rect warn each time it really runs, so the number of warnings shows
// whether a call was computed or reused.
TEST_F(WaveformGeneratorTest, ReuseRunsNothingAgainAndSkipsModifiedWaveforms) {
  auto warned = generator_.call("rect", {U(4), D(1.5)});
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(generator_.call("rect", {U(4), D(1.5)}), warned);
  EXPECT_EQ(warnings_.size(), 1u) << "a reused call repeats none of its warnings";

  // A modified waveform may no longer hold what its arguments describe, so an equal call must
  // compute a new one, which warns again.
  warned->modified = true;
  auto fresh = generator_.call("rect", {U(4), D(1.5)});
  EXPECT_NE(fresh, warned);
  EXPECT_EQ(warnings_.size(), 2u);
}

// Each placeholder call yields its own record, even with equal arguments.
TEST_F(WaveformGeneratorTest, PlaceholdersAreNeverReused) {
  auto a = generator_.call("placeholder", {U(1000), I(1)});
  auto b = generator_.call("placeholder", {U(1000), I(1)});
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->signal.placeholder);
  EXPECT_EQ(a->signal.length, 1000u);
  EXPECT_EQ(a->signal.markerBits, std::vector<uint8_t>{1});
  // The second argument stands for marker bit 1 and the third for bit 2, so 0 and 7 give 2. Left
  // out, both count as unset.
  EXPECT_EQ(generator_.call("placeholder", {U(5), I(0), I(7)})->signal.markerBits, std::vector<uint8_t>{2});
  EXPECT_EQ(generator_.call("placeholder", {U(5)})->signal.markerBits, std::vector<uint8_t>{0});
}

TEST_F(WaveformGeneratorTest, GeneratedWaveformsAreNamedByFunctionAndLine) {
  // The line must be set before the call, because it goes into both the name and the record of the
  // waveform made next.
  table_->setCurrentLine(7);
  auto sine = generator_.call("sine", {U(8), D(0), D(1)});
  EXPECT_EQ(sine->name, "__sine_7_0");
  EXPECT_EQ(sine->line, 7);
  EXPECT_EQ(sine->kind, WaveformKind::Generated);
  EXPECT_EQ(sine->arguments, (std::vector<Value>{U(8), D(0), D(1)}));
  // The last number of a name counts on across functions: after sine took 0, ones gets 1, although
  // no other ones waveform exists.
  EXPECT_EQ(generator_.call("ones", {U(8)})->name, "__ones_7_1");
  EXPECT_EQ(table_->getWaveform("__sine_7_0"), sine);
}

// Each waveform made charges its call, the samples it computes and the
// samples it reads from its inputs, of each kind, and is registered under the
// next name with its arguments, where an equal call finds it again.
TEST_F(WaveformGeneratorTest, MadeWaveformsChargeTheirWorkAndAreRegisteredAsCalled) {
  // A two-channel input with markers, registered under its own name. It uses up no number, so the
  // first generated waveform still ends in 0.
  named("two", Signal({0.5, -0.5, 0.25, -0.25, 0.125, -0.125}, {1, 0, 0, 2, 1, 2}, {1, 2}));
  table_->setCurrentLine(3);
  // One call with all that is expected of it. There is one marker bits entry per channel, from
  // which the expected length is worked out.
  struct Call {
    const char* function;
    std::vector<Value> arguments;
    const char* name;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
    std::vector<uint8_t> markerBits;
    /// The work of each kind it charges: evaluation, texts, waveforms, lookups, copies.
    std::array<uint64_t, 5> work;
  };
  // The order of the entries matters. Each name ends in the entry's position, and later entries
  // read waveforms that earlier ones made, such as __join_3_2 in two of the cuts. Moving or adding
  // an entry changes the names after it.
  const std::vector<Call> calls = {
      {"ones", {U(3)}, "__ones_3_0", {1, 1, 1}, {0, 0, 0}, {0}, {28, 3, 0, 0, 0}},
      {"zeros", {U(2)}, "__zeros_3_1", {0, 0}, {0, 0}, {0}, {28, 3, 0, 0, 0}},
      {"join",
       {S("__ones_3_0"), S("__zeros_3_1"), S("__ones_3_0")},
       "__join_3_2",
       {1, 1, 1, 0, 0, 1, 1, 1},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {0},
       {28, 4, 0, 0, 1}},
      {"join",
       {S("__ones_3_0"), S("__zeros_3_1"), U(2)},
       "__join_3_3",
       {1, 1, 1, 0.5, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0},
       {0},
       {28, 4, 0, 12, 0}},
      {"join",
       {S("two"), S("two")},
       "__join_3_4",
       {0.5, -0.5, 0.25, -0.25, 0.125, -0.125, 0.5, -0.5, 0.25, -0.25, 0.125, -0.125},
       {1, 0, 0, 2, 1, 2, 1, 0, 0, 2, 1, 2},
       {1, 2},
       {28, 4, 0, 8, 1}},
      {"cut", {S("__join_3_2"), U(1), U(4)}, "__cut_3_5", {1, 1, 0, 0}, {0, 0, 0, 0}, {0}, {28, 4, 0, 0, 0}},
      {"cut", {S("__join_3_2"), U(6), U(2)}, "__cut_3_6", {1, 1, 0, 0, 1}, {0, 0, 0, 0, 0}, {0}, {28, 4, 0, 12, 1}},
      {"cut",
       {S("two"), U(2), U(1)},
       "__cut_3_7",
       {0.125, -0.125, 0.25, -0.25},
       {1, 2, 0, 2},
       {1, 2},
       {28, 4, 0, 12, 1}},
      {"mask", {U(2), I(1)}, "__mask_3_8", {0, 0}, {1, 1}, {1}, {28, 4, 0, 0, 0}},
  };
  // The kinds stand in the same order as the numbers in each entry's work, as the two are matched
  // by position.
  const WorkKind kinds[] = {WorkKind::evaluation, WorkKind::texts, WorkKind::waveforms, WorkKind::lookups,
                            WorkKind::copies};
  for (const Call& call : calls) {
    std::array<uint64_t, 5> before{};
    // The budget adds up over the whole test, so the work of one call is the difference between
    // the readings before and after it.
    for (size_t k = 0; k < 5; ++k) before[k] = budget_.workSpent(kinds[k]);
    auto made = generator_.call(call.function, call.arguments);
    std::array<uint64_t, 5> work{};
    for (size_t k = 0; k < 5; ++k) work[k] = budget_.workSpent(kinds[k]) - before[k];
    EXPECT_EQ(made->name, call.name);
    EXPECT_EQ(made->functionName, call.function) << call.name;
    EXPECT_EQ(made->arguments, call.arguments) << call.name;
    EXPECT_EQ(made->line, 3) << call.name;
    EXPECT_EQ(made->useCount, 1) << call.name;
    EXPECT_EQ(made->signal.samples, call.samples) << call.name;
    EXPECT_EQ(made->signal.markers, call.markers) << call.name;
    EXPECT_EQ(made->signal.markerBits, call.markerBits) << call.name;
    // Length counts frames: joining two with itself gives 12 samples in 2 channels, hence 6.
    EXPECT_EQ(made->signal.length, call.samples.size() / call.markerBits.size()) << call.name;
    EXPECT_EQ(work, call.work) << call.name;
    EXPECT_EQ(table_->getWaveform(call.name), made);
  }
  // Every call but mask is repeated once all waveforms exist, and must get back the one with its
  // own name, even where another call of the same function came in between.
  for (const Call& call : calls)
    if (std::string(call.function) != "mask")
      EXPECT_EQ(generator_.call(call.function, call.arguments)->name, call.name);
  // The one extra waveform is the input registered at the start. The repeated calls must have
  // added nothing.
  EXPECT_EQ(table_->waveforms().size(), calls.size() + 1);
}

// The result carries the waveform twice: as a value holding its name, and as the record itself in
// targetWave. No register is assigned, shown by -1, and no instructions are produced.
TEST_F(WaveformGeneratorTest, EvaluateWrapsTheWaveformForTheCompiler) {
  EvalResultsPtr result = generator_.evaluate("ones", {U(3)});
  ASSERT_EQ(result->values.size(), 1u);
  EXPECT_EQ(result->values[0].varType, varWave);
  EXPECT_EQ(result->values[0].kind, kindNone);
  EXPECT_EQ(result->values[0].reg, -1);
  ASSERT_TRUE(result->targetWave);
  EXPECT_EQ(result->values[0].value, Value(result->targetWave->name));
  EXPECT_TRUE(result->asmList.empty());
}

// Two requests for the same length share one waveform, with a use count of 2, and it is marked for
// loading.
TEST_F(WaveformGeneratorTest, MakeZerosLeavesOneLoadedWaveformPerLength) {
  generator_.makeZeros(32);
  generator_.makeZeros(32);
  ASSERT_EQ(table_->waveforms().size(), 1u);
  auto zeros = table_->waveforms()[0];
  EXPECT_TRUE(zeros->load);
  EXPECT_EQ(zeros->signal.samples, std::vector<double>(32, 0.0));
  EXPECT_EQ(zeros->useCount, 2);
}

// Conversions drop the fraction towards zero, so -0.5 becomes 0 and -7.9 becomes -7. For
// 3000000000.0 the result is 3000000000 - 4294967296 = -1294967296.
TEST_F(WaveformGeneratorTest, ArgumentChecksConvertAsTheLanguageDoes) {
  EXPECT_EQ(generator_.argToUint(D(-0.5), "1 (length)", 1, "f"), 0u);
  EXPECT_EQ(generator_.argToUint(D(7.9), "1 (length)", 1, "f"), 7u);
  EXPECT_EQ(generator_.argToUint(Value(true), "1 (length)", 1, "f"), 1u);
  EXPECT_EQ(generator_.argToInt(D(-7.9), "2 (n)", 2, "f"), -7);
  EXPECT_EQ(generator_.argToInt(D(3000000000.0), "2 (n)", 2, "f"), -1294967296);  // unsigned bits read as signed
  EXPECT_EQ(generator_.argToDouble(U(3), "2 (x)", "f"), 3.0);
  // An amplitude outside full scale is returned unchanged with its sign; the check just adds a
  // warning.
  EXPECT_EQ(generator_.argToAmplitude(D(-1.5), "2 (amplitude)", "f"), -1.5);
  EXPECT_EQ(warnings_,
            std::vector<std::string>{"f has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"});
  // Exactly 1.0 still counts as full scale, so the number of warnings stays at 1.
  EXPECT_EQ(generator_.argToAmplitude(D(1.0), "2 (amplitude)", "f"), 1.0);
  EXPECT_EQ(warnings_.size(), 1u);
}

// A gauss with 0 as its third argument is refused. The table must stay empty afterwards, so that
// no half-made waveform can be found by a later equal call.
TEST_F(WaveformGeneratorTest, FailedCallsStoreNothing) {
  EXPECT_EQ(failureOf([&] { generator_.call("gauss", {U(8), D(4), D(0)}); }).kind, "generator");
  EXPECT_TRUE(table_->waveforms().empty());
}

// A call handed the records its wave arguments name makes what the call that
// looks the names up makes, charged alike for each kind of work; a record held
// for an argument that names another waveform is not taken for it.
TEST(WaveformGeneratorHeldInputs, MakeAndChargeAsTheLookUp) {
  // Everything one run needs, so that two runs can start from equal states without sharing a table
  // or a budget. Members are initialised in the order declared: waves must come last, since
  // filling it calls wave(), which uses the table.
  struct Table {
    DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
    CompileBudget budget;
    std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(constants, 0, budget);
    WaveformGenerator generator{table, [](const std::string&) {}};
    // Names long enough that looking one up is charged.
    std::vector<std::shared_ptr<Waveform>> waves{wave('a', {1, 1, 1}), wave('b', {0, 0}),
                                                 wave('c', {0.5, 0.5, 0.5, 0.5})};
    // Registers the waveform first and gives it its one-channel signal afterwards, without going
    // through the generator.
    std::shared_ptr<Waveform> wave(char letter, std::vector<double> samples) {
      auto made = table->newGeneratedWaveform(std::string(1000, letter));
      made->signal = Signal(std::move(samples), 1);
      return made;
    }
    std::array<uint64_t, workKindCount> spent() const {
      std::array<uint64_t, workKindCount> units{};
      for (size_t k = 0; k < workKindCount; ++k) units[k] = budget.workSpent(static_cast<WorkKind>(k));
      return units;
    }
  };
  // An argument "#k" names wave k; `held` gives the wave held for each
  // argument, -1 for none.
  struct Case {
    const char* what;
    const char* function;
    std::vector<std::string> arguments;
    std::vector<int> held;
  };
  // The cases cover full, partial, repeated and wrong holdings. In "another record held", the
  // first argument names wave 0 while wave 1 is held for it, so taking held records unchecked
  // would give other samples. The last case passes an empty list, which must work like holding
  // nothing.
  const Case cases[] = {
      {"every input held", "join", {"#0", "#1", "#2"}, {0, 1, 2}},
      {"some held", "join", {"#2", "#0"}, {-1, 0}},
      {"the same record twice", "join", {"#1", "#1"}, {1, 1}},
      {"another record held", "join", {"#0", "#2"}, {1, 2}},
      {"a cut's source held", "cut", {"#2", "1", "3"}, {2, -1, -1}},
      {"a cut's source not held", "cut", {"#0", "0", "1"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table plain;
    Table handed;
    // Turns the texts into arguments for the given table: "#2" becomes the name of its wave 2, and
    // other texts become unsigned numbers. One digit is read after the sign, so this reaches waves
    // 0 to 9.
    auto values = [&c](const Table& t) {
      std::vector<Value> values;
      for (const std::string& argument : c.arguments)
        values.push_back(argument[0] == '#' ? Value(t.waves.at(argument[1] - '0')->name) : U(std::stoul(argument)));
      return values;
    };
    // The held records come from the handed table itself, with null where the case holds none.
    std::vector<std::shared_ptr<Waveform>> held;
    for (int k : c.held) held.push_back(k < 0 ? nullptr : handed.waves.at(k));
    // Building the tables may already have charged work, so both budgets are read just before the
    // calls.
    const auto plainBefore = plain.spent();
    const auto handedBefore = handed.spent();
    const std::shared_ptr<Waveform> expected = plain.generator.call(c.function, values(plain), true);
    const std::shared_ptr<Waveform> made = handed.generator.call(c.function, values(handed), held, true);
    EXPECT_EQ(made->signal.samples, expected->signal.samples);
    // Equal names show that both tables had counted equally far, and equal sizes that handing over
    // records registers nothing extra.
    EXPECT_EQ(made->name, expected->name);
    EXPECT_EQ(handed.table->waveforms().size(), plain.table->waveforms().size());
    // Each kind is compared by itself, because equal totals could hide work charged to the wrong
    // kind.
    for (size_t k = 0; k < workKindCount; ++k)
      EXPECT_EQ(handed.spent()[k] - handedBefore[k], plain.spent()[k] - plainBefore[k]) << "work kind " << k;
  }
}

}  // namespace
}  // namespace vexal::awg::testing
