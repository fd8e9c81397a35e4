// What polling asks of a node's data type: the value types it takes, vector data, demodulator samples.
#include "session/NodeKind.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "foundation/Exceptions.h"
#include "nodes/NodeFactory.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"

namespace vexal {
namespace {

using Make = std::function<std::unique_ptr<qvNode>()>;

// Builds the container directly instead of through the factory; T cannot be deduced and must be
// named by the caller.
template <class T>
Make container(bool streaming) {
  return [streaming] { return std::make_unique<qvData<T>>(streaming); };
}

// Only captures the arguments: the factory runs when a test calls the result, not while the static
// table is being initialised, and every call gives a fresh node.
Make made(QVValueType_enum type, QVAPIVersion_enum level = QV_API_VERSION_6) {
  return [type, level] { return makeEmptyNode(type, level); };
}

struct Case {
  std::string name;
  Make make;
  // The complete set: a value type below 256 that is missing here must be refused, and an empty
  // set means the node takes nothing.
  std::set<uint32_t> takes;
  bool vectorData = false;
};

// Each container takes the value types the factory makes it for, and the codes it reports itself.
const Case kCases[] = {
    {"FENWY demodulator vector", made(QV_VALUE_TYPE_FENWY_DEMODULATOR_VECTOR), {72}, true},
    {"FENWY scope vector", made(QV_VALUE_TYPE_FENWY_SCOPE_VECTOR), {71}, true},
    {"FENWY result logger vector", made(QV_VALUE_TYPE_FENWY_RESULT_LOGGER_VECTOR), {70}, true},
    {"FENWY waveform vector", made(QV_VALUE_TYPE_FENWY_WAVEFORM_VECTOR), {67, 69}, true},
    {"vector data", made(QV_VALUE_TYPE_VECTOR_DATA), {67, 69}, true},
    {"trigger sample", made(QV_VALUE_TYPE_TRIGGER_SAMPLE), {47}},
    {"counter sample", made(QV_VALUE_TYPE_COUNTER_SAMPLE), {46}},
    {"impedance sample", made(QV_VALUE_TYPE_IMPEDANCE_SAMPLE), {68}},
    {"asynchronous reply", made(QV_VALUE_TYPE_ASYNC_REPLY), {50}},
    {"advisor wave", container<CoreAdvisorWave>(true), {66}},
    {"spectrum wave", container<CoreSpectrumWave>(true), {65}},
    {"sweeper wave", container<CoreSweeperWave>(true), {64}},
    {"tree change", made(QV_VALUE_TYPE_TREE_CHANGE_DATA), {16, 48}},
    {"old tree change", made(QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD), {16, 48}},
    {"scope wave", made(QV_VALUE_TYPE_SCOPE_WAVE_EX), {4, 35, 36}},
    {"old scope wave", made(QV_VALUE_TYPE_SCOPE_WAVE_OLD), {4, 35, 36}},
    {"PWA wave", made(QV_VALUE_TYPE_PWA_WAVE), {8}},
    {"complex", made(QV_VALUE_TYPE_COMPLEX_DATA), {34}},
    {"double", made(QV_VALUE_TYPE_DOUBLE_DATA), {1, 32}},
    {"time-stamped double", made(QV_VALUE_TYPE_DOUBLE_DATA_TS), {1, 32}},
    {"DIO sample", made(QV_VALUE_TYPE_DIO_SAMPLE), {6}},
    {"auxiliary input sample", made(QV_VALUE_TYPE_AUXIN_SAMPLE), {5}},
    {"demodulator sample", made(QV_VALUE_TYPE_DEMOD_SAMPLE), {3}},
    {"integer", made(QV_VALUE_TYPE_INTEGER_DATA), {2, 33}},
    {"time-stamped integer", made(QV_VALUE_TYPE_INTEGER_DATA_TS), {2, 33}},
    {"byte array", made(QV_VALUE_TYPE_BYTE_ARRAY), {7, 38}},
    {"time-stamped byte array, level 5", made(QV_VALUE_TYPE_BYTE_ARRAY_TS, QV_API_VERSION_5), {7, 38}},
    {"time-stamped byte array, level 6", made(QV_VALUE_TYPE_BYTE_ARRAY_TS), {7, 38}},
    {"no node", [] { return std::make_unique<qvNodeNone>(false); }, {}},
};

TEST(NodeKind, EveryContainerTakesExactlyItsValueTypes) {
  for (const Case& c : kCases) {
    const std::unique_ptr<qvNode> node = c.make();
    // Checks both directions over the whole range. For "double", 1 and 32 must be accepted and the
    // other 254 values refused, so a container that takes too much fails just like one that takes
    // too little.
    for (uint32_t type = 0; type < 256; ++type)
      EXPECT_EQ(nodeTakesValueType(*node, type), c.takes.count(type) == 1) << c.name << ", value type " << type;
  }
}

TEST(NodeKind, VectorDataAndDemodulatorSamples) {
  for (const Case& c : kCases) {
    const std::unique_ptr<qvNode> node = c.make();
    EXPECT_EQ(isVectorDataNode(*node), c.vectorData) << c.name;
    // The expectation hangs on the row's name, so renaming the "demodulator sample" row in the
    // table breaks this check.
    EXPECT_EQ(isDemodSampleNode(*node), c.name == "demodulator sample") << c.name;
  }
}

// Every value type the factory knows makes a node that takes events of that type.
TEST(NodeKind, TheFactorysNodeTakesItsOwnValueType) {
  int known = 0;
  // Tries each number, including those without an enumerator, so the factory itself tells which
  // types it knows; 0 is left out.
  for (uint32_t type = 1; type < 256; ++type) {
    std::unique_ptr<qvNode> node;
    try {
      node = makeEmptyNode(static_cast<QVValueType_enum>(type), QV_API_VERSION_6);
    } catch (const QVException&) {
      // A QVException from the factory counts as "unknown type" and is skipped; any other
      // exception ends the test as a failure.
      continue;
    }
    ++known;
    EXPECT_TRUE(nodeTakesValueType(*node, type)) << "value type " << type;
  }
  // Without this count the test would pass even if the factory refused every type, since the loop
  // would then check nothing. A value type added to or removed from the factory changes the
  // number, which must be adjusted here; the table above needs its own row or code for a new type.
  EXPECT_EQ(known, 25);
}

}  // namespace
}  // namespace vexal
