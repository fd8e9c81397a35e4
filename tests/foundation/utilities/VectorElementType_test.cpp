// Element type sizes, names and their failure texts.
#include "foundation/Exceptions.h"
#include "foundation/utilities/VectorElementType.h"
#include "support/ThrownText.h"

#include <gtest/gtest.h>

namespace vexal {
namespace {

// Lets the tests use numbers that have no enumerator, such as 9 or -1, as element types.
QVVectorElementType_enum type(int value) { return static_cast<QVVectorElementType_enum>(value); }

TEST(VectorElementTypeTest, NamesAndSizesInValueOrder) {
  struct Row {
    const char* name;
    size_t size;
  };
  // A row's position is the enum value it is checked against, so rows can't be reordered or
  // inserted without shifting the rest. The complex types take two parts each: 2 * 4 = 8 and 2 * 8
  // = 16 bytes.
  const Row table[] = {{"uint8", 1},  {"uint16", 2}, {"uint32", 4},        {"uint64", 8},         {"float", 4},
                       {"double", 8}, {"asciiz", 1}, {"complex_float", 8}, {"complex_double", 16}};
  // The bound is the number of rows; a row added to the table isn't tested until it is raised.
  for (int value = 0; value < 9; ++value) {
    EXPECT_EQ(stringToElementType(table[value].name), type(value)) << table[value].name;
    EXPECT_EQ(elementTypeSize(type(value)), table[value].size) << table[value].name;
    EXPECT_EQ(elementTypeSizeChecked(type(value)), table[value].size) << table[value].name;
  }
}

TEST(VectorElementTypeTest, UnknownValuesHaveSizeZeroOrThrowTypeMismatch) {
  // 9 and -1 lie just outside the known values 0 to 8. The plain lookup answers 0 for them, so its
  // callers must check for 0, while the checked one throws.
  EXPECT_EQ(elementTypeSize(type(9)), 0u);
  EXPECT_EQ(elementTypeSize(type(-1)), 0u);
  for (const auto& [value, message] :
       {std::pair{9, "Unknown vector element type 9"}, std::pair{-3, "Unknown vector element type -3"}}) {
    const int number = value;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(test::thrownText<QVTypeMismatchException>([&] { elementTypeSizeChecked(type(number)); }), message);
  }
}

TEST(VectorElementTypeTest, NamesAreMatchedExactly) {
  // Other case, a blank on either side, an empty text and "complex", which is only the beginning
  // of two real names, are all refused.
  for (const char* text : {"UINT8", " uint8", "uint8 ", "", "complex"}) {
    try {
      stringToElementType(text);
      // Without this line a text that was accepted by mistake would pass the test silently, since
      // the checks sit in the catch block.
      FAIL() << "accepted '" << text << "'";
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), "Unrecognised text found while converting to QvElementType");
      EXPECT_EQ(e.errorCode(), 0x8000);
    }
  }
}

TEST(VectorElementTypeTest, FailWithExceptionNamesTheValue) {
  // The message carries the number, sign included, because a value like this has no name to print.
  for (const auto& [value, message] :
       {std::pair{12, "Unsupported QvElementType value 12 found while converting to text"},
        std::pair{-1, "Unsupported QvElementType value -1 found while converting to text"}}) {
    const int number = value;  // clang 14 cannot capture a structured binding
    EXPECT_EQ(test::thrownText<QVException>([&] { failWithException(type(number)); }), message);
  }
}

}  // namespace
}  // namespace vexal
