// Options of enumerated nodes per device type, their keywords and keyword values.
#include "NodePropsFixture.h"

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace vexal::testing {
namespace {

// Checks which options of a node a device type gets to see and how keywords turn into option
// values. SetUp loads one document whose options differ by device and keyword, and walk records
// what forEachOption reports for /dev1/sel, so that a test can compare whole lists. Further tests
// ask the same document through filterKeywords, getOptionsPTree and resolveKeywordValue, whose
// answers have to agree with the walk on which option owns a keyword. The parser of the quoted
// keyword form is tested on bare strings, without a document.
class NodeOptionsTest : public NodePropsFixture {
 protected:
  void SetUp() override {
    NodePropsFixture::SetUp();
    props_ = load(document(R"X(
<branchRule match="/dev([0-9]+)"><leafRule match="/dev[0-9]+/sel"><desc>Select</desc>
 <option value="0"><desc device="DORVIK" keyword="dorvikonly">Dorvik only</desc></option>
 <option value="1"><desc device="BRALO" keyword="bralo1">Bralo text</desc><desc keyword="all1">All text</desc></option>
 <option value="2"><desc device="FENWYQA4" keyword="model">Model text</desc><desc device="FENWY" keyword="family">Family text</desc></option>
 <option value="-1"><desc keyword="off|shared">Off</desc></option>
 <option value="3"><desc keyword="shared">Later owner</desc></option>
 <option value="4"><desc keyword="other" device="CIMRA">Cimra four</desc><desc>"quoted": starts like a keyword</desc></option>
</leafRule></branchRule>
<branchRule match="common"><branchRule match="common/save"><leafRule match="common/save/fileformat"><desc>The format of the file for saving data.</desc>
 <option value="0"><desc keyword="mat">MATLAB</desc></option><option value="1"><desc keyword="csv">CSV</desc></option>
 <option value="4"><desc keyword="hdf5">HDF5</desc></option></leafRule></branchRule></branchRule>
)X"));
  }

  // Holds one callback call by value, so that the defaulted comparison checks value, keywords and
  // text together.
  struct Listed {
    std::string value;
    std::vector<std::string> keywords;
    std::string text;
    bool operator==(const Listed&) const = default;
  };

  // Keeps the order in which the callback is called, since tests index into the result. The
  // callback returns true to let the walk run to the end.
  std::vector<Listed> walk(const std::string& deviceType) {
    std::vector<Listed> listed;
    props_->forEachOption(
        "/dev1/sel", deviceType,
        [&](const std::string& value, const std::vector<std::string>& keywords, const std::string& text) {
          listed.push_back({value, keywords, text});
          return true;
        },
        "");
    return listed;
  }

  std::unique_ptr<NodeProps> props_;
};

TEST(KeywordTextTest, ParsesTheAnnotatedForm) {
  const KeywordText two = parseKeywordText(R"("on", "enable": ON: enabled.)");
  EXPECT_EQ(two.text, "ON: enabled.");
  EXPECT_EQ(two.keywords, (std::vector<std::string>{"on", "enable"}));
  EXPECT_EQ(parseKeywordText("Plain").keywords.size(), 0u);
  EXPECT_EQ(parseKeywordText("Plain").text, "Plain");
  // A line break in the text makes the whole string plain: the quoted prefix stays in place and
  // yields no keyword.
  const KeywordText multiline = parseKeywordText("\"k\": first\nsecond");
  EXPECT_EQ(multiline.text, "\"k\": first\nsecond");
  EXPECT_TRUE(multiline.keywords.empty());
  // 1 << 20 is 1048576 characters; a parser that recursed once per character could run out of
  // stack on it.
  const std::string longText(1 << 20, 'x');
  const KeywordText withLongText = parseKeywordText("\"k\": " + longText);
  EXPECT_EQ(withLongText.keywords, std::vector<std::string>{"k"});
  EXPECT_EQ(withLongText.text, longText);
}

TEST_F(NodeOptionsTest, OptionsPerDeviceType) {
  using L = Listed;
  // Options come by ascending number, not in document order, so -1 is first. Options 0 and 2 have
  // only device texts and drop out without a device type. The keyword shared appears under 3 alone
  // because the later option takes it from -1. The quoted prefix of option 4 is cut off without
  // being listed as a keyword.
  EXPECT_EQ(walk(""), (std::vector<L>{{"-1", {"off"}, "Off"},
                                      {"1", {"all1"}, "All text"},
                                      {"3", {"shared"}, "Later owner"},
                                      {"4", {}, "starts like a keyword"}}));
  EXPECT_EQ(walk("BRALOLI"), (std::vector<L>{{"-1", {"off"}, "Off"},
                                             {"1", {"bralo1"}, "Bralo text"},
                                             {"3", {"shared"}, "Later owner"},
                                             {"4", {}, "starts like a keyword"}}));
  // Option 1 has no CIMRA text and falls back to the one without a device, while option 4 takes
  // its CIMRA text.
  EXPECT_EQ(walk("CIMRALI")[1], (L{"1", {"all1"}, "All text"}));
  EXPECT_EQ(walk("CIMRALI")[3], (L{"4", {"other"}, "Cimra four"}));
  EXPECT_EQ(walk("DORVIK8")[1], (L{"0", {"dorvikonly"}, "Dorvik only"}));
  EXPECT_EQ(walk("DORVIK")[1], (L{"0", {"dorvikonly"}, "Dorvik only"}));
  // Both texts of option 2 fit this type, and the full model name beats the family FENWY. Index 2
  // holds option 2 because -1 and 1 precede it and 0 is absent.
  EXPECT_EQ(walk("FENWYQA4")[2], (L{"2", {"model"}, "Model text"}));
  EXPECT_EQ(walk("FENWYSG8")[2], (L{"2", {"family"}, "Family text"}));
}

TEST_F(NodeOptionsTest, WalkStopsWhenTheCallbackSaysSo) {
  int calls = 0;
  // The first call returns true and the second false; without the stop, the four options listed
  // for an empty device type would give four calls.
  props_->forEachOption(
      "/dev1/sel", "", [&](auto&&...) { return ++calls < 2; }, "");
  EXPECT_EQ(calls, 2);
}

TEST_F(NodeOptionsTest, CallbackMayReadTheSameDocument) {
  // The walk runs on its own thread so that a lock held across the callback fails the test instead
  // of hanging it; on a time-out the document and the thread are left behind on purpose.
  NodeProps* document = props_.release();
  // Shared ownership lets the thread go on using the results after a time-out, when the frame of
  // this test is gone.
  auto texts = std::make_shared<std::vector<std::string>>();
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([document, texts, done] {
    document->forEachOption(
        "/dev1/sel", "BRALO",
        [&](const std::string& value, const std::vector<std::string>&, const std::string&) {
          const auto keyword = document->resolveKeywordValue("/dev1/sel", "BRALO", "bralo1", "");
          // -99 marks a keyword that did not resolve; -1 could not, as it is a real option value
          // here.
          texts->push_back(value + " " + document->getProperty("/dev1/sel", "desc") + " " +
                           std::to_string(keyword.value_or(-99)));
          return true;
        },
        "");
    done->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a callback that reads its own document deadlocks";
  // Reached only after the walk has ended, so the document is not deleted under a running
  // callback.
  props_.reset(document);
  EXPECT_EQ(*texts, (std::vector<std::string>{"-1 Select 1", "1 Select 1", "3 Select 1", "4 Select 1"}));
}

TEST_F(NodeOptionsTest, FilterKeywordsKeepsThoseWhoseValueMatches) {
  // shared is written on option -1 too but resolves to 3, so only off is kept for the value -1.
  EXPECT_EQ(props_->filterKeywords("/dev1/sel", "", {"off", "shared", "all1"}, "-1"), std::vector<std::string>{"off"});
  // The walk shows only bralo1 to a BRALO type, yet all1 still resolves to 1 for it and is kept.
  EXPECT_EQ(props_->filterKeywords("/dev1/sel", "BRALOLI", {"bralo1", "all1"}, "1"),
            (std::vector<std::string>{"bralo1", "all1"}));
  EXPECT_TRUE(props_->filterKeywords("/dev1/sel", "CIMRA", {"bralo1"}, "1").empty());
}

TEST_F(NodeOptionsTest, OptionsTree) {
  const auto tree = props_->getOptionsPTree("/dev1/sel", "");
  std::vector<std::pair<std::string, std::string>> children;
  for (const auto& [name, child] : tree) {
    children.emplace_back(name, child.data());
  }
  const std::vector<std::pair<std::string, std::string>> expected{{"-1", R"("off": Off)"},
                                                                  {"1", R"("all1": All text)"},
                                                                  {"3", R"("shared": Later owner)"},
                                                                  {"4", "starts like a keyword"}};
  EXPECT_EQ(children, expected);
  EXPECT_EQ(tree.data(), "");
  EXPECT_TRUE(props_->getOptionsPTree("/dev1/nothing", "").empty());
  EXPECT_EQ(props_->getOptionsPTree("common/save/fileformat", "").front().second.data(), R"("mat": MATLAB)");
}

TEST_F(NodeOptionsTest, KeywordValues) {
  // The path has no rule under sweep and is found under common instead; the next line shows that
  // the prefix need not name a rule at all.
  EXPECT_EQ(props_->resolveKeywordValue("save/fileformat", "", "hdf5", "sweep"), 4);
  EXPECT_EQ(props_->resolveKeywordValue("save/fileformat", "", "hdf5", "anything"), 4);
  EXPECT_EQ(props_->resolveKeywordValue("save/fileformat", "", "HDF5", "sweep"), std::nullopt);
  EXPECT_EQ(props_->resolveKeywordValue("/dev1/sel", "", "off", ""), -1);
  EXPECT_EQ(props_->resolveKeywordValue("/dev1/sel", "", "shared", ""), 3);
  // bralo1 belongs to a BRALO text, so it has a value only when the device type is passed.
  EXPECT_EQ(props_->resolveKeywordValue("/dev1/sel", "", "bralo1", ""), std::nullopt);
  EXPECT_EQ(props_->resolveKeywordValue("/dev1/sel", "BRALO", "bralo1", ""), 1);
  EXPECT_EQ(props_->resolveKeywordValue("/dev1/nothing", "", "off", ""), std::nullopt);
}

}  // namespace
}  // namespace vexal::testing
