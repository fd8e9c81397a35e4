// Reading settings files that are no settings files: paths to what is no regular file, and documents of
// more elements than a file of their size carries. (That the reader makes the documents the property
// tree's own XML reader makes is checked by the reader's fuzz target on every input.)
#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Exceptions.h"
#include "settingsfile/SettingsDocument.h"
#include "support/NamedPipe.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using testing::NamedPipe;
using testing::resultWithoutWriter;
using testing::TempDirectory;
using testing::writeFile;

/// The failures of reading a path for a load and for a save into it.
std::pair<std::string, std::string> readFailures(const std::filesystem::path& file) {
  return {test::thrownText<QVException>([&] { readSettingsXml(file); }),
          test::thrownText<QVException>([&] { readSettingsFile(file); })};
}

TEST(SettingsFileReading, APathToWhatIsNoRegularFileIsRefusedAtOnce) {
  TempDirectory folder;
  const NamedPipe pipe(folder.path() / "pipe.xml");
  const std::filesystem::path paths[] = {pipe.path(), folder.path(), "/dev/null", "/dev/zero"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    const auto failures = resultWithoutWriter(pipe, [&] { return readFailures(path); });
    if (!failures) {
      ADD_FAILURE() << "the read waited for a writer";
      continue;
    }
    const std::string cannotOpen = "Failed to open file '" + path.string() + "' for reading.";
    EXPECT_EQ(failures->first, cannotOpen);
    EXPECT_EQ(failures->second, "Settings file " + path.string() + " cannot be read: " + cannotOpen);
  }
}

/// A settings document of one device whose nodes are `count` times `element`.
std::string deviceWithNodes(size_t count, const std::string& element) {
  std::string text = R"(<settings><deviceSettings deviceSerial="dev1"><options/><nodes>)";
  text.reserve(text.size() + count * element.size() + 64);
  for (size_t k = 0; k < count; ++k) text += element;
  return text + "</nodes></deviceSettings></settings>";
}

TEST(SettingsFileReading, ADocumentOfMoreElementsThanAFileOfItsSizeHoldsIsRefused) {
  // Each element takes some 300 bytes in the tree whatever its size: 200,000 empty ones in 0.8 MB of
  // text are more than the tree of a file of that size may take; as many elements with their texts, as
  // the writer makes them, are read.
  TempDirectory folder;
  const auto dense = folder.path() / "dense.xml";
  const std::string denseText = deviceWithNodes(200'000, "<a/>");
  writeFile(dense, denseText);
  EXPECT_EQ(test::thrownText<boost::property_tree::xml_parser_error>([&] { readSettingsXml(dense); }),
            dense.string() + ": too many elements for a settings file of " + std::to_string(denseText.size()) +
                " bytes");
  EXPECT_EQ(test::thrownText<QVException>([&] { readSettingsFile(dense); }),
            "Settings file " + dense.string() + " cannot be read: " + dense.string() +
                ": too many elements for a settings file of " + std::to_string(denseText.size()) + " bytes");

  const auto written = folder.path() / "written.xml";
  writeFile(written, deviceWithNodes(200'000, "\n        <timeconstant>0.0010000000000000002</timeconstant>"));
  const SettingsTree document = readSettingsXml(written);
  EXPECT_EQ(document.get_child("settings.deviceSettings.nodes").size(), 200'000u);
  EXPECT_EQ(document.get<std::string>("settings.deviceSettings.nodes.timeconstant"), "0.0010000000000000002");
}

TEST(SettingsFileReading, AReferenceToAnEntityOtherThanTheFivePredefinedFailsWithItsLine) {
  // A document type may declare entities of its own; their values are not read (an external one is never
  // fetched), and the reference is no value to skip: the read fails where it stands.
  const std::string refused = " is not read: a settings file uses only &amp;, &lt;, &gt;, &quot;, &apos; and "
                              "character references";
  const std::string longName(80, 'n');
  const struct {
    const char* name;
    std::string text;
    std::string message;  // after "<file>"
  } cases[] = {
      {"internal entity in a value",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE settings [<!ENTITY n \"7\">]>\n<settings>\n  <rate>&n;</rate>\n</settings>",
       "(4): the entity &n;" + refused},
      {"external entity in a value",
       "<!DOCTYPE settings [\n<!ENTITY n SYSTEM \"/etc/hostname\">\n]>\n<settings><rate>&n;</rate></settings>",
       "(4): the entity &n;" + refused},
      {"entity in an attribute", "<settings>\n<deviceSettings deviceSerial=\"&s;\"/></settings>",
       "(2): the entity &s;" + refused},
      {"undeclared entity", "<settings><a>1 &x-1.b;</a></settings>", "(1): the entity &x-1.b;" + refused},
      {"long name", "<settings><a>&" + longName + ";</a></settings>",
       "(1): the entity &" + longName.substr(0, 64) + "..." + refused},
  };
  TempDirectory folder;
  const auto file = folder.path() / "entities.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.text);
    EXPECT_EQ(test::thrownText<boost::property_tree::xml_parser_error>([&] { readSettingsXml(file); }),
              file.string() + c.message);
  }
}

TEST(SettingsFileReading, ACharacterReferencePastTheLastCharacterFailsAtItsLine) {
  // However many digits it has: a count that came round at 64 bits would name "9" (0x39) here.
  const char* references[] = {"&#x10000000000000039;", "&#18446744073709551673;", "&#x110000;", "&#1114112;",
                              "&#x0000000000000000000000000110000;"};
  TempDirectory folder;
  const auto file = folder.path() / "references.xml";
  for (const char* reference : references) {
    SCOPED_TRACE(reference);
    writeFile(file, std::string("<settings>\n<rate>") + reference + "</rate>\n</settings>");
    EXPECT_EQ(test::thrownText<boost::property_tree::xml_parser_error>([&] { readSettingsXml(file); }),
              file.string() + "(2): invalid numeric character entity");
  }
  // The last character and leading zeros are characters still.
  std::istringstream last("<a>&#x10FFFF;&#x0000000000000000000039;</a>");
  EXPECT_EQ(parseSettingsXml(last).get<std::string>("a"), std::string("\xF4\x8F\xBF\xBF") + "9");
}

TEST(SettingsFileReading, AnAmpersandThatBeginsNoEntityReferenceStaysText) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"<a>1 & 2</a>", "1 & 2"},         {"<a>&n</a>", "&n"},        {"<a>&1;</a>", "&1;"},
      {"<a>&amp;n;</a>", "&n;"},         {"<a>&#65;&lt;</a>", "A<"}, {"<a>&;</a>", "&;"},
      {"<a><![CDATA[&n;]]></a>", "&n;"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(parseSettingsXml(in).get<std::string>("a"), c.value) << c.text;
  }
}

TEST(SettingsFileReading, ATextVectorKeepsItsTextAsWrittenAndOtherValuesAreTrimmed) {
  // Bytes 9 to 13 and runs of spaces, as a save writes them; the reader once made them one space each.
  const std::string spaced = "  two  spaces\tTAB\nLF\x0b\x0c\rCR  ";
  const struct {
    const char* element;
    std::string value;
  } cases[] = {
      {"<v vectortype=\"6\">", spaced},
      {"<v vectortype=\" 6 \">", spaced},
      {"<v vectortype=\"asciiz\">", spaced},
      {"<v stringtype=\"text\">", spaced},
      {"<v complextype=\"double\" vectortype=\"6\">", spaced},
      // Numbers and texts of other types as they always were: trimmed, inner runs one space.
      {"<v vectortype=\"5\">", "two spaces TAB LF CR"},
      {"<v vectortype=\"ascii\">", "two spaces TAB LF CR"},
      {"<v>", "two spaces TAB LF CR"},
  };
  for (const auto& c : cases) {
    std::istringstream in("<nodes>" + std::string(c.element) + spaced + "</v></nodes>");
    EXPECT_EQ(parseSettingsXml(in).get<std::string>("nodes.v"), c.value) << c.element;
  }
}

TEST(SettingsFileReading, AnAttributeGivenTwiceIsRefusedAtItsLine) {
  // The property tree's reader takes the first and passes over the other without a word.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"<settings>\n<nodes>\n<v vectortype=\"uint8\"\n vectortype=\"double\">1</v></nodes></settings>",
       "(4): the attribute 'vectortype' is given twice"},
      {"<settings>\n<deviceSettings deviceSerial=\"dev1\" deviceType=\"A\" deviceSerial=\"dev2\"/></settings>",
       "(2): the attribute 'deviceSerial' is given twice"},
      {"<a b='1' b='1'/>", "(1): the attribute 'b' is given twice"},
  };
  TempDirectory folder;
  const auto file = folder.path() / "twice.xml";
  for (const auto& c : cases) {
    writeFile(file, c.text);
    EXPECT_EQ(test::thrownText<boost::property_tree::xml_parser_error>([&] { readSettingsXml(file); }),
              file.string() + c.message);
  }
  std::istringstream distinct("<a b='1' c='1' B='2'/>");
  EXPECT_EQ(parseSettingsXml(distinct).get_child("a.<xmlattr>").size(), 3u);
}

TEST(SettingsFileReading, AnElementLeftOpenIsToldAtItsOwnLine) {
  // Not at the end of the file, which says nothing of where the closing tag went missing. Any closing tag
  // closes the innermost element: the one left open is the one the text ends in.
  const struct {
    const char* name;
    std::string text;
    std::string message;  // after "<file>"
  } cases[] = {
      {"a file cut short", "<settings>\n  <head>\n  </head>\n  <deviceSettings>\n    <nodes>\n      <a>1</a>\n",
       "(5): unexpected end of data: the element 'nodes' is not closed"},
      {"a closing tag too few", "<settings>\n<nodes>\n<rate>1\n</nodes>\n\n\n</settings>",
       "(1): unexpected end of data: the element 'settings' is not closed"},
      // Lines of the text as it was, though references before the element shortened it where it was read.
      {"after references over lines", "<settings>\n<t>&amp;&amp;\n&amp;\n</t>\n<open x='&lt;\n'>\n<a/>\n",
       "(5): unexpected end of data: the element 'open' is not closed"},
      {"a long name", "<a>\n<" + std::string(100, 'n') + ">",
       "(2): unexpected end of data: the element '" + std::string(64, 'n') + "...' is not closed"},
  };
  TempDirectory folder;
  const auto file = folder.path() / "open.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file, c.text);
    std::vector<uint32_t> lines;
    EXPECT_EQ(test::thrownText<boost::property_tree::xml_parser_error>([&] { readSettingsXml(file, lines); }),
              file.string() + c.message);
    // The same without asking for the lines of the elements, as a save reads the file it replaces.
    EXPECT_EQ(test::thrownText<QVException>([&] { readSettingsFile(file); }),
              "Settings file " + file.string() + " cannot be read: " + file.string() + c.message);
  }
}

}  // namespace
}  // namespace vexal
