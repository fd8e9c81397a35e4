// Settings documents without a data server: the golden file, element paths both ways, the header and
// device elements, writing node trees, reading files, and the file writer's failures.
#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <boost/property_tree/xml_parser.hpp>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "settingsfile/SettingsDocument.h"
#include "settingsfile/SettingsSave.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

using testing::readFile;
using testing::TempDirectory;
using testing::writeFile;

// Turns small node trees into settings XML, in memory and in temporary files, and compares the
// result with a golden file, with Boost's own XML writer or with what is read back. Nodes take one
// of two routes into a document: writeDeviceNodes adds them as elements of the SettingsTree, while
// writeDeviceNodesText may put them as ready text into a RenderedChildren, which renderSettings
// and ptreeToFile then need together with the document. Both routes must give the same bytes, so
// the document helpers follow the same steps and fix the modification time.
const std::filesystem::path kGolden = std::filesystem::path(VEXAL_SETTINGSFILE_TEST_DIR) / "golden/small_settings.xml";

std::shared_ptr<qvNode> doubleNode(double value) {
  CoreDouble sample;
  sample.value = value;
  return std::make_shared<qvData<CoreDouble>>(false, sample);
}

std::shared_ptr<qvNode> integerNode(int64_t value) {
  CoreInteger sample;
  sample.value = value;
  return std::make_shared<qvData<CoreInteger>>(false, sample);
}

std::shared_ptr<qvNode> textNode(const std::string& text) { return std::make_shared<qvData<std::string>>(false, text); }

// Saved as an element with real and imag children instead of a text, so it can clash with nodes
// that lie below the same element.
std::shared_ptr<qvNode> complexNode(std::complex<double> value) {
  CoreComplex sample;
  sample.value = value;
  return std::make_shared<qvData<CoreComplex>>(false, sample);
}

std::shared_ptr<qvNode> vectorNode(const std::vector<double>& values) {
  return std::make_shared<qvData<CoreVectorData>>(false, CoreVectorData(values));
}

SettingsTree parsed(const std::string& text) {
  std::istringstream in(text);
  return parseSettingsXml(in);
}

/// The document of one device as a save makes it, with the time of the save fixed.
SettingsTree deviceDocument(const CoreNodeTree& tree, const std::string& device, const std::set<std::string>& options) {
  SettingsTree document;
  SettingsTree& element = addDeviceSettingsElement(document);
  writeDeviceAttributes(element, options, "CIMRALI", device);
  writeDeviceNodes(element, tree, device);
  // Set last, since put overwrites a value already there. Two documents built at different moments
  // could otherwise differ in this field.
  document.put("settings.head.modified", "1646042400");
  return document;
}

/// The same document with the "nodes" element written as text.
std::string deviceDocumentText(const CoreNodeTree& tree, const std::string& device, bool& asText) {
  SettingsTree document;
  SettingsTree& element = addDeviceSettingsElement(document);
  writeDeviceAttributes(element, {"MD"}, "CIMRALI", device);
  RenderedChildren rendered;
  writeDeviceNodesText(element, tree, device, rendered);
  document.put("settings.head.modified", "1646042400");
  // An empty RenderedChildren means no text was made: the nodes, if the device has any, then stand
  // as elements in the document itself. Otherwise the document alone lacks them, so the two must
  // be rendered together.
  asText = !rendered.empty();
  return renderSettings(document, rendered);
}

/// What the property tree's own XML writer makes of a document.
std::string propertyTreeXml(const SettingsTree& document) {
  std::ostringstream text;
  boost::property_tree::write_xml(text, document,
                                  boost::property_tree::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
  return text.str();
}

TEST(SettingsDocument, ASmallDocumentIsTheGoldenFileByteForByte) {
  CoreNodeTree tree;
  // 1674.107177734375 is 1674 + 439/4096, which a double holds exactly, so its digits carry no
  // rounding tail, unlike 0.1, which is written as 0.10000000000000001.
  tree.emplace("/dev3000/demods/0/rate", doubleNode(1674.107177734375));
  const std::string text = renderSettings(deviceDocument(tree, "dev3000", {"PID"}));
  EXPECT_EQ(text, readFile(kGolden));

  // An independent reader accepts it.
  TempDirectory folder;
  const auto file = folder.path() / "settings.xml";
  writeFile(file, text);
  // Needs xmllint on the search path: without it the shell returns a nonzero status and the test
  // fails, just as for XML that is not well formed.
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
}

TEST(SettingsDocument, ElementPathsOfNodePaths) {
  // Saving puts "nodes" in front and turns a numeric part into "ch" plus the number; loading gives
  // the path without that prefix and in lower case. The device is dropped only at the front: in
  // /dev3000/a//dev3000 the last part stays, and the empty part before it remains as two dots,
  // while an empty part right after the device vanishes.
  const struct {
    const char* nodePath;
    const char* saved;
    const char* listed;
    const char* loaded;
  } cases[] = {
      {"/dev3000/demods/0/rate", "nodes.demods.ch0.rate", "/DEV3000/DEMODS/0/RATE", "demods.ch0.rate"},
      {"/dev3000/sigouts/0/amplitudes/7", "nodes.sigouts.ch0.amplitudes.ch7", "/DEV3000/SIGOUTS/0/AMPLITUDES/7",
       "sigouts.ch0.amplitudes.ch7"},
      {"dev3000//a/12/b", "nodes.a.ch12.b", "/dev3000/a/12/b", "a.ch12.b"},
      {"/dev3000/a//dev3000", "nodes.a..dev3000", "/dev3000/a/b/dev3000/c", "a.b.dev3000.c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saveElementPath(c.nodePath, "dev3000"), c.saved) << c.nodePath;
    EXPECT_EQ(loadElementPath(c.listed, "dev3000"), c.loaded) << c.listed;
  }
}

TEST(SettingsDocument, NodesOfTheDeviceAreWrittenByKind) {
  CoreNodeTree tree;
  tree.emplace("/dev3000/a/1/x", integerNode(7));
  tree.emplace("/dev3000/a/10/x", doubleNode(0.1));
  tree.emplace("/dev3000/a/2/x", complexNode({1.5, -0.25}));
  tree.emplace("/dev3000/b/label", textNode("   "));
  tree.emplace("/dev3000/b/name", textNode("left & <right>"));
  tree.emplace("/dev3000/c/wave", vectorNode({0.1, 2.0}));
  tree.emplace("/dev3001/a/1/x", integerNode(9));
  // A path of one part names no device; it is written for the device being saved, unlike the
  // dev3001 node above.
  tree.emplace("single", integerNode(3));
  const std::string text = renderSettings(deviceDocument(tree, "dev3000", {}));
  EXPECT_NE(text.find("    <options/>\n"), std::string::npos) << text;
  // Byte order of the paths: "ch1" before "ch10" before "ch2".
  EXPECT_NE(text.find("        <ch1>\n          <x>7</x>\n        </ch1>\n        <ch10>\n"
                      "          <x>0.10000000000000001</x>\n        </ch10>\n        <ch2>\n"
                      "          <x complextype=\"double\">\n            <real>1.5</real>\n"
                      "            <imag>-0.25</imag>\n          </x>\n        </ch2>\n"),
            std::string::npos)
      << text;
  // In a text made of spaces only, the first is written as a character reference and the other two
  // as they are.
  EXPECT_NE(text.find("<label stringtype=\"text\">&#32;  </label>"), std::string::npos) << text;
  EXPECT_NE(text.find("<name stringtype=\"text\">left &amp; &lt;right&gt;</name>"), std::string::npos) << text;
  EXPECT_NE(text.find("<wave vectortype=\"double\">0.10000000000000001,2</wave>"), std::string::npos) << text;
  EXPECT_NE(text.find("<single>3</single>"), std::string::npos) << text;
  EXPECT_EQ(text.find(">9<"), std::string::npos) << "a node of another device was written";

  // Read back, texts of text settings keep their spaces; every other text is trimmed.
  const SettingsTree read = parsed(text);
  const SettingsTree& nodes = read.get_child("settings.deviceSettings.nodes");
  EXPECT_EQ(nodes.get<std::string>("b.label"), "   ");
  EXPECT_EQ(nodes.get<std::string>("b.name"), "left & <right>");
  EXPECT_EQ(read.get<std::string>("settings.deviceSettings.options"), "");
  // Trimming also joins inner runs of blanks: the spaces, newline and tab between x and y become
  // one space.
  EXPECT_EQ(parsed("<a>\n  x \n\t y\n</a>").get<std::string>("a"), "x y");
}

TEST(SettingsDocument, TheRendererWritesWhatThePropertyTreeWriterWrites) {
  std::vector<SettingsTree> documents;
  for (const char* text : {
           "<settings format=\"6\"><head/><a x=\"1\" y=\"&quot;&apos;\"/><b>  </b><c>t<d>1</d></c></settings>",
           "<!-- before --><settings><!-- inside --><a>x &amp; y<!-- c --></a><b><![CDATA[<raw>]]></b></settings>",
           "<settings><a stringtype=\"text\"></a><a stringtype=\"text\"> </a><e/></settings>",
       }) {
    documents.push_back(parsed(text));
  }
  // Built by hand to force unusual shapes: text at the root, an element with both a value of its
  // own and an xmltext child, and one whose text sits beside an attribute.
  SettingsTree handmade("root text");
  handmade.put("a", "1");
  handmade.add("a.<xmltext>", "mixed");
  handmade.add("b.<xmlattr>.only", "attribute");
  handmade.add("b.<xmltext>", "<text>");
  handmade.add("c.<xmlcomment>", "note");
  documents.push_back(handmade);
  documents.emplace_back();
  // The seeds of the reader's fuzz target, saved again.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(VEXAL_SETTINGSFILE_TEST_DIR) / "fuzz/corpus")) {
    std::ifstream in(entry.path());
    try {
      // A seed the parser refuses throws before push_back, so it adds no document and is passed
      // over.
      documents.push_back(parseSettingsXml(in));
    } catch (const std::exception&) {
    }
  }
  for (const SettingsTree& document : documents) EXPECT_EQ(renderSettings(document), propertyTreeXml(document));
}

// Whichever route is taken, the bytes must equal those of the tree route. Because of that a wrong
// choice of route would not show in the output, so asText states for each case which one is
// expected.
TEST(SettingsDocument, NodesWrittenAsTextAreTheBytesOfTheTree) {
  // Text written in path order needs each element's content to come together. A hyphen sorts
  // before a slash, so a-b falls between a and a/c and would split a. Part 0 becomes ch0, so
  // x/0/a, x/1/a and x/ch0/b return to ch0 after ch1. A dot separates element names, so a.b/c and
  // a/d both lie under a. Such cases expect false.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::shared_ptr<qvNode>>> nodes;
    bool asText;  // whether a "nodes" element was written as text
  } cases[] = {
      {"every kind",
       {{"/dev3000/a/1/x", integerNode(7)},
        {"/dev3000/a/10/x", doubleNode(0.1)},
        {"/dev3000/a/2/x", complexNode({1.5, -0.25})},
        {"/dev3000/b/empty", textNode("")},
        {"/dev3000/b/label", textNode("   ")},
        {"/dev3000/b/name", textNode("left & <right>")},
        {"/dev3000/c/none", vectorNode({})},
        {"/dev3000/c/wave", vectorNode({0.1, 2.0})},
        {"/dev3001/a/1/x", integerNode(9)}},
       true},
      {"values above children",
       {{"/dev3000/a", integerNode(1)},
        {"/dev3000/a/b", complexNode({2.0, 3.0})},
        {"/dev3000/a/b/c", textNode("t")},
        {"/dev3000/a/b/d", doubleNode(4.0)}},
       true},
      {"a path of one part", {{"/dev3000/a", integerNode(1)}, {"single", integerNode(3)}}, false},
      {"dots in names", {{"/dev3000/a.b/c", integerNode(1)}, {"/dev3000/a/d", integerNode(2)}}, false},
      {"empty parts", {{"/dev3000/a//b", integerNode(1)}, {"/dev3000/a/c", integerNode(2)}}, false},
      {"a sibling between a value and its children",
       {{"/dev3000/a", integerNode(1)}, {"/dev3000/a-b", integerNode(2)}, {"/dev3000/a/c", integerNode(3)}},
       false},
      {"no node of the device", {{"/dev3001/a", integerNode(1)}}, false},
      {"an element reached again",
       {{"/dev3000/x/0/a", integerNode(1)}, {"/dev3000/x/1/a", integerNode(2)}, {"/dev3000/x/ch0/b", integerNode(3)}},
       false},
      {"two values on one element", {{"/dev3000/x/0", integerNode(1)}, {"/dev3000/x/ch0", textNode("two")}}, false},
      {"a complex value replacing children",
       {{"/dev3000/x/0/a", integerNode(1)}, {"/dev3000/x/ch0", complexNode({1.0, 0.0})}},
       false},
  };
  for (const auto& c : cases) {
    CoreNodeTree tree;
    for (const auto& [path, node] : c.nodes) tree.emplace(path, node);
    bool asText = false;
    EXPECT_EQ(deviceDocumentText(tree, "dev3000", asText), renderSettings(deviceDocument(tree, "dev3000", {"MD"})))
        << c.name;
    // Has to follow the comparison above, because deviceDocumentText sets asText while that is
    // evaluated.
    EXPECT_EQ(asText, c.asText) << c.name;
  }
}

TEST(SettingsDocument, SavingIntoADocumentKeepsItsOtherContent) {
  SettingsTree document = parsed(R"(<?xml version="1.0"?>
<settings format="5" other="x">
  <ui><panel>3</panel></ui>
  <head><version>1.0</version><note>kept</note></head>
  <deviceSettings deviceSerial="dev1"/>
  <deviceSettings deviceSerial="dev2"/>
</settings>)");
  // Without this step dev1 and dev2 would stay beside the new element and the count below would be
  // 3.
  removeDeviceSettingsElements(document);
  addDeviceSettingsElement(document).put("<xmlattr>.deviceSerial", "dev9");
  const SettingsTree& settings = document.get_child("settings");
  // Adding the element also renewed the header in place: format went from 5 to 6 and version from
  // 1.0 to 22.2, while note, ui and the other attribute survived.
  EXPECT_EQ(settings.get<std::string>("<xmlattr>.format"), "6");
  EXPECT_EQ(settings.get<std::string>("<xmlattr>.other"), "x");
  EXPECT_EQ(settings.get<std::string>("ui.panel"), "3");
  EXPECT_EQ(settings.get<std::string>("head.version"), "22.2");
  EXPECT_EQ(settings.get<std::string>("head.note"), "kept");
  EXPECT_EQ(settings.get<std::string>("head.revision"), "26577");
  EXPECT_EQ(settings.count("deviceSettings"), 1u);
  EXPECT_EQ(settings.get<std::string>("deviceSettings.<xmlattr>.deviceSerial"), "dev9");
}

TEST(SettingsDocument, FindingDeviceElements) {
  const SettingsTree document = parsed(R"(<settings>
  <deviceSettings deviceType="CIMRALI" deviceSerial="dev1"><nodes><a>1</a></nodes></deviceSettings>
  <deviceSettings deviceSerial="dev2"><nodes><a>2</a></nodes></deviceSettings>
  <deviceSettings deviceType="CIMRALI" deviceSerial="dev3"><nodes><a>3</a></nodes></deviceSettings>
</settings>)");
  // The first match in document order wins, so CIMRALI finds dev1 and not dev3. An element without
  // the attribute counts as having the value "unknown": dev2 has no deviceType and is found for
  // that word, but not for BRALOLI. Case matters, so DEV2 finds nothing.
  const struct {
    const char* attribute;
    const char* value;
    const char* found;  // the value of nodes.a, null: none
  } cases[] = {
      {"deviceSerial", "dev2", "2"},     {"deviceType", "CIMRALI", "1"},     {"deviceType", "unknown", "2"},
      {"deviceSerial", "DEV2", nullptr}, {"deviceType", "BRALOLI", nullptr},
  };
  for (const auto& c : cases) {
    const SettingsTree* element = findDeviceSettings(document, "deviceSettings", c.attribute, c.value);
    if (c.found == nullptr) {
      EXPECT_EQ(element, nullptr) << c.value;
    } else {
      ASSERT_NE(element, nullptr) << c.value;
      EXPECT_EQ(element->get<std::string>("nodes.a"), c.found);
    }
  }
  const SettingsTree bare = parsed(R"(<deviceSettings deviceSerial="dev7"><nodes><a>7</a></nodes></deviceSettings>)");
  // When deviceSettings is the root itself, it is returned even though the serial differs: dev1 is
  // asked for and the element of dev7 comes back.
  const SettingsTree* element = findDeviceSettings(bare, "deviceSettings", "deviceSerial", "dev1");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->get<std::string>("nodes.a"), "7");
  EXPECT_TRUE(isOldFormatSettings(parsed("<ui><a>1</a></ui>")));
  EXPECT_FALSE(isOldFormatSettings(bare));
}

TEST(SettingsFile, ExistingFilesAreReadOrRefused) {
  TempDirectory folder;
  // A file that doesn't exist is no error and gives an empty tree. A path that exists but can't be
  // read throws instead, as the malformed file and the folder below do.
  EXPECT_TRUE(readSettingsFile(folder.path() / "absent.xml").empty());
  const auto malformed = folder.path() / "malformed.xml";
  writeFile(malformed, "<settings><head></settings>");
  try {
    readSettingsFile(malformed);
    ADD_FAILURE() << "a malformed file was read";
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Settings file " + malformed.string() + " cannot be read: ", 0), 0u)
        << e.what();
  }
  EXPECT_THROW(readSettingsFile(folder.path()), QVException);
}

TEST(SettingsFile, AWriteReplacesTheFileWholeOrNotAtAll) {
  TempDirectory folder;
  SettingsTree document;
  addDeviceSettingsElement(document);
  const auto file = folder.path() / "settings.xml";
  writeFile(file, "previous");
  ptreeToFile(document, file);
  EXPECT_EQ(readFile(file), renderSettings(document));
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

  // A parent folder that doesn't exist, an empty path, and a path that is a folder. Each must give
  // the same message followed by the path, so for the empty one it ends after the space.
  const std::filesystem::path failures[] = {folder.path() / "missing" / "settings.xml", "", folder.path()};
  for (const auto& target : failures) {
    try {
      ptreeToFile(document, target);
      ADD_FAILURE() << "written: " << target;
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to file " + target.string());
    }
  }
  EXPECT_EQ(readFile(file), renderSettings(document));
  // A default-constructed directory_iterator is the end, so the distance counts entries: 1 means
  // the failed writes left no partial or temporary file beside the old one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(SettingsFile, ElementsWrittenAsTextAreWrittenIntoTheFileInTheirPlaces) {
  // Two devices whose nodes are written as text, and elements after them: the file holds each piece in
  // its place, the same bytes as the rendered document.
  CoreNodeTree tree;
  tree.emplace("/dev3000/a/0/x", integerNode(7));
  tree.emplace("/dev3000/b/name", textNode("left & right"));
  tree.emplace("/dev3001/a/1/x", doubleNode(0.1));
  SettingsTree document;
  RenderedChildren rendered;
  for (const char* device : {"dev3000", "dev3001"}) {
    SettingsTree& element = addDeviceSettingsElement(document);
    writeDeviceAttributes(element, {"MD"}, "CIMRALI", device);
    writeDeviceNodesText(element, tree, device, rendered);
  }
  document.get_child("settings").push_back({"after", SettingsTree("end")});
  // Stops the test if a device fell back to elements: the comparisons below could still hold, but
  // would no longer exercise the text route for both devices.
  ASSERT_EQ(rendered.size(), 2u);

  TempDirectory folder;
  const auto file = folder.path() / "settings.xml";
  ptreeToFile(document, file, rendered);
  const std::string text = readFile(file);
  EXPECT_EQ(text, renderSettings(document, rendered));
  const SettingsTree read = readSettingsXml(file);
  const SettingsTree* second = findDeviceSettings(read, "deviceSettings", "deviceSerial", "dev3001");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->get<std::string>("nodes.a.ch1.x"), "0.10000000000000001");
  // This path follows the first deviceSettings element, which is dev3000; the second device has to
  // be found by its serial, as above.
  EXPECT_EQ(read.get<std::string>("settings.deviceSettings.nodes.b.name"), "left & right");
  EXPECT_EQ(read.get<std::string>("settings.after"), "end");
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
}

}  // namespace
}  // namespace vexal
