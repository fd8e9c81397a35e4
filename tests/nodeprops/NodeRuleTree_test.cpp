// Reading node-property documents into rule trees.
#include "NodePropsFixture.h"

#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <fstream>

namespace vexal::testing {
namespace {

using NodeRuleTreeTest = NodePropsFixture;

// Checks how a document becomes rules: first the text helpers for lists, keywords and paths, then
// whole documents read through load. This helper builds an element with a single attribute, placed
// under the <xmlattr> key where the Boost XML reader puts attributes, so readListAttribute can be
// tested without parsing. The later tests fix which errors are only logged, leaving earlier rules
// usable, and which throw, and whether the file or the embedded text is read.
boost::property_tree::ptree element(const std::string& attribute, const std::string& value) {
  boost::property_tree::ptree tree;
  tree.put("<xmlattr>." + attribute, value);
  return tree;
}

TEST(NodeRuleTextTest, ListAttributesSplitAtBars) {
  // Neighbouring bars count as one, so a||b has two entries, but a bar at either end yields an
  // empty entry. An empty value gives an empty list, not a list with one empty string.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},          {"BRALO", {"BRALO"}}, {"CIMRA|BRALO", {"CIMRA", "BRALO"}}, {"a||b", {"a", "b"}},
      {"|a", {"", "a"}}, {"a|", {"a", ""}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(readListAttribute(element("device", value), "device"), expected) << value;
  }
  EXPECT_TRUE(readListAttribute(boost::property_tree::ptree(), "device").empty());
}

TEST(NodeRuleTextTest, KeywordTextFormat) {
  // This is the form that parseKeywordText takes apart again; the colon inside the text itself is
  // left alone.
  EXPECT_EQ(formatKeywordText("ON: enabled.", {"on", "enable"}), R"("on", "enable": ON: enabled.)");
  EXPECT_EQ(formatKeywordText("MATLAB", {"mat"}), R"("mat": MATLAB)");
  EXPECT_EQ(formatKeywordText("plain", {}), "plain");
}

TEST(NodeRuleTextTest, PathPieces) {
  // One leading slash is dropped, so / leaves a single empty piece while the empty path leaves
  // none. A doubled slash inside the path keeps its empty piece, which is why such a path does not
  // match the normal rules.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"/dev1234/demods/0/rate", {"dev1234", "demods", "0", "rate"}},
      {"sweep/start", {"sweep", "start"}},
      {"/", {""}},
      {"", {}},
      {"/dev1234//aucarts", {"dev1234", "", "aucarts"}},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(splitNodePath(path), expected) << path;
  }
}

TEST_F(NodeRuleTreeTest, MatchWithAndWithoutLeadingSlashAndTrailingSlash) {
  auto props = load(document(R"X(
<branchRule match="common"><branchRule match="common/save"><leafRule match="common/save/fileformat"><desc>Format</desc></leafRule></branchRule></branchRule>
<branchRule match="/dev([0-9]+)"><branchRule match="/dev[0-9]+/sigouts/"><leafRule match="/dev[0-9]+/sigouts/on"><desc>On</desc></leafRule></branchRule></branchRule>
)X"));
  EXPECT_EQ(props->getProperty("common/save/fileformat", "desc"), "Format");
  // Rules written without a leading slash accept paths with one as well.
  EXPECT_EQ(props->getProperty("/common/save/fileformat", "desc"), "Format");
  EXPECT_EQ(props->getProperty("/dev12/sigouts/on", "desc"), "On");
  // The branch pattern ends in a slash but still matches the path without it. An empty result
  // means that a rule was found without a description; a path without a rule would give [empty].
  EXPECT_EQ(props->getProperty("/dev12/sigouts", "desc"), "");
  EXPECT_TRUE(props->existingNode("/dev12/sigouts"));
}

TEST_F(NodeRuleTreeTest, RuleWithoutMatchNeverMatchesNorDoItsChildren) {
  // Both leaf patterns would fit their paths, but each sits below a branch without a match
  // attribute, which cuts off everything under it. In the second case the outer branch y matches
  // and the search still ends at the inner one.
  auto props = load(document(R"(
<branchRule><leafRule match="x"><desc>X</desc></leafRule></branchRule>
<branchRule match="y"><branchRule><leafRule match="y/z/w"><desc>W</desc></leafRule></branchRule></branchRule>
)"));
  EXPECT_EQ(props->getProperty("x", "desc"), "[empty]");
  EXPECT_EQ(props->getProperty("y/z/w", "desc"), "[empty]");
}

TEST_F(NodeRuleTreeTest, DescriptionsUnitsPreprocessorsPerDevice) {
  auto props = load(document(R"(<branchRule match="/a"><leafRule match="/a/b">
<desc lang="en" device="CIMRA|BRALO">Family text</desc><desc lang="en">Plain
   text   here</desc><unit lang="en" unit="true" device="BRALO">V</unit>
<preprocessor device="FENWY">FenwyWaveformPreprocessor</preprocessor></leafRule></branchRule>)"));
  const auto item = props->getItem("/a/b");
  // A device list is spread over one key per device, here descBRALO and descCIMRA, while the text
  // without a device keeps the bare name. Runs of spaces and line breaks shrink to one space. The
  // device of the unit element does not show in its key.
  const NodePropertyMap expected{{"desc", "Plain text here"},
                                 {"descBRALO", "Family text"},
                                 {"descCIMRA", "Family text"},
                                 {"preprocessorFENWY", "FenwyWaveformPreprocessor"},
                                 {"unit", "V"},
                                 {"unitattr", "true"}};
  EXPECT_EQ(item->properties, expected);
}

TEST_F(NodeRuleTreeTest, OptionsWithDevicesAndKeywords) {
  // The leading blank in the value 7 and the unknown element inside option -1 are there to be
  // skipped.
  auto props = load(document(R"(<branchRule match="/a"><leafRule match="/a/sel"><desc>Select</desc>
<option value="1"><desc device="CIMRA|BRALO">Sig In 2</desc><desc keyword="auxin0|auxiliary_input0">Aux In 1</desc></option>
<option value=" 7"><desc>Seven</desc></option>
<option value="-1"><desc keyword="off">Off</desc><ignored>no</ignored></option>
</leafRule></branchRule>)"));
  const auto item = props->getItem("/a/sel");
  // Texts without a device are filed under all, with their keywords written in front in quoted
  // form.
  const NodeOptionTable expected{
      {-1, {{"all", R"("off": Off)"}}},
      {1, {{"BRALO", "Sig In 2"}, {"CIMRA", "Sig In 2"}, {"all", R"("auxin0", "auxiliary_input0": Aux In 1)"}}},
      {7, {{"all", "Seven"}}}};
  EXPECT_EQ(item->extras->options(), expected);
  // Each keyword also becomes a property holding the option number as text, and both keywords of
  // option 1 point to the same number.
  EXPECT_EQ(item->properties.at("auxin0"), "1");
  EXPECT_EQ(item->properties.at("auxiliary_input0"), "1");
  EXPECT_EQ(item->properties.at("off"), "-1");
}

TEST_F(NodeRuleTreeTest, OptionValueStopsAtFirstNonDigitAndBadValuesEndTheReading) {
  auto props = load(document(R"(
<branchRule match="a"><leafRule match="a/b"><option value="7x"><desc>Seven</desc></option></leafRule></branchRule>
<branchRule match="c"><leafRule match="c/d"><option value="x7"><desc>Bad</desc></option></leafRule></branchRule>
<branchRule match="e"><leafRule match="e/f"><desc>Never read</desc></leafRule></branchRule>
)"));
  // Despite its wording, the warning does not mean that everything is lost: a/b was read before
  // the bad value and stays. The value 7x counts as 7, whereas x7 has no leading digit and stops
  // the reading, so the valid rule e/f after it is missing too.
  EXPECT_EQ(countLogLines("[warning] Can't parse node properties data - node properties will not be available."), 1);
  EXPECT_EQ(props->getItem("a/b")->extras->options().begin()->first, 7);
  EXPECT_EQ(props->getProperty("c/d", "desc"), "[empty]");
  EXPECT_EQ(props->getProperty("e/f", "desc"), "[empty]");

  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
  auto outOfRange = load(document(
      R"(<branchRule match="a"><leafRule match="a/b"><option value="4294967296"><desc>x</desc></option></leafRule></branchRule>)"));
  // The console still holds the warning from the first document, hence two.
  EXPECT_EQ(countLogLines("Can't parse node properties data"), 2);
}

TEST_F(NodeRuleTreeTest, InvalidPatternKeepsEarlierRules) {
  auto props = load(document(R"(
<branchRule match="a"><leafRule match="a/b"><desc>B</desc></leafRule></branchRule>
<branchRule match="(c"><leafRule match="(c/d"><desc>D</desc></leafRule></branchRule>
)"));
  // The unclosed parenthesis is noticed while loading, before a path is looked up.
  EXPECT_EQ(countLogLines("[warning] Can't parse node properties data - node properties will not be available."), 1);
  EXPECT_EQ(props->getProperty("a/b", "desc"), "B");
}

TEST_F(NodeRuleTreeTest, WrongRootGivesNoRules) {
  auto props = load(R"(<?xml version="1.0"?><other><branchRule match="a"><desc>A</desc></branchRule></other>)");
  EXPECT_EQ(countLogLines("[warning] Can't parse node properties data - node properties will not be available."), 1);
  // Without the expected root there is not even a default rule, so the description is empty
  // instead of [empty], and existingNode answers true.
  EXPECT_EQ(props->getProperty("a", "desc"), "");
  EXPECT_TRUE(props->existingNode("a"));
}

TEST_F(NodeRuleTreeTest, MalformedDocumentThrowsFromTheConstructor) {
  // Broken XML, here an unclosed branchRule, reaches the caller as an exception, unlike bad values
  // and patterns, which only log a warning.
  EXPECT_THROW(load("<nodeProps><branchRule match=\"a\"></nodeProps>"), std::exception);
}

TEST_F(NodeRuleTreeTest, EmbeddedDocumentIsUsedWhenTheFileCannotBeOpened) {
  auto props = load(document(""));
  EXPECT_EQ(countLogLines("[debug] Try to load node properties from file \""), 1);
  // The file name may appear in one line only, the attempt to open it.
  EXPECT_EQ(countLogLines("no-such-NodeProps.xml\""), 1);
  EXPECT_EQ(
      countLogLines("[status] Using node properties from array (size: " + std::to_string(document("").size()) + ")"),
      1);
}

TEST_F(NodeRuleTreeTest, ReadableFileReplacesTheEmbeddedDocument) {
  const auto file = scratch_ / "NodeProps.xml";
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before NodeProps reads it.
  std::ofstream(file) << document(
      R"(<branchRule match="f"><leafRule match="f/g"><desc>From file</desc></leafRule></branchRule>)");
  const std::string embedded =
      document(R"(<branchRule match="e"><leafRule match="e/g"><desc>Embedded</desc></leafRule></branchRule>)");
  NodeProps props(std::make_shared<GenericNodePropsContext>(file.string(), embedded.data(), embedded.size()));
  EXPECT_EQ(countLogLines("[status] Using node properties from file \"NodeProps.xml\""), 1);
  EXPECT_EQ(props.getProperty("f/g", "desc"), "From file");
  // The file replaces the embedded text as a whole; the two sets of rules are not merged.
  EXPECT_EQ(props.getProperty("e/g", "desc"), "[empty]");
}

TEST_F(NodeRuleTreeTest, SimplePropertiesOnlyWithAPredicate) {
  const std::string rules = document(
      R"(<branchRule match="a"><leafRule match="a/b"><label>Node ${p0}</label><desc>B</desc></leafRule></branchRule>)");
  // Without a predicate the label element is dropped while reading, so the property is absent
  // rather than empty.
  EXPECT_EQ(load(rules)->getItem("a/b")->properties.count("label"), 0u);
  auto withPredicate = load(rules, [](const std::string& key) { return key == "label"; });
  // ${p0} stands for the whole matched path, here a/b.
  EXPECT_EQ(withPredicate->getProperty("a/b", "label"), "Node a/b");
}

}  // namespace
}  // namespace vexal::testing
