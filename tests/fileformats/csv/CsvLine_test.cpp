// Number formats, locales and the quoting of texts in CSV fields.
#include "fileformats/csv/CsvLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexal {
namespace {

// A locale with "," as decimal point and "." grouping thousands, as many European locales have; the test
// machine may have no such locale installed.
class CommaDecimal : public std::numpunct<char> {
 protected:
  // With a comma as decimal point and a point between groups, both signs differ from the classic
  // locale, so a number that bypassed the facet shows up in the text.
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds one byte of value 3, not the digit '3'. The last group size repeats, so
  // 1234567 becomes 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

// Puts one field of each kind on a single line, so that the locale tests can compare whole
// records, including the closing line end.
std::string line(const CsvFormat& format) {
  CsvLine l(format);
  l.start();
  // The small number has nine significant digits and asks for 14. With six it would read
  // 0.000123457, and a lost precision argument would be noticed.
  l.first(1234567).i(-1234567).f(1234.5).f(0.000123456789, 14).complex(1234.5, -2).f(std::nan("")).text("t");
  l.end();
  return l.str();
}

TEST(CsvFormat, PlainLocaleWritesPrintfNumbers) {
  CsvFormat format;
  EXPECT_EQ(line(format), "1234567;-1234567;1234.5;0.000123456789;(1234.5,-2);nan;t\r\n");
}

TEST(CsvFormat, NamedLocaleThatIsNotPlainGivesTheSameNumbersThroughTheStream) {
  CsvFormat plain;
  CsvFormat named;
  // The machine needs this locale installed, since setLocale throws for a name it cannot find.
  named.setLocale("C.utf8");
  EXPECT_EQ(named.localeName(), "C.utf8");
  EXPECT_EQ(line(named), line(plain));
}

TEST(CsvFormat, TheLocaleSuppliesDecimalPointAndGroupingOfIntegersToo) {
  CsvFormat format;
  // The std::locale takes ownership of the facet and deletes it with its last copy, so the bare
  // new needs no delete.
  format.imbue(std::locale(std::locale::classic(), new CommaDecimal), "comma");
  format.setSeparator(";");
  EXPECT_EQ(line(format), "1.234.567;-1.234.567;1.234,5;0,000123456789;(1.234,5,-2);nan;t\r\n");
}

TEST(CsvFormat, UnknownLocaleNamesAreRefusedWithTheirName) {
  CsvFormat format;
  try {
    format.setLocale("German_Germany.1252");
    // FAIL records the failure and returns from the test. It throws nothing, so the handler below
    // cannot swallow it.
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "bad locale name 'German_Germany.1252'");
  }
  // A refused name leaves the format with the locale it had before.
  EXPECT_EQ(format.localeName(), "C");
}

TEST(CsvFormat, TextsThatWouldBreakTheRecordAreQuoted) {
  struct Case {
    std::string separator;
    std::string text;
    std::string field;
  };
  const Case cases[] = {
      {";", "plain", "plain"},
      {";", "a;b", "\"a;b\""},
      {";", "line\nfeed", "\"line\nfeed\""},
      {";", "carriage\rreturn", "\"carriage\rreturn\""},
      {";", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {";", "a,b", "a,b"},
      {",", "a,b", "\"a,b\""},
      {"||", "a|b", "a|b"},
      {"||", "a||b", "\"a||b\""},
      {"", "a;b", "a;b"},
      {";", "", ""},
  };
  // The separator counts only as a whole: with "||" the text a|b stays bare and a||b is quoted.
  // The empty separator needs its own treatment, because a plain search finds an empty string in
  // every text.
  for (const Case& c : cases) {
    CsvFormat format;
    format.setSeparator(c.separator);
    std::string field;
    format.appendText(field, c.text);
    EXPECT_EQ(field, c.field) << c.text << " with " << c.separator;
  }
}

TEST(CsvFormat, ASeparatorIsRefusedWhenItCouldBePartOfAFieldOrEndTheLine) {
  const std::locale classic = std::locale::classic();
  // A locale combined with a facet object has no name, and the standard library reports it as "*".
  // That is the name the fault message for "," expects.
  const std::locale comma(std::locale::classic(), new CommaDecimal);
  const struct {
    std::string separator;
    const std::locale& numbers;
    std::string fault;  // empty: taken
  } cases[] = {
      {";", classic, ""},
      {",", classic, ""},
      {"\t", classic, ""},
      {" | ", classic, ""},
      {"", classic, "an empty separator runs the fields together"},
      {".", classic, "'.' can be part of a number"},
      {"5", classic, "'5' can be part of a number"},
      {"e", classic, "'e' can be part of a number"},
      {"E", classic, "'E' can be part of a number"},
      {"-", classic, "'-' can be part of a number"},
      {"+", classic, "'+' can be part of a number"},
      {";0", classic, "'0' can be part of a number"},
      // "nan" and "inf" are numbers too.
      {"a", classic, "'a' can be part of a number"},
      {"f", classic, "'f' can be part of a number"},
      {"\r\n", classic, "'\\r' ends a line"},
      {";\n", classic, "'\\n' ends a line"},
      {"\"", classic, "'\"' encloses texts"},
      {",", comma, "',' is the decimal point of the locale '*'"},
      {"x.", comma, "'.' can be part of a number"},
  };
  // Each character of a separator is checked, not just the first: ";0" is refused for its '0'. The
  // same "," passes for the classic locale and fails where it is the decimal point.
  for (const auto& c : cases) EXPECT_EQ(csvSeparatorFault(c.separator, c.numbers), c.fault) << c.separator;
}

TEST(CsvFormat, AComplexFieldThatHoldsTheSeparatorIsQuoted) {
  const struct {
    std::string separator;
    std::string field;
  } cases[] = {{";", "(1.5,-2)"}, {",", "\"(1.5,-2)\""}, {")", "\"(1.5,-2)\""}, {"", "(1.5,-2)"}};
  for (const auto& c : cases) {
    CsvFormat format;
    format.setSeparator(c.separator);
    // The field starts with "x" to show that appendComplex adds to the text, and that the quotes
    // enclose the new part only.
    std::string field = "x";
    format.appendComplex(field, 1.5, -2);
    EXPECT_EQ(field, "x" + c.field) << c.separator;
  }
}

}  // namespace
}  // namespace vexal
