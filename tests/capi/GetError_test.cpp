// qvAPIGetError: text and class of a result code, without a connection.
#include <string>

#include <gtest/gtest.h>

#include "capi/LayoutProbe.h"
#include "qvAPI.h"

namespace {

// One row of the table: the code handed to qvAPIGetError, and the exact text and class base that
// must come back.
struct GetErrorCase {
  int32_t code;
  const char* text;
  int32_t base;
};

// The class does not follow from the high bits of the code: the unknown 0x4004 keeps 0x4000, but
// 0x4006, one past the last known warning here, and 0x7FFF are expected as 0x8000.
const GetErrorCase getErrorCases[] = {
    {0x0000, "Success (no error)", 0x0000},
    {0x4000, "Warning (general)", 0x4000},
    {0x4004, "Unknown error code", 0x4000},
    {0x4005, "Keyword could not be resolved", 0x4000},
    {0x4006, "Unknown error code", 0x8000},
    {0x8000, "Error (general)", 0x8000},
    {0x801D, "The maximum number of allowed simultaneous sessions (32) exceeded. Ensure unused sessions are closed",
     0x8000},
    {0x9102, "Too many pending downstream blocks - should not result in error, please report", 0x8000},
    {0x7FFF, "Unknown error code", 0x8000},
};

TEST(GetErrorTest, GivesTextAndClass) {
  for (const auto& c : getErrorCases) {
    const char* text = nullptr;
    // No class has the value -1, so a base that was not written fails the comparison.
    int32_t base = -1;
    EXPECT_EQ(qvAPIGetError(static_cast<QVResult_enum>(c.code), &text, &base), QV_SUCCESS);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text) << std::hex << c.code;
    EXPECT_EQ(base, c.base) << std::hex << c.code;
  }
}

TEST(GetErrorTest, TextStaysAtOneAddress) {
  const char* first = nullptr;
  const char* second = nullptr;
  qvAPIGetError(QV_ERROR_TIMEOUT, &first, nullptr);
  qvAPIGetError(QV_ERROR_TIMEOUT, &second, nullptr);
  // Compares the pointers, not the characters: equal text in a new buffer for each call would
  // fail.
  EXPECT_EQ(first, second);
}

TEST(GetErrorTest, NullBaseStillGivesText) {
  const char* text = nullptr;
  EXPECT_EQ(qvAPIGetError(QV_WARNING_INVALID_KEYWORD, &text, nullptr), QV_SUCCESS);
  EXPECT_STREQ(text, "Keyword could not be resolved");
}

TEST(GetErrorTest, NullTextPointerIsRejected) {
  int32_t base = -1;
  EXPECT_EQ(qvAPIGetError(QV_SUCCESS, nullptr, &base), QV_ERROR_INVALID_ARGUMENT);
  // A refused call leaves the other output as it was.
  EXPECT_EQ(base, -1);
}

TEST(GetErrorTest, CallableFromC) {
  char text[128] = {};
  int32_t base = -1;
  EXPECT_EQ(cGetError(0x800D, text, sizeof text, &base), QV_SUCCESS);
  EXPECT_STREQ(text, "Command timed out");
  EXPECT_EQ(base, 0x8000);
}

}  // namespace
