// The value type that the C interface reports for a module's result node, per node data type.
#include "modules/framework/CoreNodeTypeVisitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"

namespace vexal::detail {
namespace {

// One row of the table: a name that only labels failure messages, a factory for the node, and the
// value type expected for each state of the streaming flag.
struct Case {
  std::string name;
  // Takes the flag as an argument, so that one row can build its node both ways; each call makes a
  // new node.
  std::function<std::unique_ptr<qvNode>(bool streaming)> make;
  // Expected for a node made with true; the field below holds what is expected for one made with
  // false.
  QVValueType_enum streaming;
  QVValueType_enum plain;
};

// Gives the node templates one common signature, so that the table can name an instantiation such
// as container<CoreDouble> directly as its factory. The result is handed out as the base class,
// which leaves the visitor to find the data type by itself.
template <class T>
std::unique_ptr<qvNode> container(bool streaming) {
  return std::make_unique<qvData<T>>(streaming);
}

// The two expected types differ only for CoreTreeChange, CoreScopeWave, CoreDouble, CoreInteger,
// std::string and CoreString. CoreDouble, for example, gives QV_VALUE_TYPE_DOUBLE_DATA_TS when
// streaming and QV_VALUE_TYPE_DOUBLE_DATA when not. Three of the Fenwy vector types have no value
// type at all, while FenwyWaveformVectorData shares that of CoreVectorData.
const Case kCases[] = {
    {"FenwyDemodulatorVectorData", container<FenwyDemodulatorVectorData>, QV_VALUE_TYPE_NONE, QV_VALUE_TYPE_NONE},
    {"FenwyScopeVectorData", container<FenwyScopeVectorData>, QV_VALUE_TYPE_NONE, QV_VALUE_TYPE_NONE},
    {"FenwyResultLoggerVectorData", container<FenwyResultLoggerVectorData>, QV_VALUE_TYPE_NONE, QV_VALUE_TYPE_NONE},
    {"CoreTriggerSample", container<CoreTriggerSample>, QV_VALUE_TYPE_TRIGGER_SAMPLE, QV_VALUE_TYPE_TRIGGER_SAMPLE},
    {"CoreCounterSample", container<CoreCounterSample>, QV_VALUE_TYPE_COUNTER_SAMPLE, QV_VALUE_TYPE_COUNTER_SAMPLE},
    {"CoreImpedanceSample", container<CoreImpedanceSample>, QV_VALUE_TYPE_IMPEDANCE_SAMPLE,
     QV_VALUE_TYPE_IMPEDANCE_SAMPLE},
    {"CoreVectorData", container<CoreVectorData>, QV_VALUE_TYPE_VECTOR_DATA, QV_VALUE_TYPE_VECTOR_DATA},
    {"FenwyWaveformVectorData", container<FenwyWaveformVectorData>, QV_VALUE_TYPE_VECTOR_DATA,
     QV_VALUE_TYPE_VECTOR_DATA},
    {"CoreAsyncReply", container<CoreAsyncReply>, QV_VALUE_TYPE_ASYNC_REPLY, QV_VALUE_TYPE_ASYNC_REPLY},
    {"CoreAdvisorWave", container<CoreAdvisorWave>, QV_VALUE_TYPE_ADVISOR_WAVE, QV_VALUE_TYPE_ADVISOR_WAVE},
    {"CoreSpectrumWave", container<CoreSpectrumWave>, QV_VALUE_TYPE_SPECTRUM_WAVE, QV_VALUE_TYPE_SPECTRUM_WAVE},
    {"CoreSweeperWave", container<CoreSweeperWave>, QV_VALUE_TYPE_SWEEPER_WAVE, QV_VALUE_TYPE_SWEEPER_WAVE},
    {"CoreTreeChange", container<CoreTreeChange>, QV_VALUE_TYPE_TREE_CHANGE_DATA, QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD},
    {"CoreScopeWave", container<CoreScopeWave>, QV_VALUE_TYPE_SCOPE_WAVE_EX, QV_VALUE_TYPE_SCOPE_WAVE_OLD},
    {"CorePwaWave", container<CorePwaWave>, QV_VALUE_TYPE_PWA_WAVE, QV_VALUE_TYPE_PWA_WAVE},
    {"CoreComplex", container<CoreComplex>, QV_VALUE_TYPE_COMPLEX_DATA, QV_VALUE_TYPE_COMPLEX_DATA},
    {"CoreDouble", container<CoreDouble>, QV_VALUE_TYPE_DOUBLE_DATA_TS, QV_VALUE_TYPE_DOUBLE_DATA},
    {"CoreDioSample", container<CoreDioSample>, QV_VALUE_TYPE_DIO_SAMPLE, QV_VALUE_TYPE_DIO_SAMPLE},
    {"CoreAuxInSample", container<CoreAuxInSample>, QV_VALUE_TYPE_AUXIN_SAMPLE, QV_VALUE_TYPE_AUXIN_SAMPLE},
    {"CoreDemodSample", container<CoreDemodSample>, QV_VALUE_TYPE_DEMOD_SAMPLE, QV_VALUE_TYPE_DEMOD_SAMPLE},
    {"CoreInteger", container<CoreInteger>, QV_VALUE_TYPE_INTEGER_DATA_TS, QV_VALUE_TYPE_INTEGER_DATA},
    {"std::string", container<std::string>, QV_VALUE_TYPE_BYTE_ARRAY_TS, QV_VALUE_TYPE_BYTE_ARRAY},
    {"CoreString", container<CoreString>, QV_VALUE_TYPE_BYTE_ARRAY_TS, QV_VALUE_TYPE_BYTE_ARRAY},
    {"qvNodeNone", [](bool streaming) { return std::make_unique<qvNodeNone>(streaming); }, QV_VALUE_TYPE_NONE,
     QV_VALUE_TYPE_NONE},
};

TEST(CoreNodeTypeVisitor, ValueTypeOfEveryNodeDataTypeByItsStreamingFlag) {
  for (const Case& c : kCases) {
    // The node is a temporary that lives until the end of the full expression, so the reference
    // passed to the visitor holds during the call. An EXPECT lets the loop go on, and the streamed
    // name tells which rows are wrong.
    EXPECT_EQ(CoreNodeTypeVisitor::of(*c.make(true)), c.streaming) << c.name << ", streaming";
    EXPECT_EQ(CoreNodeTypeVisitor::of(*c.make(false)), c.plain) << c.name << ", not streaming";
  }
}

}  // namespace
}  // namespace vexal::detail
