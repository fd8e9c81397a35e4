// The public header's layouts, seen from C and from C++, against the fixed interface.
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "capi/LayoutProbe.h"
#include "qvAPI.h"

namespace {

#define QV_SIZE(type, size) {"sizeof " #type, sizeof(type), (size)},
#define QV_OFFSET(type, field, offset) {#type "." #field, offsetof(type, field), (offset)},
#define QV_VALUE(name, value) {#name, static_cast<uint64_t>(name), (value)},

const LayoutProbe cppProbes[] = {
#include "capi/LayoutTable.inc"
};

TEST(HeaderLayoutTest, CppLayoutMatchesTheInterface) {
  for (const auto& probe : cppProbes) {
    EXPECT_EQ(probe.actual, probe.expected) << probe.name;
  }
}

TEST(HeaderLayoutTest, CLayoutMatchesTheInterfaceAndCpp) {
  size_t count = 0;
  const LayoutProbe* probes = cLayoutProbes(&count);
  ASSERT_EQ(count, std::size(cppProbes));
  for (size_t i = 0; i < count; ++i) {
    EXPECT_STREQ(probes[i].name, cppProbes[i].name);
    EXPECT_EQ(probes[i].actual, probes[i].expected) << probes[i].name;
    EXPECT_EQ(probes[i].actual, cppProbes[i].actual) << probes[i].name;
  }
}

// An event holds samples back to back at the stride of their structure.
TEST(HeaderLayoutTest, EventSamplesFollowEachOtherWithoutGaps) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event->count = 2;
  event->value = event->data;
  auto* samples = static_cast<QVDemodSample*>(event->value);
  samples[1].auxIn1 = 2.5;
  double read = 0;
  std::memcpy(&read, event->data + 64 + 56, sizeof read);
  EXPECT_EQ(read, 2.5);
}

// A module event block holds its fields, its chunk header and its data, each directly after the one
// before: the header starts where the fields end (no padding between them) and the data where the
// header ends, both aligned for what they hold, whichever record type the data is.
TEST(HeaderLayoutTest, ModuleEventDataFollowsTheChunkHeader) {
  EXPECT_EQ(offsetof(QVModuleEvent, value) + sizeof(void*), sizeof(QVModuleEvent)) << "value is the last field";
  EXPECT_EQ(sizeof(QVModuleEvent) % alignof(QVChunkHeader), 0u);
  const size_t dataOffset = sizeof(QVModuleEvent) + sizeof(QVChunkHeader);
  const size_t alignments[] = {alignof(QVDoubleDataTS),    alignof(QVIntegerDataTS), alignof(QVComplexData),
                               alignof(QVDemodSample),     alignof(QVAuxInSample),   alignof(QVDIOSample),
                               alignof(QVImpedanceSample), alignof(QVCounterSample), alignof(QVTriggerSample),
                               alignof(QVTreeChangeData),  alignof(QVAsyncReply),    alignof(QVByteArrayTS),
                               alignof(QVPwaWave),         alignof(QVScopeWaveEx),   alignof(QVSweeperWave),
                               alignof(QVSpectrumWave),    alignof(QVAdvisorWave),   alignof(QVVectorData)};
  for (const size_t alignment : alignments) {
    EXPECT_EQ(dataOffset % alignment, 0u) << "alignment " << alignment;
  }
}

}  // namespace
