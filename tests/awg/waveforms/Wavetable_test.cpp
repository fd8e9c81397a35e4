// The wavetable: naming, look-up and reuse, file waveforms, wave indices with
// fillers, length alignment, wave memory reservations and its JSON index.
#include "awg/device/DeviceConstants.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/support/CompileLimits.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"
#include "support/ThrownText.h"

#include <gtest/gtest.h>

#include <boost/container_hash/hash.hpp>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace vexal::awg {
namespace {

using WaveformPtr = std::shared_ptr<Waveform>;

/// A wavetable for one device type; waveforms of given lengths are generated
/// by a pseudo function so that each is distinct.
class WavetableTest : public ::testing::Test {
 protected:
  explicit WavetableTest(DeviceType type = DeviceType::BRALOLI, uint32_t start = 0)
      : constants_(getDeviceConstants(type)),
        table_(constants_, start, budget_) {}

  WaveformPtr generated(uint64_t length, uint16_t channels = 1, bool load = true) {
    auto w = table_.addGeneratedWaveform(Signal(std::vector<double>(length * channels, 0.5), channels), "fixture",
                                         {Value(static_cast<int>(table_.waveforms().size()))});
    w->load = load;
    return w;
  }

  static std::string failure(const std::function<void()>& action) {
    return test::thrownText<WavetableException>(action);
  }

  DeviceConstants constants_;
  CompileBudget budget_;
  Wavetable table_;
};

TEST_F(WavetableTest, GeneratedNamesCarryLineAndRunningNumber) {
  table_.setCurrentLine(7);
  EXPECT_EQ(table_.makeWaveformName("sine"), "__sine_7_0");
  table_.setCurrentLine(9);
  EXPECT_EQ(table_.makeWaveformName("anything"), "__anything_9_1");
  WaveformPtr declared = table_.newGeneratedWaveform("w");
  EXPECT_EQ(declared->name, "__w_9_2");
  EXPECT_EQ(declared->kind, WaveformKind::Generated);
  EXPECT_EQ(declared->line, -1);
  EXPECT_EQ(declared->index, -1);
  EXPECT_EQ(declared->alignment, 64u);
  EXPECT_EQ(table_.getWaveform("__w_9_2"), declared);
}

// A declared wave's name is charged as its record is, and the record is made
// only when a look-up by its name asks for it, once.
TEST_F(WavetableTest, ADeclaredWavesRecordIsMadeAtItsFirstLookUp) {
  table_.setCurrentLine(4);
  const uint64_t workBefore = budget_.workSpent();
  EXPECT_EQ(table_.declareWaveform("w"), "__w_4_0");
  const uint64_t declaring = budget_.workSpent() - workBefore;
  table_.newGeneratedWaveform("w");
  EXPECT_EQ(budget_.workSpent() - workBefore, 2 * declaring);
  EXPECT_EQ(table_.waveforms().size(), 1u);
  EXPECT_FALSE(table_.hasWaveform("__w_4_2"));
  EXPECT_TRUE(table_.hasWaveform("__w_4_0"));
  ASSERT_EQ(table_.waveforms().size(), 2u);
  WaveformPtr declared = table_.getWaveform("__w_4_0");
  EXPECT_EQ(declared, table_.waveforms().back());
  EXPECT_EQ(table_.waveforms().size(), 2u);
  EXPECT_EQ(declared->kind, WaveformKind::Generated);
  EXPECT_TRUE(declared->functionName.empty());
  EXPECT_EQ(declared->line, -1);
  EXPECT_EQ(failure([&] { table_.checkWaveform("__w_4_0"); }), ErrorMessages::get(224));
}

// A wave file whose name a declared wave has taken clashes with it, as it
// does with a record made at once.
TEST_F(WavetableTest, AFileNamedAsADeclaredWaveClashesWithIt) {
  table_.setCurrentLine(1);
  table_.declareWaveform("w");
  WaveformPtr file = table_.addCsvWaveform("__w_1_0", "/waves/__w_1_0.csv", WaveformKind::TextFile);
  EXPECT_TRUE(file->nameClash);
  ASSERT_EQ(table_.waveforms().size(), 2u);
  EXPECT_TRUE(table_.waveforms()[0]->nameClash);
  EXPECT_TRUE(table_.waveforms()[0]->functionName.empty());
  EXPECT_EQ(table_.getWaveform("__w_1_0"), table_.waveforms()[0]);
}

// A loop that declares a wave in every iteration holds one entry for the
// names, not a record each.
TEST_F(WavetableTest, DeclaredWavesInARowHoldOneEntry) {
  table_.setCurrentLine(2);
  table_.declareWaveform("w");
  const uint64_t one = budget_.held(Holding::waveforms);
  for (int k = 0; k < 100000; ++k) table_.declareWaveform("w");
  EXPECT_EQ(budget_.held(Holding::waveforms), one);
  EXPECT_LT(one, 1024u);
}

// Among many names, each entered while the index grows, a name finds the
// waveform registered first under it, by every way of asking, and a name
// never registered finds none.
TEST_F(WavetableTest, EachOfManyNamesFindsItsFirstWaveform) {
  constexpr int count = 3000;
  std::vector<WaveformPtr> first;
  for (int k = 0; k < count; ++k) {
    first.push_back(generated(1));
    // Every third name again, as a file's: the generated waveform keeps it.
    if (k % 3 == 0) table_.addFileWaveform(first.back()->name, Signal(uint64_t{0}), "/f.bin", WaveformKind::BinaryFile);
  }
  for (int k = 0; k < count; ++k) {
    const std::string& name = first[k]->name;
    ASSERT_EQ(table_.getWaveform(name), first[k]) << name;
    ASSERT_EQ(table_.registeredWaveform(name), first[k].get()) << name;
    ASSERT_EQ(std::as_const(table_).registeredWaveform(name), first[k].get()) << name;
    ASSERT_EQ(table_.findWaveform(name), first[k]) << name;
    ASSERT_FALSE(table_.registeredWaveform(name + "x")) << name;
    ASSERT_FALSE(table_.hasWaveform(name.substr(0, name.size() - 1) + "_")) << name;
  }
  EXPECT_EQ(table_.waveforms().size(), count + count / 3u);
}

// The index of names keeps half of each name's hash: two names whose halves
// agree must still each find their own waveform, through the index grown
// between them.
TEST_F(WavetableTest, NamesSharingHalfTheirHashFindEachTheirOwnWaveform) {
  std::unordered_map<uint32_t, std::string> seen;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int k = 0; k < 400000 && pairs.size() < 8; ++k) {
    // Short names and names past the short-string size.
    std::string name = (k % 2 ? "a_rather_long_wave_file_name_of_many_letters_" : "w") + std::to_string(k);
    const auto half = static_cast<uint32_t>(boost::hash<std::string_view>()(name));
    if (auto [at, added] = seen.emplace(half, name); !added) pairs.emplace_back(at->second, name);
  }
  ASSERT_GE(pairs.size(), 4u);
  std::vector<WaveformPtr> firsts, seconds;
  for (const auto& [a, b] : pairs) {
    firsts.push_back(table_.addFileWaveform(a, Signal(uint64_t{0}), "/a.bin", WaveformKind::BinaryFile));
    for (int k = 0; k < 500; ++k) generated(1);
    seconds.push_back(table_.addFileWaveform(b, Signal(uint64_t{0}), "/b.bin", WaveformKind::BinaryFile));
  }
  for (size_t k = 0; k < pairs.size(); ++k) {
    const auto& [a, b] = pairs[k];
    EXPECT_EQ(table_.registeredWaveform(a), firsts[k].get()) << a;
    EXPECT_EQ(table_.registeredWaveform(b), seconds[k].get()) << b;
    EXPECT_EQ(table_.findWaveform(a), firsts[k]) << a;
    EXPECT_EQ(table_.getWaveform(b), seconds[k]) << b;
    // A clash with the second name keeps the second waveform, not the first.
    table_.addFileWaveform(b, Signal(uint64_t{0}), "/c.bin", WaveformKind::BinaryFile);
    EXPECT_EQ(table_.registeredWaveform(b), seconds[k].get()) << b;
  }
}

TEST_F(WavetableTest, FilesOfOneNameClashAndTheFirstWins) {
  WaveformPtr csv = table_.addCsvWaveform("w", "/waves/w.csv", WaveformKind::TextFile);
  EXPECT_FALSE(csv->nameClash);
  WaveformPtr txt = table_.addCsvWaveform("w", "/waves/w.txt", WaveformKind::TextFile);
  EXPECT_TRUE(csv->nameClash);
  EXPECT_TRUE(txt->nameClash);
  EXPECT_EQ(table_.getWaveform("w"), csv);
  EXPECT_EQ(table_.waveforms().size(), 2u);
  EXPECT_EQ(txt->file->path, "/waves/w.txt");
  EXPECT_EQ(txt->file->format, 0u);
  EXPECT_EQ(txt->file->columnsAreChannels, 1u);
  EXPECT_EQ(txt->file->integerSamples, 1u);

  table_.setCurrentLine(3);
  WaveformPtr binary = table_.addFileWaveform("b", Signal({0.5, 0.25}, 1), "/waves/b.bin", WaveformKind::BinaryFile);
  EXPECT_EQ(binary->signal.samples, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(binary->line, -1);
  EXPECT_EQ(table_.getWaveformLength("b"), 2u);
}

TEST_F(WavetableTest, ReuseFindsOnlyUnmodifiedGeneratedWaveforms) {
  std::vector<Value> arguments{Value(8u), Value(0.5)};
  EXPECT_FALSE(table_.findGeneratedWaveform("sine", arguments));
  WaveformPtr first = table_.addGeneratedWaveform(Signal(uint64_t{0}), "sine", arguments);
  WaveformPtr second = table_.addGeneratedWaveform(Signal(uint64_t{0}), "sine", arguments);
  EXPECT_EQ(table_.findGeneratedWaveform("sine", arguments), first);
  EXPECT_FALSE(table_.findGeneratedWaveform("sine", {Value(8u)}));
  EXPECT_FALSE(table_.findGeneratedWaveform("sine", {Value(8), Value(0.5)}));
  EXPECT_FALSE(table_.findGeneratedWaveform("cosine", arguments));
  first->modified = true;
  EXPECT_EQ(table_.findGeneratedWaveform("sine", arguments), second);
  second->modified = true;
  EXPECT_FALSE(table_.findGeneratedWaveform("sine", arguments));

  // A file waveform never matches, even when it carries the function name.
  WaveformPtr file = table_.addFileWaveform("f", Signal(uint64_t{0}), "/f.bin", WaveformKind::BinaryFile);
  file->functionName = "ramp";
  file->arguments = arguments;
  table_.copyWaveform(file);
  EXPECT_FALSE(table_.findGeneratedWaveform("ramp", arguments));
}

// A call found again (the same function and arguments, bit for bit) finds
// the waveform its search found, without a search and whatever was made
// since, until that waveform is modified; a body of thousands of distinct
// calls finds each again, charged the same each time.
TEST_F(WavetableTest, CallsFoundAgainFindTheirWaveformUntilItIsModified) {
  const auto again = [&](const char* function, const std::vector<Value>& arguments) -> WaveformPtr {
    std::vector<ArgumentBits> bits;
    for (const Value& argument : arguments) bits.push_back(ArgumentBits::of(argument));
    const RepeatedLookUps::Found* found =
        table_.foundAgain(function, ArgumentBits::textKey(function), bits.data(), bits.size());
    return found ? found->waveform : nullptr;
  };
  const std::vector<Value> arguments{Value(8u), Value(0.5)};
  WaveformPtr first = table_.addGeneratedWaveform(Signal(uint64_t{0}), "sine", arguments);
  EXPECT_FALSE(again("sine", arguments));  // not searched yet
  EXPECT_EQ(table_.findGeneratedWaveform("sine", arguments), first);
  WaveformPtr second = table_.addGeneratedWaveform(Signal(uint64_t{0}), "sine", arguments);
  table_.addGeneratedWaveform(Signal(uint64_t{0}), "sine", {Value(9u), Value(0.5)});
  EXPECT_EQ(again("sine", arguments), first);
  // Equal values of other bits are another call, found by a search.
  EXPECT_FALSE(again("sine", {Value(8), Value(0.5)}));
  const uint64_t before = budget_.workSpent(WorkKind::evaluation);
  EXPECT_EQ(table_.findGeneratedWaveform("sine", arguments), first);
  EXPECT_EQ(budget_.workSpent(WorkKind::evaluation) - before, Wavetable::foundAgainUnits(2));
  table_.markModified(*first);
  EXPECT_FALSE(again("sine", arguments));
  EXPECT_EQ(table_.findGeneratedWaveform("sine", arguments), second);
  EXPECT_EQ(again("sine", arguments), second);

  constexpr int count = 3000;
  for (int pass = 0; pass < 3; ++pass)
    for (int k = 0; k < count; ++k) {
      const std::vector<Value> call{Value(static_cast<double>(k))};
      if (!table_.findGeneratedWaveform("vect", call)) table_.addGeneratedWaveform(Signal(uint64_t{0}), "vect", call);
    }
  int found = 0;
  for (int k = 0; k < count; ++k) found += again("vect", {Value(static_cast<double>(k))}) != nullptr;
  EXPECT_EQ(found, count);
}

// A search whose caller has just asked the found-again look-up of the call
// in vain finds, charges, compares and notes exactly as one that asks it:
// two tables given the same calls, the last searched each way.
TEST(Wavetable, ASearchAfterAFoundAgainMissIsTheSearchThatAsksIt) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  const std::vector<Value> sine{Value(8u), Value(0.5)}, wave{Value("w_1"), Value(3)};
  struct Call {
    const char* function;
    std::vector<Value> arguments;
    bool made;      // registered after its look-up
    bool modified;  // then marked modified
  };
  struct Case {
    const char* name;
    std::vector<Call> before;
    Call searched;
    int found;  // which of the waveforms registered before; -1 none
  };
  const Case cases[] = {
      {"made, never searched", {{"sine", sine, true, false}}, {"sine", sine, false, false}, 0},
      {"found again, then modified",
       {{"sine", sine, true, false}, {"sine", sine, true, false}, {"sine", sine, false, true}},
       {"sine", sine, false, false},
       1},
      {"another function's", {{"cosine", sine, true, false}}, {"sine", sine, false, false}, -1},
      {"a wave's name among the arguments",
       {{"join", wave, true, true}, {"join", wave, true, false}},
       {"join", wave, false, false},
       1},
      {"never made", {}, {"sine", sine, false, false}, -1},
  };
  for (const Case& c : cases) {
    struct Run {
      CompileBudget budget;
      std::vector<WaveformPtr> made;
      WaveformPtr found;
      uint64_t comparisons = 0, held = 0;
      bool foundAgainAfter = false;
    };
    auto run = [&](bool foundAgainMissed) {
      auto r = std::make_unique<Run>();
      Wavetable table(constants, 0, r->budget);
      WaveformPtr last;
      for (const Call& call : c.before) {
        if (WaveformPtr earlier = table.findGeneratedWaveform(call.function, call.arguments)) last = earlier;
        if (call.made)
          r->made.push_back(last = table.addGeneratedWaveform(Signal(uint64_t{0}), call.function, call.arguments));
        if (call.modified) table.markModified(*last);
      }
      const Call& call = c.searched;
      r->found = table.findGeneratedWaveform(call.function, call.arguments, foundAgainMissed);
      r->comparisons = table.lookupComparisons();
      r->held = r->budget.held();
      std::vector<ArgumentBits> bits;
      for (const Value& argument : call.arguments) bits.push_back(ArgumentBits::of(argument));
      r->foundAgainAfter =
          table.foundAgain(call.function, ArgumentBits::textKey(call.function), bits.data(), bits.size()) != nullptr;
      return r;
    };
    const auto asked = run(false), missed = run(true);
    const auto position = [](const Run& r) {
      for (size_t k = 0; k < r.made.size(); ++k)
        if (r.made[k] == r.found) return static_cast<int>(k);
      return r.found ? -2 : -1;
    };
    EXPECT_EQ(position(*asked), c.found) << c.name;
    EXPECT_EQ(position(*missed), c.found) << c.name;
    for (WorkKind kind : {WorkKind::evaluation, WorkKind::texts})
      EXPECT_EQ(missed->budget.workSpent(kind), asked->budget.workSpent(kind)) << c.name;
    EXPECT_EQ(missed->held, asked->held) << c.name;
    EXPECT_EQ(missed->comparisons, asked->comparisons) << c.name;
    EXPECT_EQ(missed->foundAgainAfter, c.found >= 0) << c.name;
    EXPECT_EQ(asked->foundAgainAfter, c.found >= 0) << c.name;
  }
}

// A generated waveform holds the signal it was made of, as it was given:
// samples, markers, marker bits, channels, length and a placeholder's mark.
TEST_F(WavetableTest, AGeneratedWaveformHoldsTheSignalItWasMadeOf) {
  const std::vector<double> samples{0.5, -0.5, 0.25, 1.0, 0.0, -1.0};
  const std::vector<uint8_t> markers{1, 0, 0, 2, 3, 0};
  struct Case {
    const char* name;
    Signal signal;
    std::vector<double> samples;
    std::vector<uint8_t> markers, markerBits;
    uint16_t channels;
    uint64_t length;
    bool placeholder;
  };
  const Case cases[] = {
      {"two channels with markers", Signal(samples, markers, {1, 2}), samples, markers, {1, 2}, 2, 3, false},
      {"three channels without", Signal(samples, 3), samples, std::vector<uint8_t>(6, 0), {0, 0, 0}, 3, 2, false},
      {"a placeholder", Signal::makePlaceholder(40, {1}), {}, {}, {1}, 1, 40, true},
      {"empty", Signal(uint64_t{0}), {}, {}, {0}, 1, 0, false},
  };
  for (const Case& c : cases) {
    WaveformPtr w = table_.addGeneratedWaveform(c.signal, "vect", {Value(c.name)});
    EXPECT_EQ(w->signal.samples, c.samples) << c.name;
    EXPECT_EQ(w->signal.markers, c.markers) << c.name;
    EXPECT_EQ(w->signal.markerBits, c.markerBits) << c.name;
    EXPECT_EQ(w->signal.channels, c.channels) << c.name;
    EXPECT_EQ(w->signal.length, c.length) << c.name;
    EXPECT_EQ(w->signal.placeholder, c.placeholder) << c.name;
    EXPECT_EQ(w->getMemorySize(), waveformMemorySize(c.channels, static_cast<unsigned>(c.length), constants_))
        << c.name;
  }
}

// Reuse compares arguments as values compare: doubles within 2^-52 of each
// other are equal, also when a hash would put them on either side of an
// edge, and the first waveform registered among equal ones is found, as a
// comparison with every earlier waveform of the function finds it.
TEST_F(WavetableTest, ReuseFindsEqualArgumentsByTheirHash) {
  constexpr double cell = 1.0 / 1099511627776.0;  // 2^-40
  struct Case {
    std::vector<Value> registered;
    std::vector<Value> asked;
    bool found;
  };
  const double third = 0.1 + 0.2;
  const Case cases[] = {
      {{Value(third)}, {Value(0.3)}, true},
      {{Value(0.5 * cell - 0x1p-54)}, {Value(0.5 * cell + 0x1p-54)}, true},
      {{Value(0.5 * cell + 0x1p-54)}, {Value(0.5 * cell - 0x1p-54)}, true},
      {{Value(-0.5 * cell + 0x1p-54)}, {Value(-0.5 * cell - 0x1p-54)}, true},
      {{Value(1.0 - 0x1p-53)}, {Value(1.0)}, true},
      {{Value(0.5 * cell)}, {Value(0.5 * cell + 0x1p-51)}, false},
      {{Value(3.0)}, {Value(3.0 + 0x1p-51)}, false},
      {{Value(2.0)}, {Value(2.0 - 0x1p-52)}, false},
      {{Value(1), Value(2.5)}, {Value(1u), Value(2.5)}, false},
      {{Value("w1"), Value(0.0)}, {Value("w1"), Value(0.0)}, true},
      {{Value("w1"), Value(0.0)}, {Value("w2"), Value(0.0)}, false},
      // Keyed alike on both grids: no double below 2.
      {{Value("w1"), Value(3)}, {Value("w1"), Value(3)}, true},
      {{Value(8u), Value(2.5)}, {Value(8u), Value(2.5)}, true},
      {{Value(8u), Value(2.5)}, {Value(8), Value(2.5)}, false},
      {{}, {}, true},
  };
  for (const Case& c : cases) {
    CompileBudget budget;
    Wavetable table(constants_, 0, budget);
    WaveformPtr registered = table.addGeneratedWaveform(Signal(uint64_t{0}), "sine", c.registered);
    EXPECT_EQ(table.findGeneratedWaveform("sine", c.asked) == registered, c.found)
        << (c.registered.empty() ? "()" : c.registered.back().toString()) << " "
        << (c.asked.empty() ? "()" : c.asked.back().toString());
  }

  // Five arguments on cells' edges: more cells than a look-up tries on one
  // grid; found all the same.
  std::vector<Value> edges(5, Value(0.5 * cell - 0x1p-54)), near(5, Value(0.5 * cell + 0x1p-54));
  WaveformPtr first = table_.addGeneratedWaveform(Signal(uint64_t{0}), "vect", edges);
  table_.addGeneratedWaveform(Signal(uint64_t{0}), "vect", near);
  EXPECT_EQ(table_.findGeneratedWaveform("vect", near), first);
  // Of equal ones the first registered, wherever the hash put it.
  WaveformPtr below = table_.addGeneratedWaveform(Signal(uint64_t{0}), "gauss", {Value(0.5 * cell - 0x1p-54)});
  table_.addGeneratedWaveform(Signal(uint64_t{0}), "gauss", {Value(0.5 * cell + 0x1p-54)});
  EXPECT_EQ(table_.findGeneratedWaveform("gauss", {Value(0.5 * cell + 0x1p-54)}), below);
}

// A look-up compares only with the waveforms whose hash agrees: a program of
// many distinct waveforms of one function does not compare each new one with
// all before it.
TEST_F(WavetableTest, ALookUpComparesWithFewWaveforms) {
  for (int k = 0; k < 20000; ++k) {
    const std::vector<Value> arguments{Value(32u), Value(1.0), Value(static_cast<double>(k)), Value(1.0)};
    if (!table_.findGeneratedWaveform("sine", arguments))
      table_.addGeneratedWaveform(Signal(uint64_t{0}), "sine", arguments);
  }
  EXPECT_LT(table_.lookupComparisons(), 100u);
  EXPECT_EQ(table_.waveforms().size(), 20000u);
}

// Arguments on the edges of hash cells: however many there are, a look-up
// compares with few waveforms, and finds an equal one across the edges.
TEST_F(WavetableTest, ALookUpOfArgumentsOnCellEdgesComparesWithFewWaveforms) {
  constexpr double cell = 1.0 / 1099511627776.0;  // 2^-40
  constexpr double nudge = 0x1p-54;               // within 2^-52 of the edge
  struct Case {
    const char* name;
    std::function<std::vector<Value>(int waveform, double side)> arguments;
  };
  const Case cases[] = {
      {"a hundred on edges, one far from any cell",
       [](int k, double side) {
         std::vector<Value> a(100, Value(0.5 * cell + side * nudge));
         a.emplace_back(static_cast<double>(k + 2));
         return a;
       }},
      {"on the edges of both grids, the distinct one too",
       [](int k, double side) {
         std::vector<Value> a;
         for (int e = 0; e < 10; ++e) a.emplace_back(0.5 * cell + side * nudge);
         for (int e = 0; e < 10; ++e) a.emplace_back(cell + side * nudge);
         a.emplace_back((k + 0.5) * cell + side * nudge);
         return a;
       }},
  };
  constexpr int count = 2000;
  for (const Case& c : cases) {
    CompileBudget budget;
    Wavetable table(constants_, 0, budget);
    std::vector<WaveformPtr> registered;
    for (int k = 0; k < count; ++k) {
      ASSERT_FALSE(table.findGeneratedWaveform("vect", c.arguments(k, -1.0))) << c.name << " " << k;
      registered.push_back(table.addGeneratedWaveform(Signal(uint64_t{0}), "vect", c.arguments(k, -1.0)));
    }
    for (int k = 0; k < count; ++k)
      ASSERT_EQ(table.findGeneratedWaveform("vect", c.arguments(k, 1.0)), registered[k]) << c.name << " " << k;
    EXPECT_LT(table.lookupComparisons(), 4u * count) << c.name;
  }
}

// A modified generated waveform given back leaves the table as if it kept
// it for every look-up of another call: the same waveforms found, compared
// and charged; its name finds nothing, and its record and samples are held
// no more. One that anything may still find or hold is kept.
TEST(Wavetable, AModifiedWaveformGivenBackLeavesEveryOtherLookUpAsItWas) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  const std::vector<Value> sine{Value(8u), Value(0.5)};
  // On the edges of both grids' cells: a look-up indexes them by position.
  std::vector<Value> edges(10, Value(0.5 / 1099511627776.0));
  edges.insert(edges.end(), 10, Value(1.0 / 1099511627776.0));
  struct Table {
    CompileBudget budget;
    Wavetable table;
    explicit Table(const DeviceConstants& constants) : table(constants, 0, budget) {}
    /// Three equal calls, the middle one modified, and a wave of another function after them.
    size_t make(const std::string& function, const std::vector<Value>& arguments) {
      for (int k = 0; k < 3; ++k)
        table.addGeneratedWaveform(Signal(std::vector<double>(64, 0.25), 1), function, arguments);
      table.waveforms()[table.waveforms().size() - 2]->modified = true;
      table.addGeneratedWaveform(Signal(std::vector<double>(8, 1.0), 1), "other", {Value(1u)});
      return table.waveforms().size() - 3;
    }
  };
  Table giving(constants), keeping(constants);
  const size_t middle = giving.make("sine", sine);
  keeping.make("sine", sine);
  const std::string name = giving.table.waveforms()[middle]->name;
  const uint64_t held = giving.budget.held(), samples = giving.table.sampleMemory();
  ASSERT_TRUE(giving.table.giveBack(middle, giving.table.waveforms()[middle].get()));
  EXPECT_FALSE(giving.table.giveBack(middle, nullptr));
  EXPECT_EQ(giving.table.givenBack(), 1u);
  EXPECT_LT(giving.budget.held(), held);
  EXPECT_EQ(giving.table.sampleMemory(), samples - 64 * 9);
  EXPECT_FALSE(giving.table.registeredWaveform(name));
  EXPECT_FALSE(giving.table.hasWaveform(name));
  EXPECT_TRUE(keeping.table.hasWaveform(name));
  for (Table* t : {&giving, &keeping}) {
    EXPECT_EQ(t->table.findGeneratedWaveform("sine", sine)->name, t->table.waveforms()[middle - 1]->name);
    t->table.waveforms()[middle - 1]->modified = true;
    EXPECT_EQ(t->table.findGeneratedWaveform("sine", sine)->name, t->table.waveforms()[middle + 1]->name);
    t->table.addGeneratedWaveform(Signal(std::vector<double>(4, 0.0), 1), "sine", sine);
    EXPECT_EQ(t->table.findGeneratedWaveform("other", {Value(1u)})->name, t->table.waveforms()[middle + 2]->name);
  }
  EXPECT_EQ(giving.table.lookupComparisons(), keeping.table.lookupComparisons());
  for (size_t kind = 0; kind < workKindCount; ++kind)
    EXPECT_EQ(giving.budget.workSpent(static_cast<WorkKind>(kind)),
              keeping.budget.workSpent(static_cast<WorkKind>(kind)));

  // Kept: whatever may still find it, hold it or place it. `first` is done
  // before the waves are made (the middle one is the second named "sine").
  struct Kept {
    const char* why;
    std::function<void(Table&, size_t)> then;
    std::function<void(Table&)> first;
  };
  std::vector<WaveformPtr> holders;
  const std::vector<Kept> kept = {
      {"unmodified", [](Table& t, size_t at) { t.table.waveforms()[at]->modified = false; }, {}},
      {"held elsewhere", [&](Table& t, size_t at) { holders.push_back(t.table.waveforms()[at]); }, {}},
      {"loaded", [](Table& t, size_t at) { t.table.waveforms()[at]->load = true; }, {}},
      {"given a wave index", [](Table& t, size_t at) { t.table.waveforms()[at]->index = 3; }, {}},
      {"shared by equal calls", [](Table& t, size_t at) { t.table.waveforms()[at]->useCount = 2; }, {}},
      {"its name a file's, registered first", [](Table&, size_t) {},
       [](Table& t) {
         t.table.addFileWaveform("__sine_0_1", Signal(uint64_t{4}), "/f.bin", WaveformKind::BinaryFile);
       }},
  };
  for (const Kept& k : kept) {
    Table t(constants);
    if (k.first) k.first(t);
    const size_t at = t.make("sine", sine);
    k.then(t, at);
    EXPECT_FALSE(t.table.giveBack(at, t.table.waveforms()[at].get())) << k.why;
    EXPECT_EQ(t.table.givenBack(), 0u) << k.why;
  }
  // A function whose waves a look-up indexed by their arguments' cells keeps its modified ones.
  Table indexed(constants);
  const size_t at = indexed.make("ramp", edges);
  indexed.table.findGeneratedWaveform("ramp", edges);
  EXPECT_FALSE(indexed.table.giveBack(at, indexed.table.waveforms()[at].get()));
}

TEST_F(WavetableTest, CopiesKeepEverythingButUseAndChanges) {
  table_.setCurrentLine(4);
  WaveformPtr source = generated(8);
  source->index = 3;
  source->address = 4096;
  source->useCount = 3;
  source->modified = true;
  source->playConfig = 17;
  source->functionText = "ones(8)";
  source->file = std::make_shared<Waveform::File>();
  WaveformPtr copy = table_.copyWaveform(source);
  EXPECT_EQ(copy->name, "__" + source->name + "_4_1");
  EXPECT_EQ(copy->useCount, 1);
  EXPECT_FALSE(copy->modified);
  EXPECT_EQ(copy->playConfig, 0);
  EXPECT_EQ(copy->index, 3);
  EXPECT_EQ(copy->address, 4096u);
  EXPECT_EQ(copy->functionText, "ones(8)");
  EXPECT_EQ(copy->file, source->file);
  EXPECT_EQ(copy->signal.samples, source->signal.samples);
  EXPECT_EQ(table_.getWaveform(copy->name), copy);
}

TEST_F(WavetableTest, ChecksAndLengthsOfNamedWaveforms) {
  EXPECT_EQ(failure([&] { table_.checkWaveform("nothing"); }), "no waveform with the name 'nothing' found");
  WaveformPtr declared = table_.newGeneratedWaveform("w");
  EXPECT_EQ(failure([&] { table_.getWaveformLength(declared->name); }), "tried to access uninitialized waveform");
  EXPECT_EQ(table_.getWaveformLength(generated(12)->name), 12u);
  table_.addCsvWaveform("text", "/waves/text.csv", WaveformKind::TextFile);
  EXPECT_EQ(table_.getWaveformLength("text"), 0u) << "samples are not read for the length";
}

TEST_F(WavetableTest, TextFileSamplesAreReadOnceThroughTheParser) {
  WaveformPtr text = table_.addCsvWaveform("text", "/waves/text.csv", WaveformKind::TextFile);
  EXPECT_EQ(failure([&] { table_.loadSamples(text); }),
            "cannot read the samples of waveform 'text': waveform text files are not supported by this compiler build");
  int reads = 0;
  table_.setFileParser([&](Waveform& w) {
    ++reads;
    w.signal = Signal({0.1, 0.2, 0.3}, 1);
  });
  table_.loadSamples(text);
  table_.loadSamples(text);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(text->signal.length, 3u);
  table_.setFileParser([](Waveform&) { throw WavetableException("CSV file '/waves/bad.csv' is broken"); });
  WaveformPtr bad = table_.addCsvWaveform("bad", "/waves/bad.csv", WaveformKind::TextFile);
  EXPECT_EQ(failure([&] { table_.loadSamples(bad); }), "CSV file '/waves/bad.csv' is broken");
  // Other kinds hold their samples already.
  table_.loadSamples(table_.addFileWaveform("b", Signal(uint64_t{0}), "/b.bin", WaveformKind::BinaryFile));
  table_.loadSamples(generated(0));
}

TEST_F(WavetableTest, BinaryFilesAreReadAtTheirFirstLookUpByName) {
  std::vector<std::string> reads;
  table_.setFileParser([&](Waveform& w) {
    reads.push_back(w.file->path);
    if (w.file->path == "/waves/bad.wave") throw WavetableException("'/waves/bad.wave' cannot be read");
    w.signal = Signal({0.5, 0.25}, 1);
  });
  WaveformPtr a = table_.addUnreadFileWaveform("a", "/waves/a.wave");
  WaveformPtr second = table_.addUnreadFileWaveform("a", "/waves/a.bin");
  WaveformPtr b = table_.addUnreadFileWaveform("b", "/waves/b.wave");
  table_.addUnreadFileWaveform("bad", "/waves/bad.wave");
  // Registering, marking a clash and asking whether a name exists read nothing.
  EXPECT_EQ(a->kind, WaveformKind::BinaryFile);
  EXPECT_TRUE(a->nameClash && second->nameClash);
  EXPECT_TRUE(table_.hasWaveform("a"));
  EXPECT_EQ(a->signal.length, 0u);
  EXPECT_TRUE(reads.empty());
  // A look-up by name reads the file once; a length asks by name too.
  EXPECT_EQ(table_.getWaveform("a"), a);
  EXPECT_EQ(table_.getWaveformLength("a"), 2u);
  EXPECT_EQ(table_.getWaveform("a")->signal.samples, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(reads, std::vector<std::string>{"/waves/a.wave"});
  table_.loadSamples(b);
  table_.loadSamples(b);
  EXPECT_EQ(reads, (std::vector<std::string>{"/waves/a.wave", "/waves/b.wave"}));
  // A file that cannot be read fails every look-up of it, and stays unread.
  EXPECT_EQ(failure([&] { table_.getWaveform("bad"); }), "'/waves/bad.wave' cannot be read");
  EXPECT_EQ(failure([&] { table_.getWaveformLength("bad"); }), "'/waves/bad.wave' cannot be read");
  EXPECT_EQ(reads.size(), 4u);
  EXPECT_FALSE(second->signal.length);
}

/// What a look-up by name did: what it found or the failure that ended it, and what it charged and made.
struct LookUpOutcome {
  std::string result;  // the name found, "none", or the failure
  uint64_t work = 0;
  uint64_t held = 0;
  uint64_t samples = 0;
  size_t records = 0;
  bool operator==(const LookUpOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LookUpOutcome& o) {
  return out << o.result << ", work " << o.work << ", held " << o.held << ", samples " << o.samples << ", " << o.records
             << " records";
}

// A waveform function finds each waveform it takes by one look-up of its
// name, charged as asking whether the name is registered and then getting its
// waveform: the same work and holds, at the same points, whatever the limit
// that ends it and whatever the look-up makes (a declared wave's record, an
// unread file's samples).
TEST(Wavetable, AFindByNameIsChargedAsAskingAndGettingWhateverEndsIt) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  // The same table each time: a generated waveform, a declared wave whose
  // record no look-up made yet and an unread binary file, of names long
  // enough that each charge of a look-up is a unit or more.
  const std::string longName(300, 'x');
  auto lookUp = [&](const std::string& name, uint64_t workLimit, bool asking) {
    CompileBudget budget;
    Wavetable table(constants, 0, budget);
    table.setFileParser([](Waveform& w) { w.signal = Signal({0.5, 0.25, 0.125}, 1); });
    table.addGeneratedWaveform(Signal({1.0, 2.0}, 1), longName, {Value(1)});
    const std::string declared = table.declareWaveform(longName);
    table.addUnreadFileWaveform("file_" + longName, "/waves/file.wave");
    CompileLimits limits;
    limits.work = workLimit;
    budget.start(limits, uint64_t{1} << 30);
    LookUpOutcome outcome;
    try {
      const std::string& asked = name == "declared" ? declared : name;
      Wavetable::WaveformPtr found;
      if (!asking)
        found = table.findWaveform(asked);
      else if (table.hasWaveform(asked))
        found = table.getWaveform(asked);
      outcome.result = found ? found->name + " of " + std::to_string(found->signal.length) : "none";
    } catch (const CompileLimitException& e) {
      outcome.result = e.what();
    }
    outcome.work = budget.workSpent();
    outcome.held = budget.held();
    outcome.samples = table.sampleMemory();
    outcome.records = table.waveforms().size();
    return outcome;
  };
  for (const std::string& name :
       {"__" + longName + "_0_0", std::string("declared"), "file_" + longName, "no_wave_" + longName}) {
    const LookUpOutcome whole = lookUp(name, CompileLimits().work, true);
    ASSERT_EQ(lookUp(name, CompileLimits().work, false), whole) << name;
    ASSERT_GE(whole.work, 2u) << name;
    // Ended by the work limit at every unit of the look-ups' work.
    for (uint64_t limit = 0; limit <= whole.work; ++limit)
      ASSERT_EQ(lookUp(name, limit, false), lookUp(name, limit, true)) << name << " at " << limit;
  }
}

// A table gives what it holds back to the budget's account when it goes,
// which it keeps alive: a table that outlives the budget that charged it
// (shared with a module, say) gives its samples and records back all the same.
TEST(Wavetable, WhatATableHoldsGoesBackWhenItGoesEvenAfterItsBudget) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  for (const bool budgetFirst : {false, true}) {
    auto budget = std::make_unique<CompileBudget>();
    auto table = std::make_shared<Wavetable>(constants, 0, *budget);
    table->addGeneratedWaveform(Signal(std::vector<double>(100, 0.5), 1), "fixture", {Value(1)});
    const std::shared_ptr<HeldAccount> account = budget->account();
    EXPECT_EQ(account->sampleBytes, sampleMemoryBytes(100));
    EXPECT_GT(account->held[static_cast<size_t>(Holding::waveforms)], 0u);
    if (budgetFirst) budget.reset();
    table.reset();
    EXPECT_EQ(account->sampleBytes, 0u) << budgetFirst;
    EXPECT_EQ(account->total, 0u) << budgetFirst;
  }
}

// The entries of the look-up's indices of a generated waveform are held as
// its record is: the same records registered as file waveforms (which no
// look-up of generated waveforms finds) keep within a limit that the
// generated ones pass through the entries of the index of the second grid.
TEST(Wavetable, TheLookUpsIndicesOfGeneratedWaveformsAreHeld) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  constexpr uint64_t count = 1000;
  auto registerAll = [&](Wavetable& table, WaveformKind kind) {
    for (uint64_t k = 0; k < count; ++k) {
      auto w = std::make_shared<Waveform>(table.makeWaveformName("f"), kind, &constants);
      w->functionName = "f";
      w->arguments = {Value(static_cast<double>(k) / 4)};
      table.registerWaveform(w);
    }
  };
  CompileBudget plainBudget;
  Wavetable plain(constants, 0, plainBudget);
  registerAll(plain, WaveformKind::BinaryFile);
  const uint64_t records = plainBudget.held();
  CompileLimits limits;
  limits.heldMemory = records + count * 8;
  CompileBudget budget;
  budget.start(limits, uint64_t{1} << 30);
  Wavetable table(constants, 0, budget);
  EXPECT_EQ(test::thrownText<CompileLimitException>([&] { registerAll(table, WaveformKind::Generated); }),
            compilerMemoryText("the records of its waveforms (without their samples) would take more than " +
                               std::to_string(limits.heldMemory) +
                               " bytes; make fewer distinct waveforms in compile-time loops (a var loop that plays "
                               "them)"));
  EXPECT_LE(budget.held(), limits.heldMemory);
}

// Each entry of a look-up's index is held at 24 bytes, and each key of the
// second grid's index and each cell of an argument's position at 64 more
// when first entered, whatever the look-ups remove from them in between: the
// records' holds, with and without the entries, against the sum.
TEST(Wavetable, EveryEntryAndKeyOfTheLookUpsIndicesIsHeldOnce) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  constexpr double cell = 1.0 / 1099511627776.0;  // 2^-40
  // Twenty arguments on the edges of both grids: a look-up that indexes the
  // function's waveforms by the cells of their arguments at their positions.
  std::vector<Value> onBothEdges;
  for (int e = 0; e < 10; ++e) onBothEdges.emplace_back(0.5 * cell - 0x1p-54);
  for (int e = 0; e < 10; ++e) onBothEdges.emplace_back(cell - 0x1p-54);
  struct Case {
    const char* name;
    std::vector<int> calls;  // f(k % 1000, 5) for each k; 1000 + k: modified after the look-up of each next call
    bool byPosition;         // then looked up by the cells of the arguments at their positions
    uint64_t entries;        // entries of the second grid's index, and of the positions'
    uint64_t keys;           // keys of the second grid, and cells of the positions
  };
  const Case cases[] = {
      {"one call made again", {3, 3, 3, 3}, false, 4, 1},
      {"distinct calls", {1, 2, 3, 4}, false, 4, 4},
      {"modified and made again", {1003, 1003, 1003, 4}, false, 4, 2},
      {"indexed by positions, then made", {1, 2, 1, 2}, true, 4 + 8 + 3 + 3, 2 + 3 + 2 + 2},
  };
  for (const Case& c : cases) {
    auto run = [&](WaveformKind kind) {
      CompileBudget budget;
      Wavetable table(constants, 0, budget);
      auto make = [&](int k) {
        const std::vector<Value> arguments{Value(k % 1000), Value(5)};
        table.findGeneratedWaveform("f", arguments);
        auto w = std::make_shared<Waveform>(table.makeWaveformName("f"), kind, &constants);
        w->functionName = "f";
        w->arguments = arguments;
        table.registerWaveform(w);
        if (k >= 1000) table.markModified(*w);
      };
      for (int k : c.calls) make(k);
      if (c.byPosition) {
        EXPECT_FALSE(table.findGeneratedWaveform("f", onBothEdges)) << c.name;
        make(7);  // one new cell at the first position, one at the second grid
        make(5);  // a new cell and key again
      }
      return budget.held(Holding::waveforms);
    };
    EXPECT_EQ(run(WaveformKind::Generated) - run(WaveformKind::BinaryFile), c.entries * 24 + c.keys * 64) << c.name;
  }
}

// The samples the program's waveforms hold count against the compiler's
// limit: those made for it, a placeholder's once given samples, a copy's and
// a text file's once read. Asking before making refuses what would not fit.
TEST_F(WavetableTest, SamplesHeldForTheProgramCountAgainstTheLimit) {
  budget_.start(CompileLimits(), sampleMemoryBytes(100));
  auto limitText = [](uint64_t samples) {
    return compilerMemoryText("its waveforms' samples would take " + std::to_string(sampleMemoryBytes(samples)) +
                              " bytes, at most " + std::to_string(sampleMemoryBytes(100)) +
                              " may be held; make fewer or shorter waveforms"
                              " (a waveform made in a compile-time loop stays until the compilation ends, "
                              "held by a variable or not; only one that its iteration wrote elements into, or made "
                              "from such a one, and then dropped may go sooner)");
  };
  auto refusal = [](const std::function<void()>& action) { return test::thrownText<CompileLimitException>(action); };
  WaveformPtr made = generated(30);
  EXPECT_EQ(table_.sampleMemory(), sampleMemoryBytes(30));
  table_.addFileWaveform("b", Signal(std::vector<double>(500, 0.5), 1), "/b.bin", WaveformKind::BinaryFile);
  EXPECT_EQ(table_.sampleMemory(), sampleMemoryBytes(30)) << "read before the program, perhaps never used";
  WaveformPtr silence = table_.addGeneratedWaveform(Signal::makePlaceholder(40, {0}), "placeholder", {});
  EXPECT_EQ(table_.sampleMemory(), sampleMemoryBytes(30));
  table_.makeSamples(*silence);
  EXPECT_EQ(table_.sampleMemory(), sampleMemoryBytes(70));
  EXPECT_EQ(refusal([&] { table_.requireSampleMemory(31); }), limitText(101));
  EXPECT_NO_THROW(table_.requireSampleMemory(30));
  EXPECT_EQ(refusal([&] { table_.copyWaveform(silence); }), limitText(110));
  EXPECT_EQ(refusal([&] { table_.requireSampleMemory(~uint64_t{0}); }),
            compilerMemoryText("its waveforms' samples would take " + std::to_string(~uint64_t{0}) +
                               " bytes, at most " + std::to_string(sampleMemoryBytes(100)) +
                               " may be held; make fewer or shorter waveforms"
                               " (a waveform made in a compile-time loop stays until the compilation ends, "
                               "held by a variable or not; only one that its iteration wrote elements into, or made "
                               "from such a one, and then dropped may go sooner)"));
  table_.setFileParser([](Waveform& w) { w.signal = Signal(std::vector<double>(50, 0.1), 1); });
  WaveformPtr text = table_.addCsvWaveform("text", "/waves/text.csv", WaveformKind::TextFile);
  EXPECT_EQ(refusal([&] { table_.loadSamples(text); }), limitText(120));
}

TEST_F(WavetableTest, ImplicitIndicesFillTheGapsWithPlaceholders) {
  table_.setCurrentLine(2);
  WaveformPtr a = generated(32), b = generated(32), c = generated(32);
  table_.setUsedWaveforms({a, b, c});
  table_.assignIndex(a, 0);
  table_.assignIndex(b, 5);
  table_.assignWaveIndexImplicit();
  EXPECT_EQ(c->index, 1);
  const auto& used = table_.usedWaveforms();
  ASSERT_EQ(used.size(), 6u);
  for (size_t k = 3; k < 6; ++k) {
    const Waveform& filler = *used[k];
    EXPECT_EQ(filler.index, static_cast<int32_t>(k - 1));
    EXPECT_EQ(filler.name, "__filler_2_" + std::to_string(k));
    EXPECT_EQ(filler.functionName, "filler");
    EXPECT_TRUE(filler.load);
    EXPECT_TRUE(filler.signal.placeholder);
    EXPECT_EQ(filler.signal.channels, 1);
    EXPECT_EQ(filler.signal.length, constants_.minWaveLength);
    EXPECT_EQ(filler.signal.markerBits, std::vector<uint8_t>{0});
  }
}

TEST_F(WavetableTest, ExplicitIndexRules) {
  WaveformPtr a = generated(32), b = generated(32), c = generated(32);
  table_.assignIndex(a, 4);
  table_.assignIndex(a, 4);
  EXPECT_EQ(a->index, 4);
  EXPECT_EQ(failure([&] { table_.assignIndex(a, 5); }), "waveform " + a->name + " has already assigned index");
  EXPECT_EQ(failure([&] { table_.assignIndex(b, 4); }), "waveform index already used");
  // with the index, the device's indices and what to change
  EXPECT_EQ(failure([&] { table_.assignIndex(b, 16000); }),
            "waveform index exceeds wavetable size: index 16000, the device holds 16000 waveforms (indices 0 to "
            "15999); use fewer distinct waveforms or smaller indices");
  EXPECT_EQ(b->index, -1);
  table_.assignIndex(b, 15999);
  // Implicit indices hand out the lowest free ones, and every gap below the
  // largest index in use gets a filler.
  table_.setUsedWaveforms({c});
  table_.assignWaveIndexImplicit();
  EXPECT_EQ(c->index, 0);
  EXPECT_EQ(table_.usedWaveforms().size(), 1u + 15997u);
  EXPECT_EQ(table_.usedWaveforms().back()->index, 15998);
}

TEST_F(WavetableTest, LengthsAreAlignedToGranularityAndMinimum) {
  WaveformPtr twenty = generated(20), ten = generated(10), empty = generated(0), exact = generated(24, 2);
  WaveformPtr silence = table_.addGeneratedWaveform(Signal::makePlaceholder(9, {0}), "placeholder", {});
  table_.setUsedWaveforms({twenty, ten, empty, exact, silence});
  table_.alignWaveformSizes();
  EXPECT_EQ(twenty->signal.length, 24u);
  ASSERT_EQ(twenty->signal.samples.size(), 24u);
  EXPECT_EQ(twenty->signal.samples[19], 0.5);
  EXPECT_EQ(twenty->signal.samples[20], 0.0);
  EXPECT_EQ(twenty->signal.markers.size(), 24u);
  EXPECT_EQ(ten->signal.length, 16u);
  EXPECT_EQ(empty->signal.length, 0u);
  EXPECT_EQ(exact->signal.samples.size(), 48u);
  EXPECT_EQ(silence->signal.length, 16u);
  EXPECT_TRUE(silence->signal.samples.empty());
}

class DorvikWavetable : public WavetableTest {
 protected:
  DorvikWavetable() : WavetableTest(DeviceType::DORVIK) {}
};

TEST_F(DorvikWavetable, LengthsAreAlignedToTheDevice) {
  WaveformPtr twenty = generated(20);
  table_.setUsedWaveforms({twenty});
  table_.alignWaveformSizes();
  EXPECT_EQ(twenty->signal.length, 32u);
}

TEST_F(WavetableTest, WaveMemoryReservationsStayBelowTheCache) {
  const int64_t a = 1, b = 2;
  EXPECT_TRUE(table_.reserveWaveMemory(a, 100000));
  EXPECT_FALSE(table_.reserveWaveMemory(b, 40000));
  EXPECT_TRUE(table_.reserveWaveMemory(b, 20000));
  EXPECT_FALSE(table_.reserveWaveMemory(a, 111072)) << "131072 in all is not below the cache size";
}

TEST_F(WavetableTest, PassesVisitInListIndexOrAddressOrder) {
  WaveformPtr a = generated(8), b = generated(8), c = generated(8);
  a->index = 2, b->index = 1, c->index = 2;
  a->address = 0x80000000u, b->address = 0x10, c->address = 0;
  table_.setUsedWaveforms({a, b, c});
  auto visit = [&](Wavetable::Order order) {
    std::vector<WaveformPtr> seen;
    table_.forEachWaveform([&](const WaveformPtr& w) { seen.push_back(w); }, order);
    return seen;
  };
  EXPECT_EQ(visit(Wavetable::Order::List), (std::vector<WaveformPtr>{a, b, c}));
  EXPECT_EQ(visit(Wavetable::Order::Index), (std::vector<WaveformPtr>{b, a, c}));
  EXPECT_EQ(visit(Wavetable::Order::Address), (std::vector<WaveformPtr>{a, c, b})) << "addresses compare signed";
}

TEST_F(WavetableTest, UnloadedUsedWaveformsAreRefusedBySizingAndAllocation) {
  WaveformPtr loaded = generated(32), idle = generated(32, 1, false);
  table_.setUsedWaveforms({loaded, idle});
  std::string expected = "waveform " + idle->name + " is in the used waveforms list but is not marked for load";
  EXPECT_EQ(failure([&] { table_.assignWaveformAllocationSizes(); }), expected);
  EXPECT_EQ(failure([&] { table_.allocate(false, true); }), expected);
}

TEST_F(DorvikWavetable, AllocationSizesRoundTheMemorySizeTo64Bytes) {
  WaveformPtr one = generated(1), two = generated(100, 2), none = generated(0);
  table_.setUsedWaveforms({one, two, none});
  table_.assignWaveformAllocationSizes();
  EXPECT_EQ(one->allocationSize, 64u);   // 32 samples of 2 bytes
  EXPECT_EQ(two->allocationSize, 448u);  // 112 samples x 2 channels x 2 bytes = 448
  EXPECT_EQ(none->allocationSize, 0u);
}

/// A cancel hook that always reports cancellation.
struct AlwaysCancel : CancelCallback {
  bool cancel() const override { return true; }
};

TEST_F(WavetableTest, CancelledSizingSkipsEveryWaveform) {
  WaveformPtr idle = generated(32, 1, false);
  table_.setUsedWaveforms({idle});
  auto cancel = std::make_shared<AlwaysCancel>();
  budget_.setCancelCallback(cancel);
  table_.assignWaveformAllocationSizes();
  EXPECT_EQ(idle->allocationSize, 0u);
}

TEST_F(WavetableTest, JsonIndexListsLoadedWaveformsByIndex) {
  table_.setCurrentLine(1);
  WaveformPtr stereo = table_.addGeneratedWaveform(Signal({0, 0, 0, 0}, {1, 0, 0, 2}, {1, 2}), "sine", {});
  stereo->load = true;
  stereo->index = 1;
  stereo->functionText = "sine(2, 0, 1)";
  stereo->playConfig = 5;
  WaveformPtr file = table_.addFileWaveform("w", Signal({0.5}, 1), "/waves/w.bin", WaveformKind::BinaryFile);
  file->load = true;
  file->index = 0;
  WaveformPtr idle = generated(4, 1, false);
  WaveformPtr empty = generated(0);
  table_.setUsedWaveforms({stereo, file, idle, empty});
  EXPECT_EQ(table_.getJsonIndex(),
            "{\"waveforms\":["
            "{\"name\":\"w\",\"filename\":\"\\/waves\\/w.bin\",\"function\":\"\",\"channels\":\"1\","
            "\"marker_bits\":\"0\",\"length\":\"1\",\"timestamp\":\"0000000000000000\",\"play_config\":\"0\"},"
            "{\"name\":\"__sine_1_0\",\"filename\":\"\",\"function\":\"sine(2, 0, 1)\",\"channels\":\"2\","
            "\"marker_bits\":\"2;2\",\"length\":\"2\",\"timestamp\":\"0000000000000000\",\"play_config\":\"5\"}"
            "]}\n");
  table_.setUsedWaveforms({idle, empty});
  EXPECT_EQ(table_.getJsonIndex(), "{\"waveforms\":\"\"}\n");
}

TEST_F(WavetableTest, JsonIndexReportsOneMarkerBitWhenOnlyTheFirstIsUsed) {
  WaveformPtr marked = table_.addGeneratedWaveform(Signal({0, 0, 0}, {1, 0, 1}, {1, 0, 0}), "marker", {});
  marked->load = true;
  table_.setUsedWaveforms({marked});
  EXPECT_NE(table_.getJsonIndex().find("\"marker_bits\":\"1;1;1\""), std::string::npos);
}

}  // namespace
}  // namespace vexal::awg
