// Looking node paths up in a rule tree: matching, caching, module paths and device properties.
#include "NodePropsFixture.h"

namespace vexal::testing {
namespace {

// Checks how a path is matched against a rule tree and what is kept of the result. The device
// rules hold duplicate and sibling branches for the matching tests and device-specific texts for
// the model and family fallback; the module rules serve the path resolution. SetUp loads both into
// separate documents, and the tests judge them by returned properties, by pointer equality of
// cached items and by counted log lines. Because the log tells a first miss from a repeated one,
// the order of lookups inside a test matters.
const char* const deviceRules = R"X(
<branchRule match="/dev([0-9]+)">
 <branchRule match="/dev[0-9]+/aucarts">
  <branchRule match="/dev[0-9]+/aucarts/([0-9]+)">
   <desc lang="en">Arithmetic unit</desc>
   <leafRule match="/dev[0-9]+/aucarts/([0-9]+)/rate"><desc lang="en">Rate</desc><unit lang="en" unit="true">1/s</unit></leafRule>
   <leafRule match="/dev[0-9]+/aucarts/([0-9]+)/rate"><desc lang="en">Second rate</desc></leafRule>
  </branchRule>
 </branchRule>
 <branchRule match="/dev[0-9]+/spectrum"><leafRule match="/dev[0-9]+/spectrum/enable"><desc>Enable</desc></leafRule></branchRule>
 <branchRule match="/dev[0-9]+/spectrum"><leafRule match="/dev[0-9]+/spectrum/span"><desc>Span</desc></leafRule></branchRule>
 <branchRule match="/dev[0-9]+/qachannels">
  <leafRule match="/dev[0-9]+/qachannels/wave">
   <desc lang="en">Wave</desc>
   <desc lang="en" device="FENWYQA4">Wave of the four-channel model</desc>
   <desc lang="en" device="BRALO">Wave of the family</desc>
   <preprocessor device="FENWY">FenwyWaveformPreprocessor</preprocessor>
  </leafRule>
  <leafRule match="/dev[0-9]+/qachannels/nodesc"><unit lang="en" unit="false"></unit></leafRule>
 </branchRule>
</branchRule>
)X";

const char* const moduleRules = R"X(
<branchRule match="common"><branchRule match="common/save">
 <leafRule match="common/save/fileformat"><desc lang="en">The format of the file for saving data.</desc><unit lang="en" unit="false"></unit></leafRule>
</branchRule></branchRule>
<branchRule match="sweep">
 <leafRule match="sweep/start"><desc lang="en">Start</desc><unit lang="en" unit="true">Many</unit></leafRule>
</branchRule>
)X";

class NodePropsLookupTest : public NodePropsFixture {
 protected:
  void SetUp() override {
    NodePropsFixture::SetUp();
    devices_ = load(document(deviceRules));
    modules_ = load(document(moduleRules));
    // Drops what loading has logged, so that the tests count only lines from their own lookups.
    console_->clear();
  }
  std::unique_ptr<NodeProps> devices_;
  std::unique_ptr<NodeProps> modules_;
};

TEST_F(NodePropsLookupTest, DepthFirstMatchWithBacktrackingAndFirstRuleWins) {
  // Two branches match /dev1/spectrum: enable is in the first and span in the second, so finding
  // span means leaving the first branch again. Of the two rate rules the earlier one gives the
  // text. Matching is case-sensitive, a doubled slash is not skipped, and a missing leading slash
  // does no harm. Whatever finds no rule ends at the default text [empty].
  const std::pair<const char*, const char*> cases[] = {
      {"/dev1234/aucarts/0/rate", "Rate"},      {"/dev1234/aucarts/0", "Arithmetic unit"},
      {"/dev1234/aucarts/0/rate/x", "[empty]"}, {"/DEV1234/aucarts/0/rate", "[empty]"},
      {"/dev1234//aucarts", "[empty]"},         {"", "[empty]"},
      {"/other/aucarts/0/rate", "[empty]"},     {"/dev1/spectrum/enable", "Enable"},
      {"/dev1/spectrum/span", "Span"},          {"dev1/aucarts/12/rate", "Rate"},
  };
  for (const auto& [path, desc] : cases) {
    EXPECT_EQ(devices_->getProperty(path, "desc"), desc) << path;
  }
}

TEST_F(NodePropsLookupTest, ItemHoldsOnlyItsOwnRulesProperties) {
  const auto item = devices_->getItem("/dev1234/aucarts/3/rate");
  EXPECT_EQ(item->path, "/dev1234/aucarts/3/rate");
  // Neither the parent's text nor the second rate rule leaks into the item; unitattr carries the
  // unit attribute of the unit element.
  const NodePropertyMap expected{{"desc", "Rate"}, {"unit", "1/s"}, {"unitattr", "true"}};
  EXPECT_EQ(item->properties, expected);
  // Entry 0 is the whole path and entry 1 the only group of the leaf pattern, whose device number
  // has no parentheses.
  ASSERT_EQ(item->match.size(), 2u);
  EXPECT_EQ(item->match[0], "/dev1234/aucarts/3/rate");
  EXPECT_EQ(item->match[1], "3");
  // Compares pointers, so an equal but newly built item would fail.
  EXPECT_EQ(devices_->getItem("/dev1234/aucarts/3/rate"), item) << "cached";
}

TEST_F(NodePropsLookupTest, MissingEntryIsReportedOncePerPath) {
  devices_->getProperty("/dev1/nothing", "desc");
  devices_->getProperty("/dev1/nothing", "unit");
  devices_->getProperty("/dev2/nothing", "desc");
  // Two different properties were asked of this path, yet only the first miss is logged.
  EXPECT_EQ(countLogLines("[warning] No entry for /dev1/nothing in \"no-such-NodeProps.xml\""), 1);
  EXPECT_EQ(countLogLines("[warning] No entry for /dev2/nothing in \"no-such-NodeProps.xml\""), 1);
}

TEST_F(NodePropsLookupTest, ExistingNodeProbesWithoutWarning) {
  EXPECT_FALSE(devices_->existingNode("/dev1/nothing"));
  EXPECT_TRUE(devices_->existingNode("/dev1/aucarts/0/rate"));
  EXPECT_TRUE(devices_->existingNode("/dev1/qachannels/nodesc"));
  // This lookup would warn on a fresh path, as the previous test shows; after the probe of the
  // same path it stays silent. Moving it before the probe would break the count below.
  EXPECT_EQ(devices_->getProperty("/dev1/nothing", "desc"), "[empty]");
  EXPECT_EQ(countLogLines("No entry for"), 0);
}

TEST_F(NodePropsLookupTest, ModuleParameterPaths) {
  // Each row is path, module prefix and result. With the prefix sweep, start becomes sweep/start,
  // while sweep/start is not prefixed twice but comes back with a leading slash. A path under save
  // gains common, and an unknown or empty path is returned unchanged.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"start", "sweep", "sweep/start"},
      {"sweep/start", "sweep", "/sweep/start"},
      {"save/fileformat", "sweep", "common/save/fileformat"},
      {"/save/fileformat", "", "common/save/fileformat"},
      {"unknown/param", "sweep", "unknown/param"},
      {"", "sweep", ""},
  };
  for (const auto& [path, prefix, resolved] : cases) {
    EXPECT_EQ(modules_->resolveModulePath(path, prefix), resolved) << path;
  }
  // Trying out candidate paths must not leave warnings behind, even for unknown/param.
  EXPECT_EQ(countLogLines("No entry for"), 0);
  EXPECT_EQ(modules_->getProperty("sweep/start", "unit"), "Many");
}

TEST_F(NodePropsLookupTest, HasPropertyLowerCasesThePathAndMatchesNamePrefixes) {
  // The rule has a preprocessor for FENWY only, stored under a longer name that starts with the
  // one asked for; the empty name fits for the same reason.
  EXPECT_TRUE(devices_->hasProperty("/DEV1234/QACHANNELS/wave", "preprocessor"));
  EXPECT_FALSE(devices_->hasProperty("/dev1234/aucarts/0/rate", "preprocessor"));
  EXPECT_TRUE(devices_->hasProperty("/dev1234/aucarts/0/rate", ""));
  EXPECT_TRUE(devices_->hasProperty("/dev1234/aucarts/0/rate", "unit"));
  // getProperty keeps the case of the path, so the spelling that hasProperty accepted finds no
  // rule here.
  EXPECT_EQ(devices_->getProperty("/DEV1234/QACHANNELS/wave", "desc"), "[empty]");
}

TEST_F(NodePropsLookupTest, DevicePropertyForModelThenFamilyThenAll) {
  // FENWYQA2 gets the plain text because the only FENWY description is for the model FENWYQA4, not
  // for the family. BRALOLI has no text of its own and takes that of BRALO.
  const std::pair<const char*, const char*> cases[] = {
      {"FENWYQA4", "Wave of the four-channel model"},
      {"FENWYQA2", "Wave"},
      {"BRALOLI", "Wave of the family"},
      {"BRALO", "Wave of the family"},
      {"", "Wave"},
      {"DORVIK", "Wave"},
  };
  for (const auto& [deviceType, desc] : cases) {
    EXPECT_EQ(devices_->resolveDeviceProperty("/dev1/qachannels/wave", "desc", deviceType), desc) << deviceType;
  }
  EXPECT_EQ(devices_->resolveDeviceProperty("/dev1/qachannels/wave", "preprocessor", "FENWYSG8"),
            "FenwyWaveformPreprocessor");
  // With neither a BRALO entry nor one for all devices, the result is empty.
  EXPECT_EQ(devices_->resolveDeviceProperty("/dev1/qachannels/wave", "preprocessor", "BRALO"), "");
  EXPECT_EQ(countLogLines("[debug] prop = desc, value = Wave of the family, totalPath = /dev1/qachannels/wave, "
                          "deviceType = BRALOLI"),
            1);
  // countLogLines looks for the text anywhere in a line and would also count lines where a device
  // type follows the path, so the end of the line is compared here.
  int plainLines = 0;
  for (const std::string& line : lines(console_->text())) {
    plainLines += line.ends_with("[debug] prop = desc, value = Wave, totalPath = /dev1/qachannels/wave") ? 1 : 0;
  }
  EXPECT_EQ(plainLines, 1) << "no device type part without a device type";
}

TEST_F(NodePropsLookupTest, PathMapperGivesTheCacheKey) {
  const std::string text = document(deviceRules);
  // The document is handed over as pointer and size; text is declared first and therefore outlives
  // mapped.
  NodeProps mapped(std::make_shared<GenericNodePropsContext>("no-such-NodeProps.xml", text.data(), text.size(),
                                                             [](const std::string& path) { return "/dev1" + path; }));
  const auto item = mapped.getItem("/aucarts/0/rate");
  EXPECT_EQ(item->path, "/dev1/aucarts/0/rate");
  EXPECT_EQ(item->properties.at("desc"), "Rate");
}

TEST_F(NodePropsLookupTest, CopiesShareTheCachedItems) {
  const auto item = devices_->getItem("/dev1/aucarts/0/rate");
  NodeProps copy(*devices_);
  // Equal pointers show that the copy uses the item cached through the original.
  EXPECT_EQ(copy.getItem("/dev1/aucarts/0/rate"), item);
  EXPECT_EQ(copy.getProperty("/dev1/spectrum/span", "desc"), "Span");
}

}  // namespace
}  // namespace vexal::testing
