// The parts of a load that need no data server: the order of the writes, the features switched off
// first, and the values read from a device element before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <boost/regex.hpp>

#include "settingsfile/SettingsLoad.h"
#include "settingsfile/SettingsValueText.h"
#include "settingsfile/SettingsXmlReader.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using Paths = std::vector<std::string>;

// Returned by value: the parsed document is a temporary that ends with the return statement, so
// the caller gets a copy of the nodes element and not a reference into it.
SettingsTree nodesOf(const std::string& text) {
  std::istringstream in("<nodes>" + text + "</nodes>");
  return parseSettingsXml(in).get_child("nodes");
}

// The two paths of a reference trade places and the others keep theirs. In the third row ENABLE at
// position 0 and DEMODSELECT at position 2 are exchanged around "/D/X", which stays at 1, and the
// pair of reference 1 is exchanged as well. The last row shows that reference 1 alone, without
// reference 0 in the list, is left in the order given.
TEST(SettingsLoadOrder, TheDemodulatorSelectionOfAReferenceIsWrittenBeforeItsEnable) {
  const struct {
    Paths list;
    Paths ordered;
  } cases[] = {
      {{"/D/EXTREFS/0/ENABLE", "/D/EXTREFS/0/DEMODSELECT"}, {"/D/EXTREFS/0/DEMODSELECT", "/D/EXTREFS/0/ENABLE"}},
      {{"/D/EXTREFS/0/DEMODSELECT", "/D/EXTREFS/0/ENABLE"}, {"/D/EXTREFS/0/DEMODSELECT", "/D/EXTREFS/0/ENABLE"}},
      {{"/D/EXTREFS/0/ENABLE", "/D/X", "/D/EXTREFS/0/DEMODSELECT", "/D/EXTREFS/1/ENABLE", "/D/EXTREFS/1/DEMODSELECT"},
       {"/D/EXTREFS/0/DEMODSELECT", "/D/X", "/D/EXTREFS/0/ENABLE", "/D/EXTREFS/1/DEMODSELECT", "/D/EXTREFS/1/ENABLE"}},
      // Lower case paths stay where they are; without reference 0 nothing moves.
      {{"/d/extrefs/0/enable", "/d/extrefs/0/demodselect"}, {"/d/extrefs/0/enable", "/d/extrefs/0/demodselect"}},
      {{"/D/EXTREFS/1/ENABLE", "/D/EXTREFS/1/DEMODSELECT"}, {"/D/EXTREFS/1/ENABLE", "/D/EXTREFS/1/DEMODSELECT"}},
  };
  for (const auto& c : cases) {
    // The ordering works in place and the rows are const, so it gets a copy.
    Paths list = c.list;
    orderExtRefNodes(list);
    EXPECT_EQ(list, c.ordered);
  }
}

// The output ranges and references are switched off for each type and option set here. The options
// add the rest: PID brings the PLL paths along with the PID ones for CIMRALI and DEFAULT, but only
// the PID ones for ARVELLI, which needs PLL for the others. The last two paths belong to no row:
// one is no such feature, the other goes on after a name that is.
TEST(SettingsLoadOrder, FeaturesSwitchedOffDependOnTheTypeAndOptions) {
  const Paths nodes = {"/DEV1/SIGOUTS/0/AUTORANGE", "/dev1/sigouts/1/autorange",  "/DEV1/EXTREFS/0/ENABLE",
                       "/DEV1/PIDS/0/ENABLE",       "/DEV1/PLLS/0/ENABLE",        "/DEV1/PLLS/1/AUTOBW",
                       "/DEV1/PLLS/0/AUTOCOEFF",    "/DEV1/IMPS/0/ENABLE",        "/DEV1/INPUTPWAS/0/INPUTINTERLOCK",
                       "/DEV1/DEMODS/0/ENABLE",     "/DEV1/SIGOUTS/0/AUTORANGE/X"};
  const struct {
    const char* type;
    std::set<std::string> options;
    Paths off;
  } cases[] = {
      {"CIMRALI", {}, {nodes[0], nodes[1], nodes[2]}},
      {"CIMRALI", {"PID", "IA"}, {nodes[0], nodes[1], nodes[2], nodes[3], nodes[4], nodes[5], nodes[6], nodes[7]}},
      {"ARVELLI", {"PID"}, {nodes[0], nodes[1], nodes[2], nodes[3]}},
      {"arvelli", {"PLL", "BOX"}, {nodes[0], nodes[1], nodes[2], nodes[4], nodes[5], nodes[6], nodes[8]}},
      // Only the type's beginning counts: the default device type is no ARVEL here.
      {"DEFAULT", {"PID"}, {nodes[0], nodes[1], nodes[2], nodes[3], nodes[4], nodes[5], nodes[6]}},
  };
  for (const auto& c : cases) {
    // Case must be ignored: nodes[1] is written in lower case and is expected in every row, and
    // the type "arvelli" is there to show that the type's case does not count either.
    const boost::regex pattern(automaticFeaturesPattern(c.type, c.options), boost::regex::perl | boost::regex::icase);
    Paths off;
    // The matches are collected in the order of nodes, so a row has to list its expected paths in
    // that order too. The whole path must match, which keeps "/DEV1/SIGOUTS/0/AUTORANGE/X" out.
    for (const auto& path : nodes)
      if (boost::regex_match(path, pattern)) off.push_back(path);
    EXPECT_EQ(off, c.off) << c.type;
  }
}

// Nine paths are listed and five give a write. The other four cover the ways to get none without
// stopping the load: a value that is not finite, an empty element, an element that is not there
// and a vector type that is not supported.
TEST(SettingsLoadValues, EveryListedNodeGetsTheValueItsElementHolds) {
  // An index in a path is an element with "ch" before the number: "/DEV1/DEMODS/0/RATE" is looked
  // up as demods.ch0.rate.
  const SettingsTree nodes = nodesOf(R"(
    <demods><ch0><rate>1674.107177734375</rate><order>nan</order><enable></enable></ch0></demods>
    <sigouts><ch0><gain complextype="double"><real>1.5</real><imag>-2</imag></gain></ch0></sigouts>
    <awgs><ch0><wave vectortype="uint16">1,2,3</wave><text vectortype="asciiz">abc</text>
      <odd vectortype="12">1</odd></ch0></awgs>
    <name stringtype="text">  two  spaces </name>)");
  // Has to exist before the read, whose messages are checked at the end of the test.
  test::LogCapture log;
  const auto writes = readSettingWrites(nodes,
                                        {"/DEV1/DEMODS/0/RATE", "/DEV1/DEMODS/0/ORDER", "/DEV1/DEMODS/0/ENABLE",
                                         "/DEV1/DEMODS/0/PHASESHIFT", "/DEV1/SIGOUTS/0/GAIN", "/DEV1/AWGS/0/WAVE",
                                         "/DEV1/AWGS/0/TEXT", "/DEV1/AWGS/0/ODD", "/DEV1/NAME"},
                                        "dev1");
  // Stops the test on a wrong count, as the lines below index up to writes[4].
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0].path, "/DEV1/DEMODS/0/RATE");
  EXPECT_EQ(writes[0].kind, SettingWrite::Kind::number);
  // Compared without tolerance: 1674.107177734375 is 1674 + 439/4096, which a double holds
  // exactly.
  EXPECT_EQ(writes[0].number, 1674.107177734375);
  EXPECT_EQ(writes[1].kind, SettingWrite::Kind::complex);
  EXPECT_EQ(writes[1].complexValue, std::complex<double>(1.5, -2.0));
  EXPECT_EQ(writes[2].kind, SettingWrite::Kind::vector);
  EXPECT_EQ(writes[2].elementType, QV_VECTOR_ELEMENT_TYPE_UINT16);
  // Two bytes for each uint16 element, low byte first, so three elements make six bytes.
  EXPECT_EQ(writes[2].bytes, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0}));
  EXPECT_EQ(writes[3].elementType, QV_VECTOR_ELEMENT_TYPE_ASCIIZ);
  // The zero at the end is not in the file: the load adds it to a text vector.
  EXPECT_EQ(writes[3].bytes, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(writes[4].kind, SettingWrite::Kind::text);
  EXPECT_EQ(writes[4].text, "  two  spaces ");
  EXPECT_TRUE(log.contains("Path 'demods.ch0.phaseshift' not found in settings file."));
  // An unknown type given as a number is logged and passed over, whereas an unknown type name such
  // as "Double" stops the load, as the next test shows.
  EXPECT_TRUE(log.contains("Unsupported CoreVectorData type 12 found while loading settings /DEV1/AWGS/0/ODD"));
}

// Each row lists a single setting whose element makes the read throw, so no list of writes comes
// back that could be carried out in part.
TEST(SettingsLoadValues, AnUnreadableValueStopsTheLoadBeforeAnyWrite) {
  const struct {
    std::string element;
    // Some part of the message, not always its beginning: the row of 400 nines starts at the
    // closing quote, since the value before it is quoted shortened.
    const char* message;
  } cases[] = {
      {R"(<x complextype="double"><real>1</real></x>)", "The complex setting '/DEV1/X' has no imag part"},
      {R"(<x complextype="double"><imag>1</imag></x>)", "The complex setting '/DEV1/X' has no real part"},
      // A complex value that lost its type is no plain value left empty.
      {R"(<x><real>1</real><imag>2</imag></x>)", "The setting '/DEV1/X' is given as elements without its type"},
      {R"(<x><!-- note --><imag>2</imag></x>)", "The setting '/DEV1/X' is given as elements without its type"},
      // A part that is no number, as a plain value reads numbers, is named with the setting.
      {R"(<x complextype="double"><real>one</real><imag>2</imag></x>)",
       "The real part 'one' of the complex setting '/DEV1/X' is not a number"},
      {R"(<x complextype="double"><real>1</real><imag>1e999</imag></x>)",
       "The imag part '1e999' of the complex setting '/DEV1/X' is not a number"},
      // A part a save writes for no finite number does not excuse the other part.
      {R"(<x complextype="double"><real>nan</real><imag>two</imag></x>)",
       "The imag part 'two' of the complex setting '/DEV1/X' is not a number"},
      {R"(<x complextype="double"><real>+inf</real><imag>inf</imag></x>)",
       "The real part '+inf' of the complex setting '/DEV1/X' is not a number"},
      {R"(<x complextype="double"><real></real><imag>nan</imag></x>)",
       "The real part '' of the complex setting '/DEV1/X' is not a number"},
      // A plain value that is no number would leave the setting as it was while the load reports success.
      {"<x>abc</x>", "The value 'abc' of the setting '/DEV1/X' is not a number"},
      {"<x>12abc</x>", "The value '12abc' of the setting '/DEV1/X' is not a number"},
      {"<x>1e999</x>", "The value '1e999' of the setting '/DEV1/X' is not a number"},
      {"<x>+inf</x>", "The value '+inf' of the setting '/DEV1/X' is not a number"},
      // References to no character, or to character 0, decode to a zero byte, quoted as the reference.
      {"<x>1&#;2</x>", "The value '1&#0;2' of the setting '/DEV1/X' is not a number"},
      {"<x>1&#0;2</x>", "The value '1&#0;2' of the setting '/DEV1/X' is not a number"},
      {R"(<x vectortype="uint8">a</x>)",
       "The element 'a' of the vector setting '/DEV1/X' cannot be read: invalid stoul argument"},
      {R"(<x vectortype="Double">1</x>)",
       "The vector type 'Double' of the setting '/DEV1/X' is unknown: a vector type is a number from 0 to 8 or one "
       "of uint8, uint16, uint32, uint64, float, double, asciiz, complex_float, complex_double"},
      {R"(<x vectortype="">1</x>)", "The vector type '' of the setting '/DEV1/X' is unknown: a vector type is"},
      {R"(<x vectortype="complex_double">1|2,1|</x>)",
       "The element '1|' of the vector setting '/DEV1/X' cannot be read: bad lexical cast"},
      // A whole number no double holds.
      {"<x>" + std::string(400, '9') + "</x>", "' of the setting '/DEV1/X' is out of range"},
      // Given twice, the first would be taken and the other passed over without a word.
      {"<x>1</x><x>2</x>", "The element 'x' of the setting '/DEV1/X' is given twice"},
      {R"(<x complextype="double"><real>1</real><imag>2</imag><real>3</real></x>)",
       "The complex setting '/DEV1/X' has more than one real part"},
      // Texts: a reference to character 0 or to a surrogate half names no character.
      {R"(<x stringtype="text">a&#0;</x>)", "The text 'a&#0;' of the setting '/DEV1/X' holds character 0"},
      {R"(<x stringtype="text">&#xDFFF;</x>)",
       "The text '\\xed\\xbf\\xbf' of the setting '/DEV1/X' holds a surrogate, no character"},
  };
  for (const auto& c : cases) {
    try {
      // The tree made by nodesOf is a temporary, but it lives until the end of this full
      // expression and so outlasts the read.
      readSettingWrites(nodesOf(c.element), {"/DEV1/X"}, "dev1");
      // Reached only when nothing was thrown. It names the element, as the rows have no label.
      ADD_FAILURE() << "read: " << c.element;
    } catch (const std::exception& e) {
      // Looks for the row's text anywhere in the message and prints the whole message if it is
      // missing.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(SettingsLoadValues, AWholeNumberBeyondWhatADoubleHoldsIsAnIntegerWriteWithEveryDigit) {
  // A double holds 53 bits: written as one, 2^53 + 1 would reach an integer setting as 2^53.
  constexpr double kNone = 0.0;
  const struct {
    const char* text;
    SettingWrite::Kind kind;
    // Zero in the rows of kind number, as number is zero in those of kind integer. Both fields are
    // compared in every row, so the field a write does not use has to stay at zero.
    int64_t integer;
    double number;
    // Set for plain digits outside 64 bits, not for a number written with an exponent:
    // 9223372036854775808 and 9.2233720368547758e+18 give the same double, but only the first sets
    // it. For -9223372036854775809 the flag is the one trace left, because the double rounds to
    // -2^63, which is itself a valid integer.
    bool beyondInteger;
  } cases[] = {
      {"9007199254740993", SettingWrite::Kind::integer, 9007199254740993, kNone, false},
      {"-9007199254740993", SettingWrite::Kind::integer, -9007199254740993, kNone, false},
      {"9223372036854775807", SettingWrite::Kind::integer, INT64_MAX, kNone, false},
      {"-9223372036854775808", SettingWrite::Kind::integer, INT64_MIN, kNone, false},
      {" +09223372036854775807\n", SettingWrite::Kind::integer, INT64_MAX, kNone, false},
      // Exact as a double: written as one, as always.
      {"9007199254740992", SettingWrite::Kind::number, 0, 9007199254740992.0, false},
      {"-9007199254740992", SettingWrite::Kind::number, 0, -9007199254740992.0, false},
      {" +42\n", SettingWrite::Kind::number, 0, 42.0, false},
      {"-0", SettingWrite::Kind::number, 0, -0.0, false},
      // Beyond the integers: a double, which the load refuses for an integer setting.
      {"9223372036854775808", SettingWrite::Kind::number, 0, 9223372036854775808.0, true},
      {"-9223372036854775809", SettingWrite::Kind::number, 0, -9223372036854775808.0, true},
      {"1e3", SettingWrite::Kind::number, 0, 1000.0, false},
      {"9.2233720368547758e+18", SettingWrite::Kind::number, 0, 9223372036854775808.0, false},
  };
  for (const auto& c : cases) {
    const SettingsTree nodes = nodesOf(std::string("<x>") + c.text + "</x>");
    const auto writes = readSettingWrites(nodes, {"/DEV1/X"}, "dev1");
    ASSERT_EQ(writes.size(), 1u) << c.text;
    EXPECT_EQ(writes[0].kind, c.kind) << c.text;
    EXPECT_EQ(writes[0].integer, c.integer) << c.text;
    EXPECT_EQ(writes[0].number, c.number) << c.text;
    // Needed beside the comparison above, because -0.0 == 0.0 holds: a lost sign in the row "-0"
    // would otherwise go unnoticed.
    EXPECT_EQ(std::signbit(writes[0].number), std::signbit(c.number)) << c.text;
    EXPECT_EQ(writes[0].beyondInteger, c.beyondInteger) << c.text;
  }
}

// The look-up returns a pointer into the tree, or null when the device has no element. More than
// one candidate is an error and not a choice of the first.
TEST(SettingsLoadValues, ADeviceFindsItsOwnSettingsAndNoSecondOnes) {
  const auto document = [](const std::string& elements) {
    std::istringstream in("<settings>\n" + elements + "</settings>");
    return parseSettingsXml(in);
  };
  // Named and kept, since the check below compares addresses of elements inside this very tree.
  const SettingsTree two = document(R"(<deviceSettings deviceType="A" deviceSerial="dev1"/>
    <deviceSettings deviceType="A" deviceSerial="dev2"/>
)");
  // Comparing addresses proves which element was found, even where two have equal content. The
  // second child is the second device because white space between elements makes no child of its
  // own.
  EXPECT_EQ(findOwnDeviceSettings(two, "dev2"), &std::next(two.get_child("settings").begin())->second);
  // A device the file does not mention gives null and no exception, so the caller has to test for
  // it.
  EXPECT_EQ(findOwnDeviceSettings(two, "dev3"), nullptr);
  // The serial as a user may type it: in another letter case, with white space around it.
  for (const char* serial : {"DEV2", " dev2 ", "\tDev2\n"}) {
    const SettingsTree typed = document(std::string(R"(<deviceSettings deviceType="A" deviceSerial="dev1"/>
    <deviceSettings deviceType="A" deviceSerial=")") +
                                        serial + "\"/>\n");
    EXPECT_EQ(findOwnDeviceSettings(typed, "dev2"), &std::next(typed.get_child("settings").begin())->second) << serial;
    // Serials are compared whole: "dev2" is the beginning of "dev22" and still no match.
    EXPECT_EQ(findOwnDeviceSettings(typed, "dev22"), nullptr) << serial;
  }
  const SettingsTree twice = document(R"(<deviceSettings deviceSerial="dev2"/>
    <deviceSettings deviceSerial="dev2"/>
)");
  // The message names the device as the caller gave it.
  EXPECT_EQ(test::thrownText<std::exception>([&] { findOwnDeviceSettings(twice, "dev2"); }),
            "The settings file gives the device settings of dev2 more than once");
  // Two elements stand at the top level here, each with a device of its own, so neither serial is
  // given twice.
  std::istringstream in(R"(<settings><deviceSettings deviceSerial="dev1"/></settings>
    <settings><deviceSettings deviceSerial="dev2"/></settings>)");
  const SettingsTree twoSettings = parseSettingsXml(in);
  // Both serials are refused, also dev1, which the first settings element holds: the doubled
  // element is an error wherever the device stands.
  for (const char* device : {"dev1", "dev2"})
    EXPECT_EQ(test::thrownText<std::exception>([&] { findOwnDeviceSettings(twoSettings, device); }),
              "The settings file gives the element 'settings' more than once");
}

// The ten paths split into three writes (F, G and H), six notes and one setting, E, that leaves
// neither.
TEST(SettingsLoadValues, SettingsTheFileGivesNoValueForAreNotedAsSkipped) {
  // There is no element i, which gives "not in the file". The element j is there but holds only a
  // child, so it counts as one without a value.
  const SettingsTree nodes = nodesOf(R"(
    <a></a><b/><c vectortype="99">1</c><d vectortype=" 9 ">1</d><e>nan</e><f stringtype="text"/><g>1</g>
    <h stringtype="text">&#xE000;&#x10FFFF;</h><j><k>1</k></j>)");
  // Filled by the read through the pointer passed as its last argument, in the order of the paths.
  std::vector<SkippedSetting> skipped;
  const auto writes = readSettingWrites(
      nodes,
      {"/DEV1/A", "/DEV1/B", "/DEV1/C", "/DEV1/D", "/DEV1/E", "/DEV1/F", "/DEV1/G", "/DEV1/H", "/DEV1/I", "/DEV1/J"},
      "dev1", {}, &skipped);
  // A value a save writes for no finite number is no edit: skipped without a word.
  ASSERT_EQ(writes.size(), 3u);
  // F is empty like A and B but has a string type: an empty text is a value and is written, while
  // an empty plain element is skipped.
  EXPECT_EQ(writes[0].path, "/DEV1/F");
  EXPECT_EQ(writes[1].path, "/DEV1/G");
  // The UTF-8 bytes of U+E000, the first character after the surrogates, and of U+10FFFF, the last
  // one there is. Both edges must pass, as the surrogates below the first are refused.
  EXPECT_EQ(writes[2].text, "\xee\x80\x80\xf4\x8f\xbf\xbf");
  // Turned into pairs so that the whole list can be compared at once, with its order and its
  // length.
  std::vector<std::pair<std::string, std::string>> noted;
  for (const auto& s : skipped) noted.emplace_back(s.path, s.reason);
  EXPECT_EQ(noted, (std::vector<std::pair<std::string, std::string>>{{"/DEV1/A", "no value"},
                                                                     {"/DEV1/B", "no value"},
                                                                     {"/DEV1/C", "vector type '99' unknown"},
                                                                     {"/DEV1/D", "vector type ' 9 ' unknown"},
                                                                     {"/DEV1/I", "not in the file"},
                                                                     {"/DEV1/J", "no value"}}));
  EXPECT_EQ(skippedSettingsMessage("f.xml", {{"/dev1/a", "no value"}, {"/dev1/b", "not in the file"}}),
            "Settings file f.xml was loaded except for the settings it gives no value for, which keep their values: "
            "'/dev1/a' (no value), '/dev1/b' (not in the file)");
  // More than the message names: it lists 20 settings and counts the other 25 - 20 = 5.
  const std::vector<SkippedSetting> many(25, {"/dev1/x", "not in the file"});
  const std::string message = skippedSettingsMessage("f.xml", many);
  // Each named setting stands between two quotes and the file name has none, so 20 settings make
  // 40.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\''), 40);
  EXPECT_TRUE(message.ends_with("'/dev1/x' (not in the file) and 5 more")) << message;
}

TEST(SettingsLoadValues, APlainValueASaveWritesForNoFiniteNumberIsSkippedWithoutAWord) {
  // These texts stand for no edit by a user. The empty one does leave a note when a list for
  // skipped settings is passed, but here none is, and nothing is logged in its place.
  for (const char* text : {"nan", "inf", "-inf", ""}) {
    // Made anew for each text, so that a message logged for one is not counted against the next.
    test::LogCapture log;
    EXPECT_TRUE(readSettingWrites(nodesOf(std::string("<x>") + text + "</x>"), {"/DEV1/X"}, "dev1").empty()) << text;
    EXPECT_TRUE(log.records().empty()) << text;
  }
}

// One part that is not finite drops the complex value as a whole: for "nan" and 0.5 the 0.5 is not
// written on its own. The setting y after it shows that the load goes on to the next path.
TEST(SettingsLoadValues, AComplexValueWithAPartASaveWritesForNoFiniteNumberIsSkippedWithoutAWord) {
  const struct {
    const char* real;
    const char* imag;
  } cases[] = {{"nan", "0.5"}, {"0.5", "nan"}, {"inf", "-2"}, {"1", "-inf"}, {"nan", "nan"}, {"-inf", "inf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.real) + ", " + c.imag);
    test::LogCapture log;
    const auto writes = readSettingWrites(nodesOf(std::string(R"(<x complextype="double"><real>)") + c.real +
                                                  "</real><imag>" + c.imag + "</imag></x><y>3</y>"),
                                          {"/DEV1/X", "/DEV1/Y"}, "dev1");
    // The single write has to be that of Y, so X left nothing behind.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].path, "/DEV1/Y");
    EXPECT_TRUE(log.records().empty());
  }
}

TEST(SettingsLoadValues, AValueThatIsNoNumberFailsTheLoadAtItsLine) {
  // The line counts the file as it is, whatever comes before: references that decode to line ends or stand
  // before them, line ends inside tags, comments and sections.
  const struct {
    const char* name;
    std::string text;
    int line;
  } cases[] = {
      {"plain", "<settings>\n<nodes>\n<x>abc</x>\n</nodes>\n</settings>", 3},
      {"references before line ends", "<settings>\n<nodes><a>&amp;\n&#10;&#xA;\n</a>\n<x>abc</x></nodes></settings>",
       5},
      {"line ends in tags", "<settings\n>\n<nodes\n a\n=\n'1&#10;'\n>\n<b\n/>\n<x\n>abc</x></nodes></settings>", 10},
      {"comments and sections", "<settings><!--\n\n--><nodes><![CDATA[\n]]>\n<x>\nabc\n</x></nodes></settings>", 5},
      {"complex part",
       "<settings><nodes>\n<x complextype='double'>\n<real>1</real>\n<imag>two</imag></x></nodes></settings>", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy that can be written to, as the rows are const.
    std::string text = c.text;
    std::vector<uint32_t> lines;
    // The bound on the tree follows from the length of the text, and the parser fills lines with
    // the place of the elements for the locator below.
    const SettingsTree document = parseSettingsText(text, "settings.xml", settingsTreeBound(text.size()), &lines);
    // The locator gets the tree and the lines of one and the same parse. The read below then walks
    // a child of that tree itself, not a copy such as nodesOf makes.
    const ElementLocator where(document, "settings.xml", lines);
    // The property tree's base error class is asked for, which also covers the errors derived from
    // it.
    const std::string failure = test::thrownText<boost::property_tree::ptree_error>(
        [&] { readSettingWrites(document.get_child("settings.nodes"), {"/DEV1/X"}, "dev1", where); });
    // Takes the message up to and including its first ")", that is the file and line. If there is
    // none, npos + 1 wraps to 0 and the empty text fails the comparison.
    EXPECT_EQ(failure.substr(0, failure.find(')') + 1), "settings.xml(" + std::to_string(c.line) + ")") << failure;
    EXPECT_NE(failure.find("is not a number"), std::string::npos) << failure;
  }
}

// The same text goes into both parts, so a part that is read differently from the other fails the
// row. White space around a number, a leading plus, and a point without digits on one side are
// accepted.
TEST(SettingsLoadValues, ComplexPartsAreNumbersAsPlainValuesAre) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{" 1.5 ", 1.5}, {".5", 0.5}, {"-2E+3", -2000.0}, {"+7.", 7.0}, {"\n4e-1\t", 0.4}};
  for (const auto& c : cases) {
    const std::string element =
        std::string(R"(<x complextype="double"><real>)") + c.text + "</real><imag>" + c.text + "</imag></x>";
    const auto writes = readSettingWrites(nodesOf(element), {"/DEV1/X"}, "dev1");
    ASSERT_EQ(writes.size(), 1u) << c.text;
    // Exact comparison holds even for 0.4, which no double holds: the text and the literal both
    // give the double nearest to it.
    EXPECT_EQ(writes[0].complexValue, std::complex<double>(c.value, c.value)) << c.text;
  }
}

TEST(SettingsLoadOrder, TheFeatureMatcherAgreesWithTheExpression) {
  const std::string patterns[] = {
      automaticFeaturesPattern("CIMRALI", {}),
      automaticFeaturesPattern("CIMRALI", {"PID", "IA", "BOX"}),
      automaticFeaturesPattern("ARVELLI", {"PLL", "PID"}),
      // Patterns whose alternatives do not all end in a fixed text: every path goes to the expression.
      "(.*/SIGOUTS/.*/AUTORANGE|.*/EXTREFS/.*/ENABLE)",
      ".*/PIDS/[0-9]/ENABLE|.*/X",
      ".*/A\\|B",
      ".*/ENABLE|.*",
      ".*/ENABLE|",
      "/DEV1/X",
  };
  // Near misses stand beside the matches: text after the feature's name, a two-digit index where
  // the pattern allows one digit, and "ENABLE" without the slash that "/ENABLE" has.
  const Paths paths = {"/DEV1/SIGOUTS/0/AUTORANGE",
                       "/dev1/sigouts/1/autorange",
                       "/DEV1/SIGOUTS/0/AUTORANGE/X",
                       "/DEV1/SIGOUTS/0/AUTORANGEX",
                       "/DEV1/EXTREFS/0/ENABLE",
                       "/DEV1/DEMODS/0/ENABLE",
                       "/DEV1/PIDS/0/ENABLE",
                       "/DEV1/PIDS/10/ENABLE",
                       "/DEV1/PLLS/1/AutoBw",
                       "/DEV1/IMPS/0/ENABLE",
                       "/DEV1/INPUTPWAS/0/INPUTINTERLOCK",
                       "/DEV1/A|B",
                       "/DEV1/A",
                       "B",
                       "/DEV1/X",
                       "/dev1/x",
                       "ENABLE",
                       "/ENABLE",
                       ""};
  for (const auto& pattern : patterns) {
    const AutomaticFeatureMatcher matcher(pattern);
    // The reference for the comparison, with the same flags as in the test of the switched off
    // features.
    const boost::regex expression(pattern, boost::regex::perl | boost::regex::icase);
    size_t matched = 0;
    for (const auto& path : paths) {
      EXPECT_EQ(matcher.matches(path), boost::regex_match(path, expression)) << pattern << " on " << path;
      matched += matcher.matches(path) ? 1 : 0;
    }
    // Agreement on paths that match nothing would prove little, so each pattern has to match at
    // least one.
    EXPECT_GT(matched, 0u) << pattern;
  }
}

TEST(SettingsLoadValues, ElementsAreFoundWhateverTheOrderOfThePaths) {
  // Paths are looked up along the elements of the path before; each order must find what a look-up of
  // the path on its own finds.
  const SettingsTree nodes = nodesOf(R"(
    <a><ch0><x>1</x><y>2</y></ch0><ch1><x>3</x></ch1><z>4</z></a>
    <b><c><d>6</d></c><e>7</e></b>
    <f>8</f>
    <g><h>9</h></g>)");
  const struct {
    const char* name;
    Paths paths;
    // Fixed by hand, so that the comparison does not pass merely because both look-ups find too
    // little.
    size_t found;
  } cases[] = {
      {"in document order",
       {"/DEV1/A/0/X", "/DEV1/A/0/Y", "/DEV1/A/1/X", "/DEV1/A/Z", "/DEV1/B/C/D", "/DEV1/B/E", "/DEV1/F"},
       7},
      {"back to an earlier branch",
       {"/DEV1/A/1/X", "/DEV1/A/0/X", "/DEV1/B/C/D", "/DEV1/A/1/X", "/DEV1/A/0/Y", "/DEV1/F", "/DEV1/A/Z"},
       7},
      {"missing elements between found ones",
       {"/DEV1/A/2/X", "/DEV1/A/2/Y", "/DEV1/A/0/X", "/DEV1/Q/0/X", "/DEV1/A/0/Q", "/DEV1/A/0/Y", "/DEV1/A/0/X/Q"},
       2},
      {"shorter and longer paths", {"/DEV1/B/C/D", "/DEV1/B", "/DEV1/B/C/D", "/DEV1/B/C", "/DEV1/B/E"}, 3},
      {"dots and empty parts", {"/DEV1/G.H", "/DEV1/G/H.", "/DEV1/G..H", "/DEV1/G/H", "/DEV1/.G/H", "/DEV1/F."}, 4},
  };
  for (const auto& c : cases) {
    // What the property tree's own look-up of each path finds.
    std::vector<std::pair<std::string, double>> expected;
    // Each path is looked up from the top, with nothing carried over from the path before, which
    // makes the result independent of the order. A path listed twice is expected twice, as in the
    // row that goes back to an earlier branch.
    for (const auto& path : c.paths) {
      const auto element = nodes.get_child_optional(elementPath(loadElementPath(path, "dev1")));
      if (!element) continue;
      // A branch such as b is found but has no number of its own, so it is left out. That is why
      // the row of shorter and longer paths finds three of five: D twice, and E.
      if (const auto value = parseSettingNumber(element->data())) expected.emplace_back(path, *value);
    }
    // In the last row a dot splits a path as a slash does and one at the end adds nothing, so four
    // paths are found. The empty part in "G..H" and in ".G" names no element.
    EXPECT_EQ(expected.size(), c.found) << c.name;
    const std::vector<SettingWrite> writes = readSettingWrites(nodes, c.paths, "dev1");
    // The counts must agree before the loop below uses one index for both lists.
    ASSERT_EQ(writes.size(), expected.size()) << c.name;
    for (size_t k = 0; k < writes.size(); ++k) {
      // Writes keep the path as it was listed and the order of the list, whatever route the
      // look-up took through the tree.
      EXPECT_EQ(writes[k].path, expected[k].first) << c.name;
      EXPECT_EQ(writes[k].number, expected[k].second) << c.name << " " << writes[k].path;
    }
  }
}

}  // namespace
}  // namespace vexal
