// Python values into settings: the text of set lists from UTF-16 to UTF-8, and the conversions that
// decide a value's kind for the objects Python code hands over.
#include <gtest/gtest.h>

#include <complex>
#include <ostream>
#include <string>

#include <pybind11/eval.h>

#include "python/PyValues.h"
#include "python/support/PythonFixture.h"

namespace vexal::testing {
namespace {

using namespace vexal::python;

struct Utf16Case {
  const char* name;
  std::u16string units;
  std::string utf8;
};

void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, FollowsTheSurrogateRulesAndStopsAtNul) {
  EXPECT_EQ(utf16ToUtf8UntilNul(GetParam().units), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16ToUtf8,
                         ::testing::Values(Utf16Case{"Ascii", u"abc", "abc"},
                                           Utf16Case{"TwoAndThreeBytes", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
                                           Utf16Case{"Pair", std::u16string{0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
                                           Utf16Case{"CutAtNul", std::u16string{u'a', u'b', 0, u'c'}, "ab"},
                                           Utf16Case{"LoneLowSkipped", std::u16string{u'a', 0xDC00, u'b'}, "ab"},
                                           Utf16Case{"HighAtEndSkipped", std::u16string{u'a', 0xD800}, "a"},
                                           Utf16Case{"HighWithOtherUnitSkipsBoth", std::u16string{0xD800, u'x', u'y'},
                                                     "y"},
                                           // The cut comes first: a NUL after a high surrogate still ends the text.
                                           Utf16Case{"HighBeforeNul", std::u16string{u'a', 0xD800, 0, u'z'}, "a"},
                                           Utf16Case{"Empty", u"", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Module texts are taken whole: NUL units stay, the surrogate rules are the same.
TEST(Utf16ToUtf8Whole, KeepsNulUnits) {
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', u'b', 0, u'c'}), std::string("ab\0c", 4));
  // a high surrogate takes the unit after it along, a NUL too
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'a', 0xD800, 0, u'z'}), "az");
  EXPECT_EQ(utf16ToUtf8(std::u16string{0xD83D, 0xDE00, 0}), std::string("\xf0\x9f\x98\x80\0", 5));
}

class PyValueKinds : public PythonTest {};

TEST_F(PyValueKinds, ArraysAreNeverScalarsOrText) {
  py::module_ np = py::module_::import("numpy");
  py::object oneD = np.attr("array")(py::make_tuple(1.0));
  EXPECT_FALSE(pyToDouble(oneD));
  EXPECT_FALSE(pyToComplex(oneD));
  EXPECT_FALSE(pyToBool(oneD));
  EXPECT_EQ(pyToDouble(np.attr("array")(3)), 3.0);  // zero dimensions: a scalar
  py::object strArray = np.attr("array")(py::make_tuple("ab"));
  EXPECT_FALSE(pyToString(strArray));
  EXPECT_FALSE(pyToWideString(strArray));
}

TEST_F(PyValueKinds, TruthValues) {
  EXPECT_EQ(pyToBool(py::bool_(true)), true);
  EXPECT_EQ(pyToBool(py::none()), false);
  EXPECT_EQ(pyToBool(py::int_(0)), false);
  EXPECT_EQ(pyToBool(py::float_(2.5)), true);
  EXPECT_FALSE(pyToBool(py::str("yes")));  // no numeric truth
  EXPECT_FALSE(pyToBool(py::list()));
  EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PyValueKinds, TextAndBytes) {
  EXPECT_EQ(pyToString(py::bytes(std::string("a\0b", 3))), std::string("a\0b", 3));
  EXPECT_EQ(pyToString(py::str("\u00e9")), "\xc3\xa9");
  EXPECT_EQ(pyToWideString(py::str(std::string("a\0b", 3))), (std::u16string{u'a', 0, u'b'}));
  EXPECT_FALSE(pyToWideString(py::bytes("ab")));
  py::object loneSurrogate = py::eval("'\\ud800'");
  EXPECT_FALSE(pyToWideString(loneSurrogate));
  EXPECT_FALSE(pyToString(loneSurrogate));
  EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(PyValueKinds, StringsAreNotNumbers) {
  EXPECT_FALSE(pyToDouble(py::str("1.5")));
  EXPECT_FALSE(pyToComplex(py::str("1")));
  EXPECT_EQ(pyToComplex(py::eval("2+3j")), std::complex<double>(2, 3));
  EXPECT_FALSE(pyToDouble(py::eval("2+3j")));
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace
}  // namespace vexal::testing
