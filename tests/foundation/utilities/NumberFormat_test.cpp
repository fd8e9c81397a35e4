/*
 * Two number formatters are checked here: one picks an SI prefix and the factor that scales a
 * value to it, the other turns a value into a padded text column plus a prefix. Most checks are
 * table rows of inputs and expected results, passed through the function in one loop that adds the
 * input to the failure message, so a broken row can be found. A final sweep over magnitudes and
 * signs pins the width of the exponent forms.
 */
#include "foundation/utilities/NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexal {
namespace {

// The value is multiplied by `factor`, so it is the inverse of what the prefix stands for: 1500 V
// with "k" and 1e-3 shows as 1.5 kV.
struct PrefixCase {
  double value;
  std::string unit;
  std::string prefix;
  double factor;
};

TEST(SiPrefixScaleTest, Ladder) {
  // A unit with a power, spelled "^2" or as an HTML superscript entity, gets a written exponent
  // such as "e3", because a letter in front of it would read as raised to the power too. Steps
  // include their lower end at 1 but not at 0.001, which still goes to micro while 0.0011 is
  // milli. Zero, infinity, NaN and the smallest denormal stay unscaled with an empty prefix.
  const PrefixCase cases[] = {
      {1500, "V", "k", 1e-3},
      {1500, "V^2", "e3", 1e-3},
      {1500, "V&#178;", "e3", 1e-3},
      {1500, "m&#179;", "e3", 1e-3},
      {-0.25, "V", "m", 1e3},
      {0.001, "V", "&#956;", 1e6},
      {0.0011, "V", "m", 1e3},
      {999, "V", "", 1},
      {1, "V", "", 1},
      {0.999, "V", "m", 1e3},
      {0.999, "V^2", "e-3", 1e3},
      {5e16, "", "P", 1e-15},
      {5e19, "", "E", 1e-18},
      {5e23, "", "Z", 1e-21},
      {5e30, "", "Y", 1e-24},
      {5e-21, "", "z", 1e21},
      {5e-22, "", "y", 1e24},
      {2e-7, "s", "n", 1e9},
      {3e-10, "", "p", 1e12},
      {3e-13, "", "f", 1e15},
      {3e-16, "", "a", 1e18},
      {4e7, "Hz", "M", 1e-6},
      {4e10, "Hz", "G", 1e-9},
      {4e13, "", "T", 1e-12},
      {0, "V", "", 1},
      {std::numeric_limits<double>::infinity(), "V", "", 1},
      {std::numeric_limits<double>::quiet_NaN(), "V", "", 1},
      {std::numeric_limits<double>::denorm_min(), "V", "", 1},
  };
  for (const auto& c : cases) {
    const SiPrefix result = siPrefixScale(c.value, c.unit);
    EXPECT_EQ(result.prefix, c.prefix) << c.value << " " << c.unit;
    EXPECT_DOUBLE_EQ(result.factor, c.factor) << c.value << " " << c.unit;
  }
}

TEST(SiPrefixScaleTest, ThousandthScalesToOneThousandMicro) {
  const SiPrefix result = siPrefixScale(0.001, "V");
  // 0.001 * 1e6 gives 1000, so a scaled value can reach 1000 itself.
  EXPECT_DOUBLE_EQ(0.001 * result.factor, 1000.0);
}

struct ColumnCase {
  double value;
  bool si;
  std::string unit;
  unsigned precision;
  std::string text;
  std::string prefix;
};

// Expected texts are the C library's output for the listed format with the exponent edits applied.
TEST(FormatValueColumnTest, AgreesWithPrintf) {
  const double inf = std::numeric_limits<double>::infinity();
  // Positive numbers keep a blank where the minus sign would stand. The exponent forms ignore the
  // requested precision and give up mantissa digits as the exponent grows: 2.5e-9 keeps eight
  // decimals, 2.5e-50 seven and 2.5e-120 six.
  const ColumnCase cases[] = {
      {2.5e-9, false, "V", 6, " 2.50000000e-9", ""},  // "% 14.8e", leading exponent zero removed
      {-2.5e-9, false, "V", 6, "-2.50000000e-9", ""},
      {2.5e20, false, "V", 6, " 2.50000000e20", ""},  // "% 14.8e", "+" removed
      {-2.5e20, false, "V", 6, "-2.50000000e20", ""},
      {2.5e200, false, "V", 6, " 2.5000000e200", ""},  // "% 14.7e", "+" removed
      {inf, false, "V", 6, "           inf", ""},
      {2.5e-50, false, "V", 6, " 2.5000000e-50", ""},   // "% 14.7e"
      {2.5e-120, false, "V", 6, " 2.500000e-120", ""},  // "% 14.6e"
      {1e-8, false, "V", 6, "      0.000000", ""},      // "% 14.*f" from 1e-8 on
      {-1234.5, false, "V", 6, "  -1234.500000", ""},
      {0.0, false, "V", 6, "      0.000000", ""},
      {12345.678, false, "V", 9, " 12345.678000000", ""},  // longer than 14 characters
      {1.5, false, "Hz", 3, " 1.500000000000", ""},        // hertz always has 12 digits
      {99999999999.0, false, "V", 6, " 99999999999.000000", ""},
      {std::numeric_limits<double>::quiet_NaN(), false, "V", 6, "           NaN", ""},
      {std::numeric_limits<double>::quiet_NaN(), true, "V", 6, "           NaN", ""},
      {1500.0, true, "V", 3, "         1.500", "k"},
      {0.002, true, "V^2", 2, "          2.00", "e-3"},
      {1e50, true, "V", 6, " 10000000000000000476472934", "Y"},  // cut at 27 characters
  };
  for (const auto& c : cases) {
    const ValueColumn column = formatValueColumn(c.value, c.si, c.unit, c.precision);
    EXPECT_EQ(column.text, c.text) << c.value;
    EXPECT_EQ(column.prefix, c.prefix) << c.value;
  }
}

TEST(FormatValueColumnTest, ExponentFormsAreFourteenWide) {
  // The values straddle the places where the exponent gains a digit, such as 9.9e99 and 1e100,
  // since a wrong digit count there would shift the column by one.
  for (double v : {1.23456789e11, 9.9e99, 1e100, 1.5e-9, 9.99e-9, 1e-99, 5e-100, 5e-300}) {
    for (double sign : {1.0, -1.0}) {
      EXPECT_EQ(formatValueColumn(sign * v, false, "V", 6).text.size(), 14u) << sign * v;
    }
  }
}

}  // namespace
}  // namespace vexal
