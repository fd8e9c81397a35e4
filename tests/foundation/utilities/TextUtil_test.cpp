/*
 * Pins the exact results of the text helpers: placeholder expansion, file name cleaning, UTF-8
 * truncation, case rules, help text wrapping and time formatting. Tables of inputs and expected
 * texts are walked by loops that stream the row into the failure message, so one bad row can be
 * told from the rest. Edits made in place run on a copy of the input, which keeps the table rows
 * intact. One test swaps the global locale and has to put it back before it ends, because later
 * tests in the process share it.
 */
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/TimeFormat.h"

#include <gtest/gtest.h>

#include <locale>

#include "TextCase.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace vexal {
namespace {

using testing::TextCase;

TEST(PlaceholderMapTest, ExpandsOnlyStoredKeys) {
  const PlaceholderMap map("device", "dev8");
  // A span counts as a key only when the text between two dollar signs is stored, so an unknown
  // name, an empty span and a lone dollar sign come back unchanged. The doubled row shows that two
  // spans may touch: the closing sign of the first isn't taken as the opening sign of the second.
  const TextCase cases[] = {
      {"/$device$/demods/0", "/dev8/demods/0"},
      {"/$other$/x", "/$other$/x"},
      {"$$", "$$"},
      {"$", "$"},
      {"$device$$device$", "dev8dev8"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map.expand(c.input), c.expected) << c.input;
  }
}

TEST(PlaceholderMapTest, UnknownSpanIsSkippedWholly) {
  // The first span is "$ $", not a key; the search goes on after it, so "$x$" is never seen.
  const PlaceholderMap map("x", "X");
  EXPECT_EQ(map.expand("$ $x$"), "$ $x$");
  // The same map does expand its key here, which shows that the row above fails to expand because
  // of the earlier dollar sign and not because of the stored value.
  EXPECT_EQ(map.expand("a$x$b"), "aXb");
}

TEST(PlaceholderMapTest, SettingANameAgainReplacesItsValue) {
  PlaceholderMap map("device", "dev1");
  map.set("device", "dev2");
  map.set("core", "0");
  EXPECT_EQ(map.expand("/$device$/awgs/$core$"), "/dev2/awgs/0");
}

TEST(SanitizeFileNameTest, RemovesSeparatorsAndParentReferences) {
  // Separators go, and two dots go only together with a separator after them: "../", "..\" and "/"
  // leave "ab.txt" in the first row, while "..txt" stays whole. The explicit length 8 in the last
  // row is needed, since a string built from the bare literal would end at the zero byte.
  const TextCase cases[] = {
      {"../..\\a/b.txt", "ab.txt"},
      {"..txt", "..txt"},
      {"plain.csv", "plain.csv"},
      {"a\\b", "ab"},
      {std::string("ab\0c.csv", 8), "ab_c.csv"},  // not cut short at the zero byte
  };
  testing::expectEdits(cases, [](std::string& text) { sanitizeFileName(text); });
}

TEST(SanitizeFileNameTest, NeverYieldsAnEmptyOrDotName) {
  // What is left after the removals decides the result. An empty rest becomes one underscore, and
  // a rest of one or two dots has each dot replaced, so "../" gives "_" but ".." gives "__".
  const TextCase cases[] = {
      {"....//", "__"},  // one pass of removals leaves ".."
      {"..", "__"},     {".", "_"}, {"", "_"}, {"/", "_"}, {"../", "_"}, {".\\", "_"}, {"..\\..\\", "_"},
  };
  testing::expectEdits(cases, [](std::string& text) { sanitizeFileName(text); });
}

TEST(TruncateUtf8Test, NeverSplitsACharacter) {
  // Five bytes: a, the two-byte character C3 A9, b and c. The literal is split because b and c are
  // hex digits and would otherwise be read as part of the \xA9 escape. A limit of 2 would keep the
  // lead byte C3 alone, so the cut moves back to 1.
  const std::string text = "a\xC3\xA9"
                           "bc";
  struct Case {
    std::size_t n;
    std::string expected;
  };
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},
      {3, "a\xC3\xA9"},
      {4, "a\xC3\xA9"
          "b"},
      {5, text},
      {10, text},
  };
  for (const auto& c : cases) {
    std::string s = text;
    truncateUtf8(s, c.n);
    EXPECT_EQ(s, c.expected) << c.n;
  }
}

TEST(TruncateUtf8Test, FourByteCharacterAndStrayContinuationBytes) {
  const std::string smiley = "\xF0\x9F\x98\x80";
  // The character takes bytes 1 to 4 of the text. Limit 1 ends just before it, and limits 2 and 3
  // fall inside it, so all three must leave the x alone.
  for (std::size_t n = 1; n < 4; ++n) {
    std::string s = "x" + smiley;
    truncateUtf8(s, n);
    EXPECT_EQ(s, "x") << n;
  }
  // Continuation bytes without a lead byte are cut where asked.
  std::string stray = "\x80\x80\x80";
  truncateUtf8(stray, 2);
  EXPECT_EQ(stray, "\x80\x80");
}

TEST(TextUtilTest, AsciiAndNullSafeStrings) {
  EXPECT_TRUE(isAscii(""));
  // 0x7F is the last ASCII code and 0x80 the first byte beyond it, so this check and the next one
  // pin the boundary from both sides.
  EXPECT_TRUE(isAscii("abc\x7F"));
  EXPECT_FALSE(isAscii(std::string("a\x80")));
  EXPECT_EQ(toStringOrEmpty(nullptr), "");
  EXPECT_EQ(toStringOrEmpty("text"), "text");
}

/// A case rule of a single-byte locale in which capital I lowers to a dotless i (0xFD) and the Latin-1
/// capital E acute (0xC9) to its small letter (0xE9).
class DotlessCase : public std::ctype<char> {
 protected:
  char do_tolower(char c) const override {
    if (c == 'I') return static_cast<char>(0xFD);
    // The cast matters where char is signed: the byte 0xC9 is then a negative value and would not
    // compare equal to the plain int 0xC9.
    if (c == static_cast<char>(0xC9)) return static_cast<char>(0xE9);
    return std::ctype<char>::do_tolower(c);
  }
  // The base class has its own range form, which need not go through the single-character
  // override. Overriding both keeps one rule whichever form a caller uses; returning last is what
  // the facet's contract asks for.
  const char* do_tolower(char* first, const char* last) const override {
    for (; first != last; ++first) *first = do_tolower(*first);
    return last;
  }
};

TEST(CaseRuleTest, LowerCaseFollowsTheGlobalLocaleWhereItCanMatter) {
  // The locale takes ownership of the facet and deletes it with its last user, so the new needs no
  // delete here. The call returns the locale that was in force, kept for the restore below.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DotlessCase));
  struct Case {
    const char* text;
    const char* lowered;
  };
  for (const Case& c : {Case{"/DEV1234/Inputs/0", "/dev1234/\xFDnputs/0"}, Case{"caf\xC9", "caf\xE9"},
                        Case{"/dev1234/demods/0/sample", "/dev1234/demods/0/sample"}, Case{"", ""}})
    EXPECT_EQ(lowerCase(c.text), c.lowered) << c.text;
  // The rows above use EXPECT and not ASSERT, so a failing row can't return early and leave the
  // changed locale to later tests.
  std::locale::global(previous);
}

TEST(CaseRuleTest, LowerUpperAndComparisonsFollowOneRule) {
  EXPECT_EQ(lowerCase("/DEV1234/Demods/0"), "/dev1234/demods/0");
  EXPECT_EQ(upperCase("/dev1234/demods_0"), "/DEV1234/DEMODS_0");
  EXPECT_EQ(lowerCase("caf\xc3\xa9 \xe2\x82\xac"), "caf\xc3\xa9 \xe2\x82\xac") << "bytes beyond ASCII stay as they are";
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool prefix;
  };
  // The last two columns are separate answers: "/dev1/ab" begins with "/dev1/a" without equalling
  // it, a text shorter than the prefix can't begin with it, and an empty prefix fits any text.
  for (const Case& c : {Case{"/DEV1/a", "/dev1/A", true, true}, Case{"/dev1/ab", "/dev1/a", false, true},
                        Case{"/dev1", "/dev1/a", false, false}, Case{"", "", true, true}, Case{"x", "", false, true},
                        Case{"/dev1/b", "/dev1/a", false, false}}) {
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " = " << c.b;
    EXPECT_EQ(startsWithIgnoringCase(c.a, c.b), c.prefix) << c.a << " begins with " << c.b;
  }
}

TEST(FormatHelpTextTest, WrapsAtRememberedSpaces) {
  // Continuation lines start with the indent of 2. "dddd" stays behind "cccc" although that line
  // is 11 columns wide against a width of 6, because the last word isn't moved.
  EXPECT_EQ(formatHelpText("aaaa bbbb cccc dddd", 6, 2, ""), "aaaa\n  bbbb\n  cccc dddd");
  // The last word is never moved, even past the width.
  EXPECT_EQ(formatHelpText("short", 2, 0, ""), "short");
}

TEST(FormatHelpTextTest, LabelSeparatorDependsOnQuotedWordList) {
  EXPECT_EQ(formatHelpText("text", 80, 2, "Unit"), "  Unit: text");
  // A comma-separated list of quoted words after the label is joined with " = ". Without the
  // comma, or with an empty pair of quotes, the label takes the usual colon.
  EXPECT_EQ(formatHelpText("\"a\", \"b\": both", 80, 0, "Options"), "Options = \"a\", \"b\": both");
  EXPECT_EQ(formatHelpText("\"a\" \"b\": x", 80, 0, "Options"), "Options: \"a\" \"b\": x");
  EXPECT_EQ(formatHelpText("\"\": x", 80, 0, "Options"), "Options: \"\": x");
}

TEST(FormatHelpTextTest, ContinuationLinesIndentUnderTheLabelledText) {
  // "Lbl: " is 5 columns, so the second line is indented by 5. "Lbl: one two" is exactly 12
  // columns and still fits the width of 12.
  EXPECT_EQ(formatHelpText("one two three four", 12, 0, "Lbl"), "Lbl: one two\n     three four");
}

TEST(FormatHelpTextTest, IndentWiderThanWidthEnds) {
  // The label with its colon and space is already 14 columns, far past the width of 2, so no line
  // can ever fit. Wrapping must still advance through the text, without blank lines and without
  // growing endlessly.
  const std::string wrapped = formatHelpText("a b c d e f g h", 2, 0, "a-long-label");
  EXPECT_EQ(wrapped.find("\n\n"), std::string::npos);
  EXPECT_LT(wrapped.size(), 200u);
}

TEST(TimeFormatTest, FileNameAndDisplayForms) {
  const boost::posix_time::ptime time(boost::gregorian::date(2022, 2, 28),
                                      boost::posix_time::hours(14) + boost::posix_time::minutes(15) +
                                          boost::posix_time::seconds(3) + boost::posix_time::milliseconds(500));
  // The half second in the input is dropped, not rounded up: both forms end in second 03.
  EXPECT_EQ(formatTimestamp(time, true), "20220228_141503");
  EXPECT_EQ(formatTimestamp(time, false), "2022/02/28 14:15:03");
  EXPECT_EQ(formatTime(time, "%H:%M"), "14:15");
}

TEST(TimeFormatTest, SpecialValuesPrintTheLibraryText) {
  // A time without a value ignores the requested layout, so a caller building a file name gets
  // this text in place of digits.
  EXPECT_EQ(formatTimestamp(boost::posix_time::ptime(boost::posix_time::not_a_date_time), true), "not-a-date-time");
}

}  // namespace
}  // namespace vexal
