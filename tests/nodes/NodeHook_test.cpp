// The step that converts a completed vector value before its node stores it.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>

#include "nodes/qvData.h"
#include "nodes/support/VectorBlocks.h"

namespace vexal {
namespace {

using testing::BlockSpec;

// Checks hook(), which converts a completed vector value in place before its node stores it. This
// helper puts the whole vector into a single block, so feedTransfer has to report completion at
// once, and the tests then call hook() and look at the element type. A timestamp of zero makes the
// value invalid, and the conversion then leaves it alone. Elements are taken as 4 bytes wide for
// type 2 and as 1 byte otherwise, which suits the types used here.
template <typename Value>
void complete(Value& value, uint8_t elementType, const std::vector<uint8_t>& bytes, uint32_t extraHeaderInfo = 0,
              uint64_t timestamp = 1000) {
  BlockSpec layout;
  layout.elementType = elementType;
  layout.bytes = bytes;
  layout.totalElements = bytes.size() / (elementType == 2 ? 4 : 1);
  layout.blockElements = static_cast<uint32_t>(layout.totalElements);
  layout.extraHeaderInfo = extraHeaderInfo;
  layout.timestamp = timestamp;
  auto event = testing::blockEvent(layout);
  ASSERT_TRUE(value.feedTransfer(VectorBlock::fromEvent(event.payload(), 0)));
}

std::vector<uint8_t> uint32Bytes(std::vector<uint32_t> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TEST(WaveformHook, ScalesPairsToComplexSamples) {
  qvData<FenwyWaveformVectorData> node(true);
  // The integers are read in pairs of real and imaginary part and divided by 131071. The cast
  // wraps -131071 to an unsigned number, so the hook has to read it as signed to arrive at -1. The
  // last value gives 65536 / 131071, about 0.5000038.
  complete(node.storedLastValue(), 2, uint32Bytes({131071, 0, static_cast<uint32_t>(-131071), 65536}));
  node.hook();
  const auto samples = node.storedLastValue().toComplexVector();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0], std::complex<double>(1, 0));
  EXPECT_EQ(samples[1].real(), -1.0);
  EXPECT_DOUBLE_EQ(samples[1].imag(), 0.5000038147263697);
  // The element type changes from 2 to 8 along with the data, so readers of the value see that it
  // now holds complex numbers.
  EXPECT_EQ(node.storedLastValue().elementType, 8u);
}

TEST(WaveformHook, InvalidValuesStayUnconverted) {
  qvData<FenwyWaveformVectorData> node(true);
  // The same kind of data as above, but with timestamp 0, so the value must keep element type 2.
  complete(node.storedLastValue(), 2, uint32Bytes({1, 2}), 0, 0);
  node.hook();
  EXPECT_EQ(node.storedLastValue().elementType, 2u);
}

TEST(ScopeVectorHook, ConvertsValidValuesOnly) {
  // The stream starts with 48 bytes that are zero except for the scaling factor at offset 16,
  // followed by the two samples 4 and 6.
  std::vector<uint8_t> stream(48, 0);
  const double scaling = 0.5;
  std::memcpy(stream.data() + 16, &scaling, 8);
  stream.push_back(4);
  stream.push_back(6);
  qvData<FenwyScopeVectorData> node(true);
  complete(node.storedLastValue(), 0, stream, 12 | (0x01u << 16));
  node.hook();
  EXPECT_EQ(node.storedLastValue().elementType, 5u);
  // Before the conversion the value has 50 one-byte elements. The leading 48 are removed, which
  // leaves the two samples.
  EXPECT_EQ(node.storedLastValue().elementCount(), 2u);

  qvData<FenwyScopeVectorData> invalid(true);
  complete(invalid.storedLastValue(), 0, stream, 12 | (0x01u << 16), 0);
  invalid.hook();
  EXPECT_EQ(invalid.storedLastValue().elementType, 0u);

  qvData<CoreVectorData> plain(true);
  complete(plain.storedLastValue(), 0, {1, 2});
  // For a plain vector node the hook changes nothing, even though this value is valid.
  plain.hook();
  EXPECT_EQ(plain.storedLastValue().elementType, 0u);
}

}  // namespace
}  // namespace vexal
