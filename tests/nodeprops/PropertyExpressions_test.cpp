// ${expression} texts in simple properties, evaluated with p0, p1, ... bound to the path.
#include "NodePropsFixture.h"

#include "nodeprops/PropertyExpressions.h"

namespace vexal::testing {
namespace {

class PropertyExpressionsTest : public NodePropsFixture {
 protected:
  void SetUp() override {
    NodePropsFixture::SetUp();
    // In the first tree p1 is the digits after /dev and p2 the part after demods/; its leaf holds
    // one text for each form under test, well formed or broken. The other two rules supply an
    // optional group and a leaf whose pattern is longer than the path asked for.
    props_ = load(document(R"X(
<branchRule match="/dev([0-9]+)"><branchRule match="/dev([0-9]+)/demods"><branchRule match="/dev([0-9]+)/demods/([0-9a-z]+)">
 <leafRule match="/dev([0-9]+)/demods/([0-9a-z]+)/rate"><label>Node ${p0}</label><index>${p2}</index><pair>${p1}-${p2}</pair>
  <bad>${1+}</bad><open>${p1</open><empty>${}</empty><sum>${p1+p2}</sum></leafRule>
</branchRule></branchRule></branchRule>
<branchRule match="(a)?b"><label>${p1}</label></branchRule>
<branchRule match="x"><leafRule match="x/y/z"><label>${p0}</label></leafRule></branchRule>
)X"),
                  [](const std::string& key) { return key != "desc" && key != "unit"; });
  }
  std::unique_ptr<NodeProps> props_;
};

TEST_F(PropertyExpressionsTest, ParametersAreThePathAndItsGroups) {
  EXPECT_EQ(props_->getProperty("/dev1234/demods/3/rate", "label"), "Node /dev1234/demods/3/rate");
  EXPECT_EQ(props_->getProperty("/dev1234/demods/3/rate", "pair"), "1234-3");
  // Both groups read as integers, so + adds them: 1234 + 3 = 1237, not the joined text 12343.
  EXPECT_EQ(props_->getProperty("/dev1234/demods/3/rate", "sum"), "1237");
}

TEST_F(PropertyExpressionsTest, GroupTextsReadAsIntegerLiteralsOrStrings) {
  // The index text is ${p2} alone. 0012 reads as 1 * 8 + 2 = 10, 12a is no integer as a whole and
  // stays text, and 99999999999 is held at 2^31 - 1.
  const std::pair<const char*, const char*> cases[] = {
      {"/dev1/demods/0012/rate", "10"},  // octal
      {"/dev1/demods/0x1f/rate", "31"},
      {"/dev1/demods/12a/rate", "12a"},
      {"/dev1/demods/99999999999/rate", "2147483647"},
      {"/dev1/demods/7/rate", "7"},
  };
  for (const auto& [path, index] : cases) {
    EXPECT_EQ(props_->getProperty(path, "index"), index) << path;
  }
}

TEST_F(PropertyExpressionsTest, GroupOutsideTheMatchAndPathOutsideThePatternGiveZero) {
  // Here (a)?b matches without its optional group, so p1 has no text to give.
  EXPECT_EQ(props_->getProperty("b", "label"), "0");
  EXPECT_EQ(props_->getProperty("ab", "label"), "a");
  // x/y lies below the branch x but is shorter than x/y/z, so even p0 gives 0.
  EXPECT_EQ(props_->getProperty("x/y", "label"), "0");
}

TEST_F(PropertyExpressionsTest, ErrorsAndIncompletePropertyExpressions) {
  EXPECT_EQ(props_->getProperty("/dev1/demods/1/rate", "bad"), "[ERROR]");
  EXPECT_EQ(countLogLines("[error] Error evaluating '1+': "), 1);
  // Without a closing brace, or with nothing between the braces, the text stays as written and no
  // error marker replaces it.
  EXPECT_EQ(props_->getProperty("/dev1/demods/1/rate", "open"), "${p1");
  EXPECT_EQ(props_->getProperty("/dev1/demods/1/rate", "empty"), "${}");
}

TEST_F(PropertyExpressionsTest, ValuesThatAreNewPropertyExpressionsExpandAgain) {
  // p0 is itself the text ${p0}, so a pass turns x${p0}y into x${p0}y again.
  const NodePathMatch match{std::string("${p0}")};
  EXPECT_EQ(expandPropertyExpressions({{"a", "x${p0}y"}, {"b", "plain"}}, match),
            (NodePropertyMap{{"a", "x${p0}y"}, {"b", "plain"}}))
      << "a value that keeps producing expressions stops after a bounded number of passes";
  const NodePathMatch other{std::string("/dev1"), std::string("1")};
  EXPECT_EQ(expandPropertyExpressions({{"a", "${p0}:${p1}"}}, other), (NodePropertyMap{{"a", "/dev1:1"}}));
}

}  // namespace
}  // namespace vexal::testing
