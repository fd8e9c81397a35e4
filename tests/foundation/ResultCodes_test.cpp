// Result-code classes, texts and the mapping of device transfer status words.
#include "foundation/ResultCodes.h"

#include <set>

#include <gtest/gtest.h>

#include "foundation/ResultCodeTexts.h"

namespace vexal {
namespace {

// The class is not a bit test: 0x4006 has bit 0x4000 set and still belongs to 0x8000, as do its
// counterpart 0x3FFF below the range and the small values 1 and -1.
TEST(ResultCodesTest, ClassOfCode) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0},           {0x4000, 0x4000}, {0x4003, 0x4000}, {0x4004, 0x4000}, {0x4005, 0x4000}, {0x4006, 0x8000},
      {0x3FFF, 0x8000}, {0x8000, 0x8000}, {0x9101, 0x8000}, {1, 0x8000},      {-1, 0x8000},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(resultCodeClass(code), expected) << std::hex << code;
  }
}

// Class and text are independent: 0x4004 has class 0x4000 in the test above, yet no text of its
// own.
TEST(ResultCodesTest, MessageOfCode) {
  const std::pair<int32_t, const char*> cases[] = {
      {0x0000, "Success (no error)"},
      {0x4005, "Keyword could not be resolved"},
      {0x800D, "Command timed out"},
      {0x801F, "Invalid argument received"},
      {0x900B, "Received out-of-sequence frame (may never be reported if we keep the agreement, that the entire "
               "vector transfer has to be ACKed in case its first frame was ACKed)"},
      {0x9101, "NACK without payload"},
      {0x9102, "Too many pending downstream blocks - should not result in error, please report"},
      {0x4004, "Unknown error code"},
      {0x4006, "Unknown error code"},
      {0x9015, "Unknown error code"},
      {-1, "Unknown error code"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(resultCodeMessage(code), text) << std::hex << code;
  }
}

TEST(ResultCodesTest, TableHoldsSixtyOneDistinctCodesWithStableTexts) {
  std::set<int32_t> codes;
  for (const auto& entry : detail::resultCodeTextTable) {
    codes.insert(entry.code);
    EXPECT_EQ(resultCodeMessage(entry.code), entry.text);
  }
  // The set drops duplicates, so equal sizes of set and table prove that no code is listed twice.
  EXPECT_EQ(codes.size(), 61u);
  EXPECT_EQ(detail::resultCodeTextTable.size(), 61u);
  // Callers keep the address of a text; a second lookup must give the same object.
  EXPECT_EQ(&resultCodeMessage(0x800D), &resultCodeMessage(0x800D));
  // Two different unknown codes share one fallback object.
  EXPECT_EQ(&resultCodeMessage(0x4004), &resultCodeMessage(0x1234));
}

// Small statuses are added to 0x9000: 20 is 0x14 and gives 0x9014. Status 21 would give 0x9015,
// which has no text, and becomes 0x800F instead. The two highest values have codes of their own.
TEST(ResultCodesTest, DeviceStatusToResultCode) {
  const std::pair<uint16_t, int32_t> cases[] = {
      {0, 0x9000},      {1, 0x9001},      {20, 0x9014},     {21, 0x800F},
      {0x8000, 0x800F}, {0xFFFD, 0x800F}, {0xFFFE, 0x9102}, {0xFFFF, 0x9101},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(deviceStatusToResultCode(status), expected) << status;
  }
  // Only the low 16 bits of a wider status count.
  EXPECT_EQ(deviceStatusToResultCode(static_cast<uint16_t>(-1)), 0x9101);
  // The cast keeps 0x0005 of 0x10005, hence 0x9005.
  EXPECT_EQ(deviceStatusToResultCode(static_cast<uint16_t>(0x10005)), 0x9005);
}

TEST(ResultCodesTest, EveryDeviceStatusMapsToACodeWithText) {
  // The counter is wider than the status on purpose: a uint16_t would wrap from 0xFFFF to 0 and
  // the loop would not end.
  for (uint32_t status = 0; status <= 0xFFFF; ++status) {
    const int32_t code = deviceStatusToResultCode(static_cast<uint16_t>(status));
    // ASSERT stops at the first bad status instead of reporting up to 65536 of them.
    ASSERT_NE(resultCodeMessage(code), "Unknown error code") << status;
  }
}

}  // namespace
}  // namespace vexal
