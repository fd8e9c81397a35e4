// The timing analysis of compiled loops: every loop is entered, left and
// timed on its own links, whatever its kind and however often it runs; and of
// long chains of branches taken both ways.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <pthread.h>
#include <sstream>
#include <string>
#include <utility>

namespace vexal::awg {
namespace {

/// A program compiled with the timing analysis, and its flow graph by element text.
struct Timed {
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::unique_ptr<Compiler> compiler;

  explicit Timed(const std::string& source, DeviceType device = DeviceType::FENWYSG)
      : config(AWGCompilerConfig::forDevice(device)),
        constants(getDeviceConstants(device)) {
    config.useFamilyLayout();
    config.timingAnalysis = true;
    compiler = std::make_unique<Compiler>(config, constants, nullptr);
    compiler->compile(source);
  }
  const FlowGraph& graph() const { return compiler->flowGraph(); }
  /// The id of the element with that text; -1 when there is none.
  int32_t element(const std::string& code) const {
    for (const auto& e : graph().elements())
      if (e.code == code) return e.id;
    return -1;
  }
  size_t count(const std::string& code) const {
    size_t n = 0;
    for (const auto& e : graph().elements()) n += e.code == code;
    return n;
  }
  /// The delay on the link between the elements with those texts ("" is the end).
  const Delay* delay(const std::string& from, const std::string& to) const {
    const int32_t source = element(from);
    const int32_t target = to.empty() ? graph().elements().back().id : element(to);
    for (const auto& l : graph().links())
      if (l.source == source && l.target == target) return &l.delay;
    return nullptr;
  }
};

constexpr const char* unknownCount = "var n = getUserReg(0);\nvar i;\nvar x = 0;\n";

std::string readGolden(const std::string& name) {
  std::ifstream in(std::string(VEXAL_AWG_GOLDEN_DIR) + "/timing/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << name;
  return out.str();
}

// Reports whose walks between elements without a link between them are made
// again and again (run-time loops nested six deep; do-while loops around a
// switch) are those that the walks made link by link gave, kept in
// golden/timing.
TEST(LoopTiming, ReportsOfWalksMadeAgainAreThoseOfTheWalksLinkByLink) {
  const std::pair<std::string, DeviceType> programs[] = {{"nested-while-loops", DeviceType::DORVIK},
                                                         {"do-while-loops-and-a-switch", DeviceType::FENWYSG}};
  for (const auto& [name, device] : programs) {
    const Timed timed(readGolden(name + ".seq"), device);
    const std::string expected =
        readGolden(name + "." + (device == DeviceType::DORVIK ? "DORVIK" : "FENWYSG") + ".timing");
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(timed.graph().toJson(), expected) << name;
  }
}

TEST(LoopTiming, EveryLinkOfALoopIsTakenAndTimed) {
  struct Case {
    const char* what;
    std::string loop;
    std::string head;   // the loop's element
    std::string body;   // the body's element
    std::string entry;  // the element before the body
  };
  const Case cases[] = {
      {"for", "for (i = 0; i < n; i++) {\n  x = x + i;\n}\n", "for (i = 0; i < n; i++)", "x = x + i",
       "for (i = 0; i < n; i++)"},
      {"while", "while (x < n) {\n  x = x + 1;\n}\n", "while (x < n)", "x = x + 1", "while (x < n)"},
      {"do-while", "do {\n  x = x + 1;\n} while (x < n);\n", "while (x < n)", "x = x + 1", "do"},
      {"repeat", "repeat (n) {\n  x = x + 1;\n}\n", "repeat(n)", "x = x + 1", "repeat(n)"},
      {"counted while", "i = 0;\nwhile (i < 8) {\n  i = i + 1;\n}\n", "while (i < 8)", "i = i + 1", "while (i < 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Timed t(std::string(unknownCount) + c.loop + "x = 3;\n");
    EXPECT_EQ(t.compiler->getMessages().size(), 0u);
    // no link is left as never taken
    for (const auto& l : t.graph().links()) {
      EXPECT_FALSE(l.never) << l.source << " -> " << l.target;
      EXPECT_GE(l.delay.min, 0) << l.source << " -> " << l.target;
    }
    // into the body, back from it with the body's time, and out to the code after
    const Delay* into = t.delay(c.entry, c.body);
    const Delay* back = t.delay(c.body, c.head);
    const Delay* out = t.delay(c.head, "x = 3");
    ASSERT_TRUE(into && back && out);
    EXPECT_GE(into->min, 0);  // a "do" holds only its label
    EXPECT_GT(back->min, 0);
    EXPECT_GT(out->min, 0);
    ASSERT_TRUE(t.delay("x = 3", ""));
    EXPECT_GE(t.delay("x = 3", "")->min, 0);
  }
}

TEST(LoopTiming, ACountedLoopOfManyPassesIsLeftThroughItsWayOut) {
  for (int passes : {2, 4, 5, 6, 40}) {
    SCOPED_TRACE(passes);
    const std::string count = std::to_string(passes);
    Timed t("wave w = gauss(256, 128, 32);\nvar x = 0;\nrepeat (" + count + ") {\n  playWave(w);\n}\nx = 3;\n");
    const Delay* out = t.delay("repeat(" + count + ")", "x = 3");
    ASSERT_TRUE(out);
    EXPECT_GT(out->min, 0);
    ASSERT_TRUE(t.delay("x = 3", ""));
    EXPECT_GE(t.delay("x = 3", "")->min, 0);
  }
}

TEST(LoopTiming, TheRepeatProbeLeavesNoElements) {
  // A constant count is probed by evaluating the body once more: the graph
  // shows the body once, unrolled or not.
  for (const char* count : {"5", "200000"}) {
    SCOPED_TRACE(count);
    Timed t(std::string("wave w = gauss(256, 128, 32);\nrepeat (") + count + ") {\n  playWave(w);\n}\n");
    EXPECT_EQ(t.count("playWave(w)"), 1u);
    for (const auto& l : t.graph().links()) EXPECT_FALSE(l.never) << l.source << " -> " << l.target;
  }
}

TEST(LoopTiming, TheDoWhileTestStandsAfterItsBody) {
  Timed t(std::string(unknownCount) + "do {\n  x = x + 1;\n} while (x < n);\nx = 3;\n");
  EXPECT_EQ(t.element("x < n"), -1);
  ASSERT_TRUE(t.delay("do", "x = x + 1"));
  // the test is timed on both ways out of it, the branch back and the way on
  ASSERT_TRUE(t.delay("while (x < n)", "do") && t.delay("while (x < n)", "x = 3"));
  EXPECT_EQ(t.delay("while (x < n)", "do")->min, t.delay("while (x < n)", "x = 3")->min);
}

/// Runs `work` on a thread of its own with a stack of `bytes`.
void onStackOf(size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  auto call = [](void* w) -> void* {
    (*static_cast<const std::function<void()>*>(w))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, call, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(BranchTiming, EveryBranchOfALongProgramIsFollowedBothWaysOnASmallStack) {
  // Each branch on an unknown value leaves a path waiting while the other
  // runs to the end of the program: thousands wait at once. A 100,000-line
  // program overflowed the stack of the main thread; here 4,000 branches
  // overflowed 256 KiB.
  std::string source = unknownCount;
  constexpr int branches = 4000;
  for (int k = 0; k < branches; ++k) source += "if (n > " + std::to_string(k) + ") {\n  x = x + 1;\n}\n";
  source += "x = 3;\n";
  std::unique_ptr<Timed> t;
  onStackOf(256 * 1024, [&] { t = std::make_unique<Timed>(source); });
  ASSERT_TRUE(t);
  EXPECT_EQ(t->compiler->getMessages().size(), 0u);
  // every link, into each body and around it, is timed
  size_t timed = 0;
  for (const auto& l : t->graph().links()) {
    EXPECT_FALSE(l.never) << l.source << " -> " << l.target;
    timed += l.delay.min >= 0;
  }
  EXPECT_EQ(timed, t->graph().links().size());
  EXPECT_GE(t->graph().links().size(), 2u * branches);
}

}  // namespace
}  // namespace vexal::awg
