/*
 * Checks placeholder filling and printf-style formatting. A TextTemplate takes its text and a list
 * of names once, and fill then takes the values in the order of those names; uses asks by the same
 * index.
 */
#include "fileformats/common/TextTemplate.h"

#include <gtest/gtest.h>

#include "fileformats/common/PrintfText.h"

namespace vexal {
namespace {

TEST(TextTemplate, FillsKnownPlaceholdersEverywhereAndKeepsOthers) {
  // The unknown name, the bare $a and the unclosed ${a must come out unchanged.
  const TextTemplate text("${a}-${b}:${a} ${unknown} $a ${a", {"a", "b"});
  EXPECT_EQ(text.fill({"1", "two"}), "1-two:1 ${unknown} $a ${a");
  EXPECT_TRUE(text.uses(0));
  EXPECT_TRUE(text.uses(1));
}

TEST(TextTemplate, ValuesAreNeverSearchedAgain) {
  // A value that reads like a placeholder (a path holding "${b}") stays as it is.
  const TextTemplate text("${path}|${b}", {"path", "b"});
  EXPECT_EQ(text.fill({"/data/${b}/x", "B"}), "/data/${b}/x|B");
}

TEST(TextTemplate, FindsAPlaceholderRightAfterAnUnknownOpening) {
  const TextTemplate text("${x${y}}", {"y"});
  // "${x" opens no known name, so it stays as text and the search resumes at the inner "${y}".
  EXPECT_EQ(text.fill({"Y"}), "${xY}");
  EXPECT_FALSE(TextTemplate("plain", {"y"}).uses(0));
  EXPECT_EQ(TextTemplate("", {"y"}).fill({"Y"}), "");
}

TEST(PrintfText, FormatsShortAndLongTexts) {
  EXPECT_EQ(printfText("%e", 1000.0), "1.000000e+03");
  EXPECT_EQ(printfText("%E", 1000.0), "1.000000E+03");
  EXPECT_EQ(printfText("%1.1E", 0.0), "0.0E+00");
  EXPECT_EQ(printfText("%02d", 5), "05");
  EXPECT_EQ(printfText("%0.12e", 1.5), "1.500000000000e+00");
  // The long argument must arrive whole, without being cut at some buffer size.
  const std::string long_(100, 'x');
  EXPECT_EQ(printfText("%s!", long_.c_str()), long_ + "!");
}

}  // namespace
}  // namespace vexal
