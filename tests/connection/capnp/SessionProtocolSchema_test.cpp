// Tests of the wire layout of the session protocol's messages as built by the generated code.
#include <cstring>

#include <capnp/message.h>
#include <gtest/gtest.h>

#include "vexal/session/session_protocol.capnp.h"

namespace {

// The words of a single-segment message: word 0 is the root pointer, the root struct follows.
template <class Builder>
std::vector<uint64_t> wordsOf(Builder& message) {
  const auto segments = message.getSegmentsForOutput();
  EXPECT_EQ(segments.size(), 1u);
  std::vector<uint64_t> words(segments[0].size());
  std::memcpy(words.data(), segments[0].begin(), words.size() * sizeof(uint64_t));
  return words;
}

// The upper half of a struct pointer: data words, then pointer count in the next 16 bits.
uint64_t structShape(uint16_t dataWords, uint16_t pointers) { return uint64_t{dataWords} | uint64_t{pointers} << 16; }

TEST(SessionProtocolSchema, Int64ValueHasTagTwoAndItsValueInDataWordOne) {
  capnp::MallocMessageBuilder message;
  auto value = message.initRoot<vexal_capnp::Value>();
  value.setInt64(-2);
  const auto words = wordsOf(message);
  EXPECT_EQ(words[0] >> 32, structShape(2, 1));
  EXPECT_EQ(words[1] & 0xFFFF, 2u);
  EXPECT_EQ(static_cast<int64_t>(words[2]), -2);
  EXPECT_NE(value.asReader().which(), vexal_capnp::Value::DOUBLE);

  value.setDouble(0.5);
  const auto doubleWords = wordsOf(message);
  double stored;
  std::memcpy(&stored, &doubleWords[2], sizeof stored);
  EXPECT_EQ(doubleWords[1] & 0xFFFF, 1u);
  EXPECT_EQ(stored, 0.5);
}

TEST(SessionProtocolSchema, SetValueWithoutModeCarriesNormal) {
  capnp::MallocMessageBuilder message;
  auto params = message.initRoot<vexal_capnp::Session::SetValueParams>();
  params.setPath("/dev1/a");
  params.initValue().setInt64(1);
  const auto words = wordsOf(message);
  EXPECT_EQ(words[0] >> 32, structShape(1, 2));
  EXPECT_EQ(words[1] & 0xFFFF, 0u);
  EXPECT_EQ(params.asReader().getMode(), vexal_capnp::Mode::NORMAL);

  params.setMode(vexal_capnp::Mode::ASYNC);
  EXPECT_EQ(wordsOf(message)[1] & 0xFFFF, 2u);
}

TEST(SessionProtocolSchema, ErrResultHasTagOneAndTheErrorInPointerZero) {
  capnp::MallocMessageBuilder message;
  auto result = message.initRoot<vexal_capnp::Result<vexal_capnp::Value, vexal_capnp::Error>>();
  auto error = result.initErr();
  error.setCode(0x4003);
  error.setMessage("gone");
  const auto words = wordsOf(message);
  EXPECT_EQ(words[0] >> 32, structShape(1, 1));
  EXPECT_EQ(words[1] & 0xFFFF, 1u);
  EXPECT_EQ(words[2] & 3, 0u);  // a struct pointer
  EXPECT_EQ(words[2] >> 32, structShape(1, 1));
  const auto reader = result.asReader();
  EXPECT_FALSE(reader.isOk());
  EXPECT_EQ(reader.getErr().getCode(), 0x4003u);
}

}  // namespace
