#include "foundation/utilities/NumberFormat.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace vexal {
namespace {

/// One step of the SI prefix ladder.
struct LadderRow {
  int minExponent;  // the row covers decimal exponents from here up to the next row's minimum
  const char* prefix;
  const char* exponentText;
  double factor;
};

// Ordered from the largest exponent down; the last row takes everything below.
// Exponents 18 to 20 use the exa prefix so that every row spans three exponents.
constexpr std::array<LadderRow, 16> kLadder{{
    {24, "Y", "e24", 1e-24},
    {21, "Z", "e21", 1e-21},
    {18, "E", "e18", 1e-18},
    {15, "P", "e15", 1e-15},
    {12, "T", "e12", 1e-12},
    {9, "G", "e9", 1e-9},
    {6, "M", "e6", 1e-6},
    {3, "k", "e3", 1e-3},
    {0, "", "", 1.0},
    {-2, "m", "e-3", 1e3},
    {-5, "&#956;", "e-6", 1e6},
    {-8, "n", "e-9", 1e9},
    {-11, "p", "e-12", 1e12},
    {-14, "f", "e-15", 1e15},
    {-17, "a", "e-18", 1e18},
    {-20, "z", "e-21", 1e21},
}};
constexpr LadderRow kBelowLadder{-21, "y", "e-24", 1e24};
constexpr LadderRow kMilliRow{-2, "m", "e-3", 1e3};

bool hasPower(const std::string& unit) {
  return unit.find('^') != std::string::npos || unit.find("&#178;") != std::string::npos ||
         unit.find("&#179;") != std::string::npos;
}

const LadderRow& ladderRow(int exponent, double magnitude) {
  for (const LadderRow& row : kLadder) {
    if (exponent >= row.minExponent) {
      // Values from 0.001 up to 1 truncate their exponent to 0, -1 or -2.
      if (row.minExponent == 0 && magnitude < 1.0) {
        return kMilliRow;
      }
      return row;
    }
  }
  return kBelowLadder;
}

constexpr std::size_t kColumnBuffer = 28;

// printf into the 28-byte column buffer; longer output is cut at 27 characters.
template <typename... Args>
std::string printColumn(const char* format, Args... args) {
  char buffer[kColumnBuffer];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

void eraseExponentCharacter(std::string& text, std::size_t offsetAfterE) {
  const std::size_t e = text.find('e');
  if (e != std::string::npos && e + offsetAfterE < text.size()) {
    text.erase(e + offsetAfterE, 1);
  }
}

}  // namespace

SiPrefix siPrefixScale(double value, std::string unit) {
  const bool power = hasPower(unit);
  const double magnitude = std::fabs(value);
  if (std::fpclassify(magnitude) != FP_NORMAL) {
    return {};
  }
  const int exponent = static_cast<int>(std::trunc(std::log10(magnitude)));
  const LadderRow& row = ladderRow(exponent, magnitude);
  return {power ? row.exponentText : row.prefix, row.factor};
}

ValueColumn formatValueColumn(double value, bool siScaling, std::string unit, unsigned precision) {
  const int digits = static_cast<int>(unit == "Hz" ? 12u : precision);
  if (std::isnan(value)) {
    return {printColumn("%14s", "NaN"), {}};
  }
  if (siScaling) {
    SiPrefix scale = siPrefixScale(value, std::move(unit));
    return {printColumn("% 14.*f", digits, value * scale.factor), std::move(scale.prefix)};
  }
  const double a = std::fabs(value);
  std::string text;
  if (a == 0.0 || (a >= 1e-8 && a < 1e11)) {
    text = printColumn("% 14.*f", digits, value);
  } else if (a >= 1e11 && a < 1e100) {
    text = printColumn("% 14.8e", value);
    eraseExponentCharacter(text, 1);  // the "+"
  } else if (a >= 1e100) {
    text = printColumn("% 14.7e", value);
    eraseExponentCharacter(text, 1);
  } else if (a >= 1e-9) {
    text = printColumn("% 14.8e", value);
    eraseExponentCharacter(text, 2);  // the leading zero of "e-09"
  } else if (a >= 1e-99) {
    text = printColumn("% 14.7e", value);
  } else {
    text = printColumn("% 14.6e", value);
  }
  return {std::move(text), {}};
}

}  // namespace vexal
