// Node path text operations and wildcard patterns.
#include "foundation/utilities/PathPattern.h"
#include "foundation/utilities/PathUtil.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include "foundation/Exceptions.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitNodeListTest, TrimsAndDropsEmptyPieces) {
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(splitNodeList(",\n /dev1/a ,, /dev2/b\n"), (Strings{"/dev1/a", "/dev2/b"}));
  EXPECT_EQ(splitNodeList(",\n,,\n"), Strings{});
  EXPECT_EQ(splitNodeList(" \t \r "), Strings{});
  EXPECT_EQ(splitNodeList(""), Strings{});
  EXPECT_EQ(splitNodeList("/dev1/a"), Strings{"/dev1/a"});
  EXPECT_EQ(splitNodeList("/a b,c"), (Strings{"/a b", "c"})) << "inner blanks are kept";
}

struct PatternCase {
  const char* pattern;
  const char* path;
  bool matches;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter
// of a failing case; without it the struct would be shown as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.pattern << " ~ " << c.path; }

class PathPatternMatch : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PathPatternMatch, MatchesThePathAndWhatLiesBelowIt) {
  const PatternCase& c = GetParam();
  EXPECT_EQ(PathPattern(c.pattern).matches(c.path), c.matches) << c.pattern << " vs " << c.path;
}

// A pattern must be followed by the end of the path or by a slash, so ".../sample" covers
// ".../sample/x" but not ".../samples". Case is ignored, and a dot stands for any character, as
// "/dev1/a.c" against "/dev1/abc" shows. A star needs at least one character when nothing follows
// it in its level, hence the refusal of "/dev1/de" and of the empty level in "/dev1//sample".
INSTANTIATE_TEST_SUITE_P(Cases, PathPatternMatch,
                         ::testing::Values(PatternCase{"*", "/dev1", false}, PatternCase{"*", "dev1/x", true},
                                           PatternCase{"/dev1/de*", "/dev1/demods", true},
                                           PatternCase{"/dev1/de*", "/dev1/de", false},
                                           PatternCase{"/dev1/demods/0/sample", "/dev1/demods/0/sample", true},
                                           PatternCase{"/dev1/demods/0/sample", "/dev1/demods/0/sample/x", true},
                                           PatternCase{"/dev1/demods/0/sample", "/dev1/demods/0/samples", false},
                                           PatternCase{"/dev1/a.c", "/dev1/abc", true},
                                           PatternCase{"/dev1/demods/*", "/dev1/demods/0", true},
                                           PatternCase{"/dev1/demods/*", "/DEV1/demods/0/sample", true},
                                           PatternCase{"/dev1/demods/*", "/dev1/demods", false},
                                           PatternCase{"/dev1/*/sample", "/dev1/demods/sample", true},
                                           PatternCase{"/dev1/*/sample", "/dev1//sample", false}));

TEST(PathPatternExpressionTest, ConvertsWildcardsAsDocumented) {
  // A star that ends its level becomes "[^/]+", while one with text after it in the same level
  // becomes "[^/]*", which may match nothing. The optional "(/.*)?" group is what takes in
  // everything below the match.
  EXPECT_EQ(detail::pathPatternExpression("*"), "^([^/]+)(/.*)?");
  EXPECT_EQ(detail::pathPatternExpression("/dev1/demods/*"), "^(/dev1/demods/[^/]+)(/.*)?");
  EXPECT_EQ(detail::pathPatternExpression("/dev1/*/x*y"), "^(/dev1/[^/]+/x[^/]*y)(/.*)?");
  EXPECT_EQ(detail::pathPatternExpression(""), "^()(/.*)?");
}

TEST(WildcardRegexTest, LevelWildcardsAndPrefixFlag) {
  // The flag changes only the end of the expression: a final star widens from one level to ".*",
  // and a pattern without a final star gets ".*" appended. A star in the middle stays within its
  // level in both modes. The appended part needs no slash, so unlike PathPattern this form also
  // accepts longer names such as "samples".
  EXPECT_EQ(detail::wildcardExpression("/dev1/*", false), "/dev1/[^\\/]+");
  EXPECT_EQ(detail::wildcardExpression("/dev1/*", true), "/dev1/.*");
  EXPECT_EQ(detail::wildcardExpression("/dev1/demods/*/sample", true), "/dev1/demods/[^\\/]+/sample.*");
  EXPECT_FALSE(matchesRegex("/dev1/demods/0", wildcardRegex("/dev1/*", false)));
  EXPECT_TRUE(matchesRegex("/dev1/demods", wildcardRegex("/dev1/*", false)));
  EXPECT_TRUE(matchesRegex("/DEV1/demods/0", wildcardRegex("/dev1/*", true)));
  EXPECT_TRUE(matchesRegex("/dev1/demods/3/sample", wildcardRegex("/dev1/demods/*/sample", true)));
  EXPECT_FALSE(matchesRegex("/dev2/demods/3/sample", wildcardRegex("/dev1/demods/*/sample", true)));
}

TEST(DeviceIdTest, IdsAndLists) {
  // A single id is "dev" in either case followed by digits and nothing else; surrounding blanks
  // are refused here but trimmed when areDeviceIds checks its elements.
  EXPECT_TRUE(isDeviceId("dev8"));
  EXPECT_TRUE(isDeviceId("DEV1234"));
  EXPECT_FALSE(isDeviceId(" dev1"));
  EXPECT_FALSE(isDeviceId("dev"));
  EXPECT_FALSE(isDeviceId("dev1a"));
  EXPECT_FALSE(isDeviceId(""));
  EXPECT_TRUE(areDeviceIds({" dev1", "dev2\t"}));
  EXPECT_TRUE(areDeviceIds({}));
  EXPECT_FALSE(areDeviceIds({"dev1", "devx"}));
  // An empty text is a valid list of no devices, but an empty piece between or after commas is
  // not, and a blank alone does not separate ids.
  EXPECT_TRUE(isDeviceIdList(""));
  EXPECT_TRUE(isDeviceIdList("dev1, DEV2"));
  EXPECT_FALSE(isDeviceIdList("dev1,"));
  EXPECT_FALSE(isDeviceIdList("dev1,,dev2"));
  EXPECT_FALSE(isDeviceIdList("dev1 dev2"));
}

TEST(StripDevicePrefixTest, RemovesOnlyALeadingDeviceLevel) {
  // The level is removed together with both of its slashes, so the result is relative. Without a
  // leading slash, digits after "dev" or a further level, the text comes back unchanged.
  EXPECT_EQ(stripDevicePrefix("/dev123/demods/0"), "demods/0");
  EXPECT_EQ(stripDevicePrefix("/DEV12/x/y"), "x/y");
  EXPECT_EQ(stripDevicePrefix("/devices/x"), "/devices/x");
  EXPECT_EQ(stripDevicePrefix("/dev12"), "/dev12");
  EXPECT_EQ(stripDevicePrefix("dev12/x"), "dev12/x");
}

TEST(BranchWildcardTest, FirstStarMustBeFollowedByALevel) {
  struct Case {
    const char* text;
    bool expected;
  };
  for (const Case& c : {Case{"*", true}, Case{"/*", true}, Case{"/a/b*c/d", true}, Case{"/a/b*", false},
                        Case{"/a*/b", true}, Case{"a*/b", false}, Case{"/a/b*c*d/e", false}, Case{"/a/b/c", false}}) {
    EXPECT_EQ(hasBranchWildcard(c.text), c.expected) << c.text;
  }
  EXPECT_TRUE(isAllNodesWildcard("/*"));
  EXPECT_FALSE(isAllNodesWildcard("/**"));
  EXPECT_TRUE(hasWildcard("/a/*"));
}

TEST(NormalFormTest, NormalizeAndFirstLevel) {
  // Blanks are trimmed, a leading slash is added and runs of slashes shrink to one, which may
  // remain at the end. A text of slashes or blanks alone gives an empty result rather than "/".
  EXPECT_EQ(normalizePathUpper("dev1/demods//"), "/DEV1/DEMODS/");
  EXPECT_EQ(normalizePathUpper("///"), "");
  EXPECT_EQ(normalizePathUpper("   "), "");
  EXPECT_EQ(normalizePathUpper("  /dev1 "), "/DEV1");
  EXPECT_EQ(firstPathLevel("/dev8/sigouts"), "dev8");
  // The first character is dropped without a look at it, so the result is a whole level only for
  // paths that begin with a slash.
  EXPECT_EQ(firstPathLevel("dev8/sigouts"), "ev8");
  EXPECT_EQ(firstPathLevel(""), "");
  EXPECT_EQ(firstPathLevel("/dev8"), "dev8");
}

TEST(PathTextTest, ValidCharactersAndLevels) {
  EXPECT_TRUE(isValidPathText(" /dev1/demods/*/rate "));
  EXPECT_FALSE(isValidPathText("/dev1/demods-0"));
  EXPECT_TRUE(isValidPathText("  "));
  EXPECT_TRUE(containsDemodsLevel("/dev1/DEMODS/0"));
  // The level must be closed by a slash, so a path that ends in "demods" does not count.
  EXPECT_FALSE(containsDemodsLevel("/dev1/demods"));
  EXPECT_TRUE(hasComma("a,b"));
  EXPECT_FALSE(hasComma("a b"));
}

TEST(DevicePathLevelTest, DeviceFromPath) {
  // The first level that starts with "dev" and a digit is returned in lower case. Further
  // characters may follow the digit, so "dEv8x" is taken before "dev9", while "dev" and "devices"
  // are passed over.
  const std::pair<const char*, const char*> cases[] = {
      {"/DEV1234/demods/0/sample", "dev1234"},
      {"/dev/x", ""},
      {"/about/version", ""},
      {"//zi/dEv8x/dev9", "dev8x"},
      {"devices/dev12", "dev12"},
      {"", ""},
  };
  for (const auto& [path, device] : cases) {
    EXPECT_EQ(extractDeviceFromPath(path), device) << path;
  }
}

TEST(DevicePathLevelTest, IndexFromPathLevel) {
  // Levels count from zero and empty ones are skipped, so in "//dev1234//demods//7/sample" the 7
  // is at level 2.
  EXPECT_EQ(extractIndexFromPathLevel("/dev1234/demods/0/sample", 2), 0u);
  EXPECT_EQ(extractIndexFromPathLevel("//dev1234//demods//7/sample", 2), 7u);
  EXPECT_EQ(extractIndexFromPathLevel("/a/18446744073709551615", 1), 18446744073709551615u);

  struct Failure {
    std::uint64_t level;
    const char* message;
  };
  // The path has levels 0 to 3. Level 1 exists but is "demods", not a number, while level 4 is
  // past the end, so the two messages tell a bad index from a missing one.
  const Failure failures[] = {
      {1, "Invalid index string at level 1 in path /dev1234/demods/0/sample"},
      {4, "Index not found at level 4 in path /dev1234/demods/0/sample"},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { extractIndexFromPathLevel("/dev1234/demods/0/sample", f.level); }),
              f.message);
  }
  EXPECT_THROW(extractIndexFromPathLevel("/a/-1", 1), QVAPIException);
  // This number is one above the 64-bit maximum. It consists of digits only, and the failed
  // conversion surfaces as Boost's exception, so a caller that catches only QVAPIException does
  // not see it.
  EXPECT_THROW(extractIndexFromPathLevel("/a/18446744073709551616", 1), boost::bad_lexical_cast);
}

}  // namespace
}  // namespace vexal
