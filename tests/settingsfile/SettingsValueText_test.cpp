// Texts of setting values: numbers, every vector element type written and read back, and the errors
// of texts that cannot be read.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "foundation/Exceptions.h"
#include "settingsfile/SettingsValueText.h"

namespace vexal {
namespace {

// Copies the values' memory as it lies, so the bytes are in the machine's own order: 65535 as
// uint16_t becomes 255, 255, and 1 becomes 1, 0 on a little-endian machine. T must be trivially
// copyable.
template <class T>
std::vector<uint8_t> packed(std::initializer_list<T> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

// Takes a std::string so that zeros inside the text survive: built with the length 7, "abc\0def"
// gives seven bytes, where a bare literal would end at its first zero.
std::vector<uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Seventeen significant digits are enough to recover any double, which is why 0.1 shows its
// rounding. The general form drops trailing zeros and turns to an exponent below 1e-4 or from 1e17
// on, where the exponent reaches the digit count. A NaN loses its sign.
TEST(SettingNumberText, PlainValuesUseSeventeenDigitsInTheGeneralForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {5.0, "5"},
      {7.0, "7"},
      {0.1, "0.10000000000000001"},
      {1e-05, "1.0000000000000001e-05"},
      {1e+17, "1e+17"},
      {1674.107177734375, "1674.107177734375"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSettingNumber(c.value, kDoubleDigits), c.text) << c.text;
}

TEST(SettingNumberText, TheTextIsPrintfsGeneralForm) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(42);
  std::vector<double> values = {0.0,
                                -0.0,
                                1e16,
                                1e17,
                                9.9999999999999998e16,
                                1e-4,
                                9.99999e-5,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max()};
  // Each round adds up to three kinds of value: any bit pattern, whole numbers of varied length,
  // and short binary fractions.
  for (int k = 0; k < 20000; ++k) {
    uint64_t bits = random();
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    // Patterns for infinity and NaN are left out: printf may write "-nan" where the formatter is
    // expected to write "nan".
    if (std::isfinite(value)) values.push_back(value);
    // Shifting by 0 to 63 places spreads the whole numbers from the full 64-bit range down to 0 or
    // -1.
    values.push_back(static_cast<double>(static_cast<int64_t>(bits) >> (bits % 64)));
    // The scale runs from 2^-20 to 2^19. With a remainder of 18, for example, the power is 18 - 20
    // = -2 and the value 18 / 4 = 4.5.
    values.push_back(std::ldexp(static_cast<double>(bits % 1000000), static_cast<int>(bits % 40) - 20));
  }
  for (const double value : values) {
    for (const int digits : {kDoubleDigits, kFloatDigits}) {
      char expected[64];
      // snprintf takes its decimal point from the C locale, so the comparison holds in the "C"
      // locale a program starts with.
      std::snprintf(expected, sizeof expected, "%.*g", digits, value);
      // Stops at the first difference, since one formatting mistake could otherwise be reported
      // for thousands of values.
      ASSERT_EQ(formatSettingNumber(value, digits), expected) << digits;
    }
  }
}

// Blanks around the number are allowed, but anything left over refuses the text, as does a value
// too large for a double. "nan" and "inf" are refused too, although formatSettingNumber writes
// them, so those two do not come back as numbers.
TEST(SettingNumberText, OnlyAWholeDecimalNumberIsANumber) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"5", 5.0},
      {" -1.5e3 ", -1500.0},
      {"0.10000000000000001", 0.1},
      {"+2.", 2.0},
      {".5", 0.5},
      {"1E-2", 0.01},
      {"", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1e999", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"e5", std::nullopt},
  };
  // The comparison is exact: "0.10000000000000001" must give the very double that 0.1 is.
  for (const auto& c : cases) EXPECT_EQ(parseSettingNumber(c.text), c.value) << '"' << c.text << '"';
}

/// Every element type: the written text, and the bytes read back from it.
TEST(VectorSettingText, EveryElementTypeRoundTrips) {
  // A third has no finite binary form, so its text needs every digit: seventeen for the double,
  // nine for the float.
  const double third = 1.0 / 3.0;
  const float thirdF = 1.0f / 3.0f;
  // 1e-40f lies below the smallest normal float and keeps fewer bits, hence the text
  // 9.9999461e-41.
  const struct {
    QVVectorElementType_enum type;
    std::vector<uint8_t> bytes;
    const char* text;
    std::vector<uint8_t> readBack;  // empty: the bytes themselves
  } cases[] = {
      {QV_VECTOR_ELEMENT_TYPE_UINT8, {1, 2, 255}, "1,2,255", {}},
      {QV_VECTOR_ELEMENT_TYPE_UINT16, packed<uint16_t>({0, 1, 65535}), "0,1,65535", {}},
      {QV_VECTOR_ELEMENT_TYPE_UINT16, {}, "", {}},
      {QV_VECTOR_ELEMENT_TYPE_UINT32, packed<uint32_t>({4294967295u, 7}), "4294967295,7", {}},
      {QV_VECTOR_ELEMENT_TYPE_UINT64, packed<uint64_t>({18446744073709551615ull}), "18446744073709551615", {}},
      {QV_VECTOR_ELEMENT_TYPE_FLOAT, packed<float>({thirdF, 1.5e6f, 1e-40f}), "0.333333343,1500000,9.9999461e-41", {}},
      {QV_VECTOR_ELEMENT_TYPE_DOUBLE,
       packed<double>({third, 1674.107177734375, 0.1}),
       "0.33333333333333331,1674.107177734375,0.10000000000000001",
       {}},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT,
       packed<std::complex<float>>({{1.0f, 0.0f}, {0.5f, -thirdF}}),
       "1|0,0.5|-0.333333343",
       {}},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE,
       packed<std::complex<double>>({{third, -0.25}}),
       "0.33333333333333331|-0.25",
       {}},
      // A text vector is its bytes up to the first zero; it reads back with one terminating zero.
      {QV_VECTOR_ELEMENT_TYPE_ASCIIZ, textBytes(std::string("abc\0def", 7)), "abc", textBytes(std::string("abc\0", 4))},
      {QV_VECTOR_ELEMENT_TYPE_ASCIIZ, textBytes("xyz"), "xyz", textBytes(std::string("xyz\0", 4))},
      {QV_VECTOR_ELEMENT_TYPE_ASCIIZ, {}, "", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vectorText(c.type, c.bytes), c.text);
    // An empty readBack stands for the original bytes, which also suits the empty uint16 row. The
    // empty text vector has to name its single zero byte, as it does not read back empty.
    EXPECT_EQ(parseVectorText(c.text, c.type), c.readBack.empty() ? c.bytes : c.readBack);
  }
}

TEST(VectorSettingText, BytesBeyondTheLastWholeElementAreNotWritten) {
  // Seven bytes hold one whole uint32, 1, 0, 0, 0; the three nines are dropped and leave no trace
  // in the text.
  const std::vector<uint8_t> sevenBytes = {1, 0, 0, 0, 9, 9, 9};
  EXPECT_EQ(vectorText(QV_VECTOR_ELEMENT_TYPE_UINT32, sevenBytes), "1");
}

// Integers keep only the low bits that fit, so 300 becomes 300 - 256 = 44 and -1 the largest
// value. Empty tokens are skipped, a token's tail after its number is ignored, and a complex token
// without "|" gives both parts the same value.
TEST(VectorSettingText, TokensAreConvertedAsTheElementTypeReadsThem) {
  const struct {
    QVVectorElementType_enum type;
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {QV_VECTOR_ELEMENT_TYPE_UINT8, "300", {44}},
      {QV_VECTOR_ELEMENT_TYPE_UINT8, "1,,2,", {1, 2}},
      {QV_VECTOR_ELEMENT_TYPE_UINT8, ",12abc", {12}},
      {QV_VECTOR_ELEMENT_TYPE_UINT8, " +7", {7}},
      // The README's examples.
      {QV_VECTOR_ELEMENT_TYPE_UINT16, "1,2abc", packed<uint16_t>({1, 2})},
      {QV_VECTOR_ELEMENT_TYPE_UINT16, "1,-1", packed<uint16_t>({1, 65535})},
      {QV_VECTOR_ELEMENT_TYPE_UINT16, "1,,3", packed<uint16_t>({1, 3})},
      {QV_VECTOR_ELEMENT_TYPE_UINT32, "-1", packed<uint32_t>({4294967295u})},
      {QV_VECTOR_ELEMENT_TYPE_UINT64, "-1", packed<uint64_t>({18446744073709551615ull})},
      {QV_VECTOR_ELEMENT_TYPE_DOUBLE, "2.5x,1e3", packed<double>({2.5, 1000.0})},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, "2.5", packed<std::complex<double>>({{2.5, 2.5}})},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, "INF|nan", packed<std::complex<double>>({{HUGE_VAL, NAN}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint8_t> bytes = parseVectorText(c.text, c.type);
    // A NaN has many bit patterns, so this row is checked by its parts and its bytes column is not
    // used.
    if (c.type == QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE && std::string(c.text) == "INF|nan") {
      std::complex<double> value;
      // Must come before the copy, which would read past the end of a shorter result.
      ASSERT_EQ(bytes.size(), sizeof value);
      std::memcpy(&value, bytes.data(), sizeof value);
      EXPECT_TRUE(std::isinf(value.real()));
      EXPECT_TRUE(std::isnan(value.imag()));
    } else {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

// For uint16 the refused value is 2^32, not 65536: smaller excess is cut to the element instead.
// Each half of a complex pair must be a whole number text, so "1x|2" fails although "2.5x" is
// accepted as a double.
TEST(VectorSettingText, TokensThatCannotBeConvertedStopWithTheConversionsTexts) {
  const struct {
    QVVectorElementType_enum type;
    const char* text;
    const char* message;  // null: the lexical conversion's error
  } cases[] = {
      {QV_VECTOR_ELEMENT_TYPE_UINT8, "abc", "invalid stoul argument"},
      {QV_VECTOR_ELEMENT_TYPE_UINT16, "4294967296", "stoul argument out of range"},
      {QV_VECTOR_ELEMENT_TYPE_UINT64, "-", "invalid stoull argument"},
      {QV_VECTOR_ELEMENT_TYPE_UINT64, "18446744073709551616", "stoull argument out of range"},
      {QV_VECTOR_ELEMENT_TYPE_FLOAT, "x1", "invalid stof argument"},
      {QV_VECTOR_ELEMENT_TYPE_FLOAT, "1e39", "stof argument out of range"},
      {QV_VECTOR_ELEMENT_TYPE_DOUBLE, "--1", "invalid stod argument"},
      {QV_VECTOR_ELEMENT_TYPE_DOUBLE, "1e400", "stod argument out of range"},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, "1|", nullptr},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, "|1", nullptr},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, "1x|2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.message == nullptr) {
      // bad_lexical_cast derives from std::bad_cast, not std::logic_error, so these rows need a
      // handler of their own.
      try {
        parseVectorText(c.text, c.type);
        ADD_FAILURE() << "no error";
      } catch (const boost::bad_lexical_cast& e) {
        EXPECT_STREQ(e.what(), "bad lexical cast: source type value could not be interpreted as target");
      }
      continue;
    }
    try {
      parseVectorText(c.text, c.type);
      ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
      // Both std::invalid_argument and std::out_of_range derive from logic_error, so one handler
      // serves both and the text tells them apart.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(VectorSettingText, VectorTypeIsACodeOrAName) {
  const struct {
    const char* text;
    int64_t code;
  } cases[] = {{"6", 6}, {" 8 ", 8}, {"asciiz", 6}, {"uint16", 1}, {"complex_double", 8}, {"12", 12}, {"-1", -1}};
  // Numbers are returned as read, even -1, so a result does not prove that an element type with
  // that code exists. Names must match exactly, while blanks are allowed around a number.
  for (const auto& c : cases) EXPECT_EQ(parseVectorType(c.text), c.code) << c.text;
  for (const char* text : {"Double", "", "uint8 ", "6x", "text"})
    EXPECT_EQ(parseVectorType(text), std::nullopt) << text;
  // The text vector's own spellings, whose text a reader keeps as written.
  for (const char* text : {"6", " 6 ", "+6", "06", "asciiz"}) EXPECT_TRUE(namesTextVector(text)) << text;
  // The same strictness holds here: "asciiz " with a blank does not name the text vector, though "
  // 6 " does.
  for (const char* text : {"5", "ASCIIZ", "asciiz ", "", "uint8"}) EXPECT_FALSE(namesTextVector(text)) << text;
}

}  // namespace
}  // namespace vexal
