// The decoders read the records that C callers and the connection write with the public header's structures.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "foundation/Exceptions.h"
#include "nodes/NodeFactory.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/SampleRecords.h"
#include "nodes/records/VectorBlock.h"
#include "nodes/support/EventBuilder.h"
#include "qvAPI.h"

namespace vexal {
namespace {

using testing::EventBuilder;

// Public C records are filled field by field, copied as raw bytes to the start of an event's
// payload, and read back through the library's own decoders. A field whose offset, width or sign
// differs between the two sides then shows up as a wrong number, which is why neighbouring fields
// mostly hold different values. Numbers outside the enumerations are tried as well: the node
// factory has to refuse them by exception, while the element size lookup answers zero.
template <typename Record>
EventBuilder eventOf(uint32_t valueType, const Record& record) {
  EventBuilder b(valueType);
  b.bytes(0, &record, sizeof record);
  return b;
}

TEST(PublicEnums, NumbersFromOutsideAreValuesOfTheTypeAndRefusedWhereUsed) {
  // A C caller or the server can hand over any 32-bit number; in C++ it must be a value of the
  // enumeration (no undefined load), which the library then range-checks.
  static_assert(std::is_same_v<std::underlying_type_t<QVValueType_enum>, unsigned int>);
  // The fixed underlying type is what makes every 32-bit pattern a valid value, so a later range
  // check can't be optimised away as impossible.
  static_assert(std::is_same_v<std::underlying_type_t<QVVectorElementType_enum>, unsigned int>);
  static_assert(std::is_same_v<std::underlying_type_t<QVAPIVersion_enum>, unsigned int>);
  static_assert(std::is_same_v<std::underlying_type_t<QVListNodes_enum>, unsigned int>);
  static_assert(std::is_same_v<std::underlying_type_t<QVResult_enum>, int>);  // codes are signed 32-bit
  // 0xFFFF is the 65535 quoted in the expected message, so the number has to reach the factory
  // unchanged.
  EventBuilder unknown(0xFFFF, 1, "/dev1/x");
  try {
    makeNode(unknown.event(), QV_API_VERSION_6);
    // Without this line the test would pass silently if no exception came.
    ADD_FAILURE() << "value type 65535 accepted";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Unknown node type (65535). Consider to upgrade the Quorvel API.");
  }
  // An unknown element type gives size 0 instead of an exception, so a caller has to check for 0
  // before dividing by the size.
  EXPECT_EQ(vectorElementSize(0xFF), 0u);
}

TEST(PublicLayouts, SampleStructures) {
  QVDemodSample demod{1, 2.0, 3.0, 4.0, 5.0, 6, 7, 8.0, 9.0};
  // The builder is a temporary that ends with this statement, so the decoded sample must hold its
  // own values and not point into the payload.
  const CoreDemodSample d(eventOf(3, demod).payload(), 0);
  EXPECT_EQ(d.timestamp, 1u);
  EXPECT_EQ(d.phase, 5.0);
  EXPECT_EQ(d.dio, 6u);
  EXPECT_EQ(d.trigger, 7u);
  EXPECT_EQ(d.auxin1, 9.0);

  // The fields count from 1 to 11, so a value read from a neighbour's place differs by at least
  // one.
  QVImpedanceSample z{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const CoreImpedanceSample i(eventOf(68, z).payload(), 0);
  EXPECT_EQ(i.flags, 6u);
  EXPECT_EQ(i.trigger, 7u);
  EXPECT_EQ(i.bias, 11.0);

  QVAuxInSample aux{1, 2.0, 3.0};
  EXPECT_EQ(CoreAuxInSample(eventOf(5, aux).payload(), 0).ch1, 3.0);
  QVDIOSample dio{1, 0xAB, 0};
  EXPECT_EQ(CoreDioSample(eventOf(6, dio).payload(), 0).bits, 0xABu);
  // The negative count shows that the sign survives decoding, while the trigger beside it is
  // unsigned.
  QVCounterSample counter{1, -3, 4};
  const CoreCounterSample c(eventOf(46, counter).payload(), 0);
  EXPECT_EQ(c.counter, -3);
  EXPECT_EQ(c.trigger, 4u);
  QVTriggerSample trigger{1, 2, 3, 4, 5, 6, 7};
  const CoreTriggerSample t(eventOf(47, trigger).payload(), 0);
  EXPECT_EQ(t.sampletick, 2u);
  EXPECT_EQ(t.sequenceindex, 7u);
  QVDoubleDataTS dbl{1, 2.5};
  EXPECT_EQ(CoreDouble(eventOf(32, dbl).payload(), 0).value, 2.5);
  QVIntegerDataTS integer{1, -6};
  EXPECT_EQ(CoreInteger(eventOf(33, integer).payload(), 0).value, -6);
  QVComplexData complex{1, 2.0, 3.0};
  EXPECT_EQ(CoreComplex(eventOf(34, complex).payload(), 0).imag(), 3.0);
  // 0xFFFF has to come back as 65535, not as a sign-extended negative number.
  QVAsyncReply reply{1, 2, 3, 0xFFFF, 5};
  const CoreAsyncReply r(eventOf(50, reply).payload(), 0);
  EXPECT_EQ(r.resultcode, 0xFFFFu);
  EXPECT_EQ(r.tag, 5u);

  QVTreeChangeData change{};
  change.timeStamp = 9;
  change.action = 2;
  std::strcpy(change.name, "/dev1/x");
  const CoreTreeChange tc = CoreTreeChange::fromRecord(eventOf(48, change).payload(), 0);
  EXPECT_EQ(tc.timestamp, 9u);
  EXPECT_EQ(tc.name, "/dev1/x");
  // The older tree change record goes through its own decoding function, because its layout is a
  // separate structure.
  QVTreeChangeDataOld old{};
  old.action = 3;
  std::strcpy(old.name, "/dev1/y");
  EXPECT_EQ(CoreTreeChange::fromOldRecord(eventOf(16, old).payload(), 0).name, "/dev1/y");
}

TEST(PublicLayouts, ScopeAndVectorStructures) {
  QVScopeWaveEx ex{};
  ex.timeStamp = 100;
  ex.channelEnable[0] = 1;
  ex.channelEnable[1] = 1;
  ex.sampleFormat = 1;
  ex.sampleCount = 3;
  ex.totalSamples = 3;
  ex.channelOffset[2] = 0.5;
  ex.totalSegments = 4;
  ex.dt = 1e-6;
  EventBuilder scope = eventOf(36, ex);
  // The event must be larger than its header: 2 enabled channels times 3 samples of 4 bytes add 24
  // bytes, which decode to the 6 integers expected below.
  scope.size(sizeof ex + 6 * 4);
  const CoreScopeWave w = convertScopeEventV3(scope.payload(), 1e-8, true);
  EXPECT_EQ(w.enabledchannels, 2u);
  // Channel 2 is not enabled, yet its offset is carried over.
  EXPECT_EQ(w.channeloffset[2], 0.5);
  EXPECT_EQ(w.totalsegments, 4u);
  EXPECT_EQ(w.int32Samples.size(), 6u);

  QVVectorData block{};
  block.timeStamp = 5;
  block.blockNumber = 1;
  block.totalElements = 10;
  // Offset 4 plus 6 elements reaches the total of 10, so this describes the closing block of a
  // value.
  block.blockOffset = 4;
  block.blockElements = 6;
  block.flags = 1;
  block.elementType = 2;
  block.extraHeaderInfo = 0x00010003;
  // This builder needs a name, unlike the temporaries above, because the decoded block keeps a
  // pointer into its data.
  EventBuilder vector = eventOf(67, block);
  const VectorBlock v = VectorBlock::fromEvent(vector.payload(), 0);
  EXPECT_EQ(v.timestamp, 5u);
  EXPECT_EQ(v.blockNumber, 1u);
  EXPECT_EQ(v.totalElements, 10u);
  EXPECT_EQ(v.blockOffset, 4u);
  EXPECT_EQ(v.blockElements, 6u);
  EXPECT_EQ(v.flags, 1);
  EXPECT_EQ(v.elementType, 2);
  EXPECT_EQ(v.extraHeaderInfo, 0x00010003u);
  // Equal addresses prove that the elements are not copied; the block is usable only as long as
  // the event lives.
  EXPECT_EQ(v.bytes, vector.event().data + offsetof(QVVectorData, data));
}

}  // namespace
}  // namespace vexal
