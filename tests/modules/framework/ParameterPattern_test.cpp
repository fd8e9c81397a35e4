// Parameter keys of caller paths and wildcard patterns over keys.
#include <gtest/gtest.h>

#include "modules/framework/ParameterPattern.h"

namespace vexal::detail {
namespace {

// The module name is taken out by exact case and before lowering: "Sweep/start" keeps its first
// level and becomes "/sweep/start", while "x/sweep/y" becomes "/x/y". A path that is the name
// alone keeps it, so the key is not empty.
TEST(ParameterKeyTest, TheModuleNameGoesWhereverItStandsAndTheKeyIsLowerCase) {
  const std::pair<const char*, const char*> cases[] = {{"sweep/START", "/start"},
                                                       {"/sweep/start", "/start"},
                                                       {"start", "/start"},
                                                       {"/start", "/start"},
                                                       {"Sweep/start", "/sweep/start"},
                                                       {"averaging/sample", "/averaging/sample"},
                                                       {"sweep", "/sweep"},
                                                       {"x/sweep/y", "/x/y"}};
  for (const auto& [path, key] : cases) EXPECT_EQ(parameterKeyOf(path, "sweep"), key) << path;
}

TEST(ParameterPatternTest, AStarIsOneLevelAndTheRecursiveFormReachesBelow) {
  struct Case {
    const char* pattern;
    bool recursive;
    const char* key;
    bool matches;
  } cases[] = {{"/averaging/*", false, "/averaging/sample", true},
               {"/averaging/*", false, "/averaging/a/b", false},
               {"/averaging/*", true, "/averaging/a/b", true},
               {"/*", true, "/start", true},
               {"/*", false, "/save/save", false},
               {"/a*", false, "/ab", true},
               {"/AVERAGING/*", false, "/averaging/tc", true},
               {"/sa*/s", true, "/save/save", true},
               {"/a.c*", false, "/abcd", false},
               {"/a.c*", false, "/a.cd", true},
               {"/(x*", false, "/(xy", true}};
  // The pattern and key are printed on a mismatch, since the rows share one line.
  for (const Case& c : cases)
    EXPECT_EQ(ParameterPattern(c.pattern, c.recursive).matches(c.key), c.matches) << c.pattern << " " << c.key;
}

}  // namespace
}  // namespace vexal::detail
