// Every field of a setting's element against the spellings a user may give it by mistake: too long, of the
// wrong type, out of range, empty and given twice. The table says what a load makes of each: a write of a
// value, a setting skipped with a note, or the load refused naming the setting.
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "settingsfile/SettingsLoad.h"
#include "settingsfile/SettingsValueText.h"

namespace vexal {
namespace {

/// What a load makes of the element of the setting "/DEV1/X" (and of any other elements beside it).
std::string outcomeOf(const std::string& elements) {
  // Parsing and reading both stand inside the try, so a refusal by the XML reader (an attribute
  // given twice) and one by the load (a value that is no number) come back as the same kind of
  // outcome.
  try {
    std::istringstream in("<nodes>" + elements + "</nodes>");
    // Kept in a named variable because get_child below returns a reference into this tree.
    const SettingsTree document = parseSettingsXml(in);
    std::vector<SkippedSetting> skipped;
    // The device part of the path falls away and the rest is looked up in lower case, so "/DEV1/X"
    // names the element x directly under nodes. With the empty fourth argument no element lines
    // are known, and the load's refusals carry no file and line.
    const auto writes = readSettingWrites(document.get_child("nodes"), {"/DEV1/X"}, "dev1", {}, &skipped);
    if (!skipped.empty()) return "skipped: " + skipped.front().reason;
    // Neither a note nor a write is an outcome of its own: "nan" ends here, while an empty element
    // has left the note "no value" above.
    if (writes.empty()) return "skipped without a word";
    const SettingWrite& write = writes.front();
    // A double printed with 17 significant digits takes at most 24 characters, so the longest
    // text, the complex one, needs 8 + 24 + 1 + 24 characters and the final zero: 58 of the 64.
    char number[64];
    switch (write.kind) {
    case SettingWrite::Kind::integer: return "integer " + std::to_string(write.integer);
    case SettingWrite::Kind::number:
      // Seventeen digits tell any two doubles apart, so the text shows exactly which double was
      // made. The flag is printed as well, since the double alone does not tell that the file gave
      // a whole number outside 64 bits.
      std::snprintf(number, sizeof number, "number %.17g%s", write.number,
                    write.beyondInteger ? " (beyond the integers)" : "");
      return number;
    case SettingWrite::Kind::complex:
      std::snprintf(number, sizeof number, "complex %.17g|%.17g", write.complexValue.real(), write.complexValue.imag());
      return number;
    case SettingWrite::Kind::text: return "text '" + write.text + "'";
    case SettingWrite::Kind::vector: {
      std::string text = "vector " + std::to_string(write.elementType) + ":";
      for (const uint8_t byte : write.bytes) {
        // The space goes before the byte, so a vector without elements ends at its colon ("vector
        // 5:"). Bytes appear in stored order: 1,65535 as uint16 gives "01 00 ff ff", low byte
        // first.
        std::snprintf(number, sizeof number, " %02x", byte);
        text += number;
      }
      return text;
    }
    }
    // Reached only if the kind is none of those above. No row expects this text, so such a write
    // fails its row.
    return "?";
  } catch (const std::exception& e) {
    // Any standard exception counts as a refusal, so the rows fix the message and not the type
    // thrown.
    return std::string("refused: ") + e.what();
  }
}

// Vector rows show how far the leniency goes: 300 as uint8 keeps its low eight bits, 300 - 256 =
// 44, printed as 2c, and 1.9 is read up to the dot, giving 01.
TEST(SettingsFields, EverySpellingOfEveryFieldIsTakenAsWrittenSkippedOrRefused) {
  // The largest double has 309 digits before the point, so 400 nines are out of its range. They
  // are also longer than the 64 characters a message quotes before it puts "...".
  const std::string beyondDoubles(400, '9');
  const struct {
    const char* field;
    const char* spelling;
    // A string and not a pointer, because one row is put together at run time from beyondDoubles
    // and must own its text.
    std::string elements;
    std::string outcome;  // a refusal: its beginning
  } cases[] = {
      // A plain value: a whole number beyond 2^53 is an integer write with every digit, any other number a
      // double.
      {"plain", "as a save writes it", "<x>9007199254740993</x>", "integer 9007199254740993"},
      {"plain", "as a save writes it", "<x>0.10000000000000001</x>", "number 0.10000000000000001"},
      {"plain", "too long for an integer", "<x>9223372036854775808</x>",
       "number 9.2233720368547758e+18 (beyond the integers)"},
      {"plain", "too long for a double", "<x>" + beyondDoubles + "</x>",
       "refused: The value '" + beyondDoubles.substr(0, 64) +
           "...' of the setting '/DEV1/X' is "
           "out of range"},
      {"plain", "out of range", "<x>1e400</x>", "refused: The value '1e400' of the setting '/DEV1/X' is not a number"},
      {"plain", "wrong type", "<x>0x10</x>", "refused: The value '0x10' of the setting '/DEV1/X' is not a number"},
      {"plain", "wrong type", "<x>1,5</x>", "refused: The value '1,5' of the setting '/DEV1/X' is not a number"},
      {"plain", "wrong type", "<x>true</x>", "refused: The value 'true' of the setting '/DEV1/X' is not a number"},
      {"plain", "empty", "<x></x>", "skipped: no value"},
      {"plain", "empty", "<x> \n </x>", "skipped: no value"},
      {"plain", "as a save writes no finite number", "<x>nan</x>", "skipped without a word"},
      {"plain", "twice", "<x>1</x><x>2</x>", "refused: The element 'x' of the setting '/DEV1/X' is given twice"},
      {"plain", "attribute twice", "<x a='1' a='2'>1</x>",
       "refused: <unspecified file>(1): the attribute 'a' is given"},
      // A complex value.
      {"complex", "as a save writes it", R"(<x complextype="double"><real>1.5</real><imag>-2</imag></x>)",
       "complex 1.5|-2"},
      {"complex", "too short", R"(<x complextype="double"><real>1</real></x>)",
       "refused: The complex setting '/DEV1/X' has no imag part"},
      {"complex", "too long", R"(<x complextype="double"><real>1</real><imag>2</imag><imag>3</imag></x>)",
       "refused: The complex setting '/DEV1/X' has more than one imag part"},
      {"complex", "wrong type of part", R"(<x complextype="double"><real>a</real><imag>2</imag></x>)",
       "refused: The real part 'a' of the complex setting '/DEV1/X' is not a number"},
      {"complex", "out of range", R"(<x complextype="double"><real>1</real><imag>-1e999</imag></x>)",
       "refused: The imag part '-1e999' of the complex setting '/DEV1/X' is not a number"},
      {"complex", "empty part", R"(<x complextype="double"><real/><imag>1</imag></x>)",
       "refused: The real part '' of the complex setting '/DEV1/X' is not a number"},
      {"complex", "empty", R"(<x complextype="double"/>)", "refused: The complex setting '/DEV1/X' has no imag part"},
      {"complex", "any type name", R"(<x complextype=""><real>1</real><imag>2</imag></x>)", "complex 1|2"},
      {"complex", "without its type", "<x><real>1</real><imag>2</imag></x>",
       "refused: The setting '/DEV1/X' is given as elements without its type attribute"},
      {"complex", "type twice", R"(<x complextype="double" complextype="double"><real>1</real></x>)",
       "refused: <unspecified file>(1): the attribute 'complextype' is given twice"},
      // A vector: its type, then its elements, read as leniently as settings files always were.
      {"vector", "as a save writes it", R"(<x vectortype="uint16">1,65535</x>)", "vector 1: 01 00 ff ff"},
      {"vector", "element too long for its type", R"(<x vectortype="uint8">300</x>)", "vector 0: 2c"},
      {"vector", "element too long for 32 bits", R"(<x vectortype="uint32">4294967296</x>)",
       "refused: The element '4294967296' of the vector setting '/DEV1/X' cannot be read: stoul argument out of "
       "range"},
      {"vector", "element too long for 64 bits", R"(<x vectortype="uint64">18446744073709551616</x>)",
       "refused: The element '18446744073709551616' of the vector setting '/DEV1/X' cannot be read: stoull argument "
       "out of range"},
      {"vector", "element of the wrong type", R"(<x vectortype="uint8">1.9</x>)", "vector 0: 01"},
      {"vector", "element that is no number", R"(<x vectortype="double">x</x>)",
       "refused: The element 'x' of the vector setting '/DEV1/X' cannot be read: invalid stod argument"},
      {"vector", "element out of range", R"(<x vectortype="float">1e39</x>)",
       "refused: The element '1e39' of the vector setting '/DEV1/X' cannot be read: stof argument out of range"},
      {"vector", "type out of range", R"(<x vectortype="9">1</x>)", "skipped: vector type '9' unknown"},
      {"vector", "type out of range", R"(<x vectortype="-1">1</x>)", "skipped: vector type '-1' unknown"},
      {"vector", "type of the wrong spelling", R"(<x vectortype="UINT8">1</x>)",
       "refused: The vector type 'UINT8' of the setting '/DEV1/X' is unknown: a vector type is a number from 0 to 8"},
      {"vector", "empty type", R"(<x vectortype="">1</x>)",
       "refused: The vector type '' of the setting '/DEV1/X' is unknown: a vector type is a number from 0 to 8"},
      {"vector", "empty", R"(<x vectortype="double"/>)", "vector 5:"},
      {"vector", "empty text vector", R"(<x vectortype="6"/>)", "vector 6: 00"},
      {"vector", "text vector with white space", "<x vectortype=\"6\"> a\tb\n</x>", "vector 6: 20 61 09 62 0a 00"},
      {"vector", "type twice", R"(<x vectortype="uint8" vectortype="double">1</x>)",
       "refused: <unspecified file>(1): the attribute 'vectortype' is given twice"},
      {"vector", "twice", R"(<x vectortype="uint8">1</x><x vectortype="uint8">2</x>)",
       "refused: The element 'x' of the setting '/DEV1/X' is given twice"},
      // A text: kept as written.
      {"text", "as a save writes it", "<x stringtype=\"text\">  two  spaces\t</x>", "text '  two  spaces\t'"},
      {"text", "any type name", R"(<x stringtype="">a</x>)", "text 'a'"},
      {"text", "empty", R"(<x stringtype="text"/>)", "text ''"},
      {"text", "character 0", R"(<x stringtype="text">a&#0;</x>)",
       "refused: The text 'a&#0;' of the setting '/DEV1/X' holds character 0"},
      {"text", "twice", R"(<x stringtype="text">a</x><x stringtype="text">b</x>)",
       "refused: The element 'x' of the setting '/DEV1/X' is given twice"},
      // The elements on the way to a setting.
      {"path", "a branch twice", "<a><x>1</x></a><a><y>2</y></a><x>3</x>", "number 3"},
  };
  for (const auto& c : cases) {
    const std::string outcome = outcomeOf(c.elements);
    // A search backwards from position 0 can match only at the beginning, which makes this a test
    // for the prefix.
    if (c.outcome.rfind("refused: ", 0) == 0) {
      // The actual message may go on after the row's text, as where a row stops at "is given" and
      // leaves out "twice". If the beginning differs, rfind returns npos and the whole outcome is
      // printed.
      EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << c.field << ", " << c.spelling << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome) << c.field << ", " << c.spelling;
    }
  }
  // A branch given twice on the way to a listed setting is refused there.
  std::istringstream in("<nodes><a><x>1</x></a><a><y>2</y></a></nodes>");
  const SettingsTree document = parseSettingsXml(in);
  try {
    // The last row of the table has the same doubled branch and passes, as it lists only X. Here
    // the path leads through a, and the load refuses it although just one of the two branches
    // holds a y.
    readSettingWrites(document.get_child("nodes"), {"/DEV1/A/Y"}, "dev1");
    // Without this line the test would pass when nothing is thrown.
    ADD_FAILURE() << "read";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The element 'a' of the setting '/DEV1/A/Y' is given twice");
  }
}

}  // namespace
}  // namespace vexal
