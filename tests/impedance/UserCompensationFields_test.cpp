// Every field of a user compensation file spelled as a user who makes mistakes would: empty, of the wrong
// type, of the wrong length, out of range and given twice. Each spelling is refused naming its key and
// where it stands, or read as written; none reaches the instrument as anything the file did not say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "impedance/CompensationText.h"
#include "impedance/UserCompensationFile.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using test::Part;
using test::placeOf;
using test::withMember;
using test::withMembers;

// The characters are handed over as bytes, as the content of a file would be. A refusal comes back
// as its text, so the tests compare whole messages. What the reader returns is dropped: a result
// of kRead tells that the text was accepted, not which values came out of it.
std::string outcomeOf(const std::string& text) {
  return test::thrownText<QVException>(
      [&] { readUserCompensation(std::vector<uint8_t>(text.begin(), text.end()), "dev1000"); });
}

// Outcomes are compared as strings, so this must match, character for character, what thrownText
// gives when the call throws nothing.
constexpr const char* kRead = "<nothing thrown>";

// This message names the key but no place, so the same text is expected for a header, condition or
// list member. It answers values that do not turn into the number asked for, such as an empty
// text, a fraction where a whole number is needed, or a number beyond the range of its type.
std::string convert(const std::string& key) {
  return "Cannot convert the value of " + key + " in the calibration data.";
}
// Common start of the messages that name a place; the callers append the rest with its leading
// space. For START in the header it gives "The value of START in the header of the calibration
// data". The trace numbers come from placeOf: a condition member stands in trace 1, a list member
// in trace 2.
std::string value(const std::string& key, Part part) {
  return "The value of " + key + " in " + placeOf(part) + " of the calibration data";
}
std::string notFinite(const std::string& key, Part part) { return value(key, part) + " is not a finite number."; }
std::string notAList(const std::string& key, Part part) { return value(key, part) + " is not a list."; }
// Expected when the shape is wrong: one or three elements, a plain number, or an object. A list of
// two whose element is no number, such as LOAD2TRC with an empty text first, gets the message of
// convert instead.
std::string notAPair(const std::string& key, Part part) { return value(key, part) + " is not a pair of two numbers."; }
// Expected for the text members when they hold a list or an object, even an empty one. A plain
// number is still one value, so COMMENT with 5 is read.
std::string notOneValue(const std::string& key, Part part) { return value(key, part) + " is not one value."; }
// Points are counted from 1, and the trace is fixed at 2 because Part::lists puts its members
// there. For SHORT as [[1, 2], [1.5, 0.5, 9]] the second entry holds three numbers, so point 2 is
// named.
std::string point(int number, const std::string& key) {
  return "Point " + std::to_string(number) + " of " + key +
         " in trace 2 of the calibration data is not a pair of two "
         "numbers.";
}
// The list's own count comes first, the count of its grid second. A changed FREQUENCY is reported
// through the list that no longer fits it: with [100, 200, 300] the default SHORT of two points is
// the one named, with 2 and 3.
std::string length(const std::string& key, std::size_t points, std::size_t grid) {
  return value(key, Part::lists) + " holds " + std::to_string(points) + " points, where its FREQUENCY holds " +
         std::to_string(grid) + ".";
}
// Both limit tables belong to the header, so the place is fixed. An empty list is reported here as
// 0 rows, while a value that is no list at all gets the message of notAList.
std::string rows(const std::string& key, std::size_t count) {
  return value(key, Part::header) + " holds " + std::to_string(count) + " rows, where a frequency-limit table holds 8.";
}
// One text answers each MODE that names no mode, be it a text, a number or a list. A leading space
// is enough for a refusal, but the case of the letters is not: "lll" is read.
const std::string kNoMode = "The value of MODE in the header of the calibration data names no compensation mode "
                            "(NONE, S, O, SO, L, SL, OL, SOL, LLL or INTERNAL).";

/// A limit table of `count` rows.
std::string table(std::size_t count) {
  // The rows are all the same well-formed pair, so their count is the one thing that can be wrong
  // with the table.
  std::string text = "[";
  // The right-hand side must be a std::string, since the conditional gives a plain character
  // pointer and two of those cannot be added. The first row gets no separator: a count of 2 gives
  // [[1e-3, 1e6], [1e-3, 1e6]], and a count of 0 leaves an empty list.
  for (std::size_t k = 0; k < count; ++k) text += (k ? ", " : "") + std::string("[1e-3, 1e6]");
  return text + "]";
}

/// One field spelled one way, and what reading it does: the message of its refusal, or `kRead`.
struct Spelling {
  Part part;
  std::string key;
  // This is pasted into the JSON as it stands, so a text must bring its own quotation marks: an
  // empty JSON text is two quotation marks, not an empty std::string.
  std::string value;
  std::string outcome;
};

// The table is built at the first call and lives until the program ends, so the returned reference
// stays valid. The call comes from a running test, when kNoMode, which the rows copy, has long
// been constructed.
const std::vector<Spelling>& spellings() {
  using P = Part;
  // Several rows sit at the edge of a type. 4294967295 is the largest unsigned 32-bit number and
  // is read, while 4294967296 is refused. 1e400 is beyond a double, and 1e39 is beyond a float,
  // whose largest value is about 3.4e38. The text "inf" does convert and is refused by the
  // finiteness check instead. POINTS of 3 is measured against the longest trace, which holds 2
  // frequencies.
  static const std::vector<Spelling> table_ = {
      // The header's texts and numbers.
      {P::header, "MODE", R"("")", kNoMode},
      {P::header, "MODE", R"("SOLX")", kNoMode},
      {P::header, "MODE", R"(" SOL")", kNoMode},
      {P::header, "MODE", "7", kNoMode},
      {P::header, "MODE", "[]", kNoMode},
      {P::header, "MODE", R"("lll")", kRead},
      {P::header, "VERSION", R"("")", convert("VERSION")},
      {P::header, "VERSION", "-1", convert("VERSION")},
      {P::header, "VERSION", "4294967296", convert("VERSION")},
      {P::header, "VERSION", "[1]", convert("VERSION")},
      {P::header, "VERSION", "4294967295", kRead},
      {P::header, "TIME", R"("")", kRead},
      {P::header, "TIME", "[]", notOneValue("TIME", P::header)},
      {P::header, "DEVICE", "{}", notOneValue("DEVICE", P::header)},
      {P::header, "COMMENT", R"(["a", "b"])", notOneValue("COMMENT", P::header)},
      {P::header, "COMMENT", "5", kRead},  // a number's text is a text
      {P::header, "PREAMP", "{}", notOneValue("PREAMP", P::header)},
      {P::header, "LASTINTERNALCALIB", "[]", notOneValue("LASTINTERNALCALIB", P::header)},
      {P::header, "START", R"("")", convert("START")},
      {P::header, "START", "1e400", convert("START")},
      {P::header, "START", R"("inf")", notFinite("START", P::header)},
      {P::header, "STOP", "[]", convert("STOP")},
      {P::header, "POINTS", R"("")", convert("POINTS")},
      {P::header, "POINTS", "2.5", convert("POINTS")},
      {P::header, "POINTS", "3",
       "The value of POINTS in the header of the calibration data, 3, does not match the traces, the longest of "
       "which (trace 1) holds 2 frequencies."},
      {P::header, "COMPDELAY", "[]", kRead},
      {P::header, "COMPDELAY", "1e-9", notAList("COMPDELAY", P::header)},
      {P::header, "COMPDELAY", R"([1e-9, ""])", convert("COMPDELAY")},
      {P::header, "COMPDELAY", "[[1e-9]]", convert("COMPDELAY")},
      {P::header, "COMPDELAY", R"({"a": 1e-9})", notAList("COMPDELAY", P::header)},
      {P::header, "FREQLIMIT4T", "[]", rows("FREQLIMIT4T", 0)},
      {P::header, "FREQLIMIT4T", table(7), rows("FREQLIMIT4T", 7)},
      {P::header, "FREQLIMIT4T", table(9), rows("FREQLIMIT4T", 9)},
      {P::header, "FREQLIMIT4T", table(8), kRead},
      {P::header, "FREQLIMIT2T", table(1), rows("FREQLIMIT2T", 1)},
      {P::header, "FREQLIMIT2T", "1e6", notAList("FREQLIMIT2T", P::header)},
      {P::header, "FREQLIMIT2T", test::limitTable("[1e-3]"), notAPair("FREQLIMIT2T", P::header)},
      // An object's members in a list's place would be its elements in the order written, whatever
      // their keys say.
      {P::header, "FREQLIMIT4T", "{}", notAList("FREQLIMIT4T", P::header)},
      {P::header, "FREQLIMIT2T", test::limitTable(R"({"max": 1e4, "min": 1e-4})"), notAPair("FREQLIMIT2T", P::header)},
      {P::header, "CURRENTINPUT", R"("")", "Invalid input type for current input."},
      {P::header, "CURRENTINPUT", "8", "Invalid input type for current input."},
      {P::header, "VOLTAGEINPUT", R"("AUXIN3")", "Invalid input type for voltage input."},
      // The condition's numbers, ranges and pairs.
      {P::condition, "FLAGS", R"("")", convert("FLAGS")},
      {P::condition, "FLAGS", "-1", convert("FLAGS")},
      {P::condition, "VOLTAGECHANNEL", "4294967296", convert("VOLTAGECHANNEL")},
      {P::condition, "CURRENTCHANNEL", "{}", convert("CURRENTCHANNEL")},
      {P::condition, "OUTPUTCHANNEL", "0.5", convert("OUTPUTCHANNEL")},
      {P::condition, "VOLTAGERANGES", "[]", convert("VOLTAGERANGES")},
      {P::condition, "VOLTAGERANGES", "3", kRead},  // a plain number is one range
      {P::condition, "VOLTAGERANGES", "[1e39]", convert("VOLTAGERANGES")},
      {P::condition, "CURRENTRANGES", R"("")", convert("CURRENTRANGES")},
      {P::condition, "CURRENTRANGES", "[[0.01]]", convert("CURRENTRANGES")},
      {P::condition, "CURRENTRANGES", R"({"low": 0.01})", notAList("CURRENTRANGES", P::condition)},
      {P::condition, "EXTVOLTAGEGAIN", "1e39", convert("EXTVOLTAGEGAIN")},
      {P::condition, "EXTCURRENTGAIN", R"("")", convert("EXTCURRENTGAIN")},
      {P::condition, "VOLTAGEOFFSET", "1e400", convert("VOLTAGEOFFSET")},
      {P::condition, "CURRENTOFFSET", "[]", convert("CURRENTOFFSET")},
      {P::condition, "SHORTRL", "[]", notAPair("SHORTRL", P::condition)},
      {P::condition, "OPENRC", "[1e6]", notAPair("OPENRC", P::condition)},
      {P::condition, "LOADRC", "[100, 0, 1]", notAPair("LOADRC", P::condition)},
      {P::condition, "SHORT2TRL", "0", notAPair("SHORT2TRL", P::condition)},
      {P::condition, "LOAD2TRC", R"(["", 0])", convert("LOAD2TRC")},
      {P::condition, "SHORTRL", R"({"L": 2e-9, "R": 1e-3})", notAPair("SHORTRL", P::condition)},
      {P::condition, "OPEN2TRC", "{}", notAPair("OPEN2TRC", P::condition)},
      // The grid and the data lists of the second trace (two points).
      {P::lists, "FREQUENCY", "[]", value("FREQUENCY", P::lists) + " holds no frequency."},
      {P::lists, "FREQUENCY", "100", notAList("FREQUENCY", P::lists)},
      {P::lists, "FREQUENCY", "[100]", length("SHORT", 2, 1)},
      {P::lists, "FREQUENCY", "[100, 200, 300]", length("SHORT", 2, 3)},
      {P::lists, "FREQUENCY", R"([100, ""])", convert("FREQUENCY")},
      {P::lists, "FREQUENCY", R"({"second": 200, "first": 100})", notAList("FREQUENCY", P::lists)},
      {P::lists, "SHORT", "[]", length("SHORT", 0, 2)},
      {P::lists, "SHORT", "[[1, 2]]", length("SHORT", 1, 2)},
      {P::lists, "SHORT", "[[1, 2], [3, 4], [5, 6]]", length("SHORT", 3, 2)},
      {P::lists, "SHORT", "[[1.5], [3, 4]]", point(1, "SHORT")},
      {P::lists, "SHORT", "[[1, 2], [1.5, 0.5, 9]]", point(2, "SHORT")},
      {P::lists, "SHORT", "[[1, 2], []]", point(2, "SHORT")},
      {P::lists, "SHORT", "[[1, 2], 3]", point(2, "SHORT")},
      {P::lists, "SHORT", R"([[1, 2], {"im": 4, "re": 3}])", point(2, "SHORT")},
      {P::lists, "SHORT", "1", notAList("SHORT", P::lists)},
      {P::lists, "SHORT", R"([[1, 2], ["nan", "nan"]])", kRead},  // the file's own mark of a point not measured
      {P::lists, "LOAD0", "[[1, 2], [3, 4]]",
       "The calibration data give both SHORT and LOAD0 in trace 2, which name one value."},
      {P::lists, "OPEN", "[[1, 2], [3, 4], [5, 6]]", length("OPEN", 3, 2)},
      {P::lists, "LOAD1", "[[1, 2]]", length("LOAD1", 1, 2)},
      {P::lists, "LOAD", "[[1, 2], [3]]", point(2, "LOAD")},
      {P::lists, "LOAD2", "{}", notAList("LOAD2", P::lists)},
      {P::lists, "COMMONMODE", "[[1, 2]]", length("COMMONMODE", 1, 2)},
      {P::lists, "SHORT2PT", "[]", length("SHORT2PT", 0, 2)},
      {P::lists, "LOAD2PT", "[[1, 2], [3, 4], [5, 6]]", length("LOAD2PT", 3, 2)},
  };
  return table_;
}

// One row changes one member of an otherwise good compensation, so the outcome can be put down to
// that member. A new field needs its rows here and an entry in the test of fields given twice.
TEST(UserCompensationFields, EachSpellingIsRefusedNamingItsKeyOrReadAsWritten) {
  for (const Spelling& s : spellings()) {
    // withMember replaces the default of the same key, or appends the member where the default has
    // none. START is thus added to the header, while FREQUENCY takes the place of [100, 200] in
    // trace 2 and leaves trace 1 as it was.
    const std::string text = withMember(s.part, s.key, s.value);
    // The check is not fatal, so one wrong message does not hide the rows after it. The text is
    // printed because several rows share a key and an outcome.
    EXPECT_EQ(outcomeOf(text), s.outcome) << text;
  }
}

// A duplicate is reported ahead of faults in the values. The SHORT row gives one point against two
// frequencies, which the table above refuses for its length when given once, yet here the message
// about the two keys is expected.
TEST(UserCompensationFields, AFieldGivenTwiceIsRefusedWhateverItsValues) {
  // Each field once with a value it takes, then given again: under its key, in another case, or (the
  // first three lists) under the other key that names it.
  const struct {
    Part part;
    const char* key;
    const char* value;
    // The key of the second copy. When it equals the first key, the message says "twice"; when it
    // differs, as mode does from MODE or LOAD0 from SHORT, the message names both.
    const char* again;
  } fields[] = {
      {Part::header, "MODE", R"("SOL")", "mode"},
      {Part::header, "VERSION", "1", "VERSION"},
      {Part::header, "TIME", R"("t")", "TIME"},
      {Part::header, "DEVICE", R"("dev1000")", "Device"},
      {Part::header, "COMMENT", R"("c")", "COMMENT"},
      {Part::header, "PREAMP", R"("p")", "PREAMP"},
      {Part::header, "LASTINTERNALCALIB", R"("l")", "LASTINTERNALCALIB"},
      {Part::header, "START", "1", "START"},
      {Part::header, "STOP", "2", "stop"},
      {Part::header, "POINTS", "2", "POINTS"},
      {Part::header, "COMPDELAY", "[1e-9]", "COMPDELAY"},
      {Part::header, "FREQLIMIT4T", "[[0, 0], [0, 0], [0, 0], [0, 0]]", "FREQLIMIT4T"},
      {Part::header, "FREQLIMIT2T", "[[0, 0], [0, 0], [0, 0], [0, 0]]", "FreqLimit2T"},
      {Part::header, "CURRENTINPUT", R"("AUXIN1")", "CURRENTINPUT"},
      {Part::header, "VOLTAGEINPUT", R"("AUXIN2")", "VOLTAGEINPUT"},
      {Part::condition, "FLAGS", "0", "FLAGS"},
      {Part::condition, "VOLTAGECHANNEL", "0", "VOLTAGECHANNEL"},
      {Part::condition, "VOLTAGERANGES", "[1]", "VOLTAGERANGES"},
      {Part::condition, "CURRENTCHANNEL", "0", "CURRENTCHANNEL"},
      {Part::condition, "CURRENTRANGES", "[0.01]", "currentranges"},
      {Part::condition, "OUTPUTCHANNEL", "0", "OUTPUTCHANNEL"},
      {Part::condition, "EXTVOLTAGEGAIN", "1", "EXTVOLTAGEGAIN"},
      {Part::condition, "EXTCURRENTGAIN", "1", "EXTCURRENTGAIN"},
      {Part::condition, "VOLTAGEOFFSET", "0", "VOLTAGEOFFSET"},
      {Part::condition, "CURRENTOFFSET", "0", "CURRENTOFFSET"},
      {Part::condition, "SHORTRL", "[0, 0]", "SHORTRL"},
      {Part::condition, "OPENRC", "[1e9, 0]", "OPENRC"},
      {Part::condition, "LOADRC", "[100, 0]", "LOADRC"},
      {Part::condition, "SHORT2TRL", "[0, 0]", "SHORT2TRL"},
      {Part::condition, "OPEN2TRC", "[1e9, 0]", "OPEN2TRC"},
      {Part::condition, "LOAD2TRC", "[100, 0]", "LOAD2TRC"},
      {Part::lists, "FREQUENCY", "[100]", "FREQUENCY"},
      {Part::lists, "SHORT", "[[1, 2]]", "LOAD0"},
      {Part::lists, "OPEN", "[[1, 2]]", "LOAD1"},
      {Part::lists, "LOAD2", "[[1, 2]]", "LOAD"},
      {Part::lists, "COMMONMODE", "[[1, 2]]", "COMMONMODE"},
      {Part::lists, "SHORT2PT", "[[1, 2]]", "SHORT2PT"},
      {Part::lists, "LOAD2PT", "[[1, 2]]", "LOAD2PT"},
  };
  for (const auto& f : fields) {
    // The order counts, because the message names the first key first. test::object puts the first
    // member in the place of a default of that key and appends the second, so for MODE the header
    // holds MODE, POINTS and mode, in that order.
    const test::Members twice{{f.key, f.value}, {f.again, f.value}};
    const std::string text = withMembers(f.part == Part::header ? twice : test::Members{},
                                         f.part == Part::condition ? twice : test::Members{},
                                         f.part == Part::lists ? twice : test::Members{});
    const std::string where = std::string(" in ") + placeOf(f.part);
    // Making the key a std::string compares the characters; two plain pointers would be compared
    // by address. Case matters here, so DEVICE with Device takes the second form: "The calibration
    // data give both DEVICE and Device in the header, which name one value."
    const std::string expected = std::string(f.key) == f.again
                                     ? "The calibration data give " + std::string(f.key) + " twice" + where + "."
                                     : "The calibration data give both " + std::string(f.key) + " and " + f.again +
                                           where + ", which name one value.";
    EXPECT_EQ(outcomeOf(text), expected) << text;
  }
  // The objects that hold them, given twice.
  const std::string trace =
      R"({"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [1]}, "TRACE": {"FREQUENCY": [1]}})";
  // These texts are written out by hand because withMembers varies the members inside the objects,
  // not the objects themselves. Duplicates at the root are reported without a place, those inside
  // a trace with its number. The last two texts also lack a TRACE or a CONDITION, yet the
  // duplicate is what the message reports.
  const std::pair<std::string, std::string> objects[] = {
      {R"({"HEADER": {"MODE": "SOL"}, "header": {"MODE": "SOL"}, "TRACES": [)" + trace + "]}",
       "The calibration data give both HEADER and header, which name one value."},
      {R"({"HEADER": {"MODE": "SOL"}, "TRACES": [)" + trace + R"(], "TRACES": []})",
       "The calibration data give TRACES twice."},
      {R"({"HEADER": {"MODE": "SOL"}, "TRACES": [{"CONDITION": {}, "CONDITION": {}}]})",
       "The calibration data give CONDITION twice in trace 1."},
      {R"({"HEADER": {"MODE": "SOL"}, "TRACES": [{"TRACE": {}, "trace": {}}]})",
       "The calibration data give both TRACE and trace in trace 1, which name one value."},
  };
  for (const auto& [text, expected] : objects) EXPECT_EQ(outcomeOf(text), expected) << text;
}

// Both texts are well-formed JSON with a complete trace, so what is refused is the shape of HEADER
// or TRACES and not the syntax.
TEST(UserCompensationFields, TheRootsMembersInAnotherShapeAreRefused) {
  // An array's elements have no keys, an object's members would be taken in the order written.
  const std::string trace =
      R"({"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [1]}, "TRACE": {"FREQUENCY": [1]}})";
  EXPECT_EQ(outcomeOf(R"({"HEADER": ["SOL"], "TRACES": [)" + trace + "]}"),
            "The value of HEADER in the calibration data is not an object.");
  // The first closing brace ends the object that stands in place of the list, the second ends the
  // root.
  EXPECT_EQ(outcomeOf(R"({"HEADER": {"MODE": "SOL"}, "TRACES": {"first": )" + trace + "}}"),
            "The value of TRACES in the calibration data is not a list.");
}

// A missing key and a key of the wrong shape have different messages: without CONDITION the data
// "give no CONDITION", while a CONDITION of 5 "is not an object". The last check moves the fault
// to trace 2, so that a reader which names trace 1 regardless would fail.
TEST(UserCompensationFields, ATraceWithoutWhatItNeedsIsRefusedNamingTheMissingKey) {
  // The list of traces is left open here; the loop adds one trace and then the closing bracket and
  // brace.
  const std::string header = R"({"HEADER": {"MODE": "SOL"}, "TRACES": [)";
  // The two ranges are what a condition cannot do without, so the cases that use this fail for
  // another reason than the condition's content.
  const std::string ranges = R"({"VOLTAGERANGES": [1], "CURRENTRANGES": [1]})";
  // An array is refused even when its one element is the right object, as in the cases with
  // CONDITION or TRACE in brackets. For the last two cases the trace itself is no object, and the
  // message then speaks of element 1 of TRACES, counted from 1 like the traces.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"TRACE": {"FREQUENCY": [1]}})", "The calibration data give no CONDITION in trace 1."},
      {R"({"CONDITION": )" + ranges + "}", "The calibration data give no TRACE in trace 1."},
      {R"({"CONDITION": {"VOLTAGERANGES": [1]}, "TRACE": {"FREQUENCY": [1]}})",
       "The calibration data give no CURRENTRANGES in trace 1."},
      {R"({"CONDITION": {"CURRENTRANGES": [1]}, "TRACE": {"FREQUENCY": [1]}})",
       "The calibration data give no VOLTAGERANGES in trace 1."},
      {R"({"CONDITION": )" + ranges + R"(, "TRACE": {"SHORT": [[1, 2]]}})",
       "The calibration data give no FREQUENCY in trace 1."},
      {R"({"CONDITION": 5, "TRACE": {"FREQUENCY": [1]}})",
       "The value of CONDITION in trace 1 of the calibration data is not an object."},
      {R"({"CONDITION": )" + ranges + R"(, "TRACE": "FREQUENCY"})",
       "The value of TRACE in trace 1 of the calibration data is not an object."},
      {R"({"CONDITION": [)" + ranges + R"(], "TRACE": {"FREQUENCY": [1]}})",
       "The value of CONDITION in trace 1 of the calibration data is not an object."},
      {R"({"CONDITION": )" + ranges + R"(, "TRACE": [{"FREQUENCY": [1]}]})",
       "The value of TRACE in trace 1 of the calibration data is not an object."},
      {"[]", "Element 1 of TRACES in the calibration data is not an object."},
      {"null", "Element 1 of TRACES in the calibration data is not an object."},
  };
  // The trace is printed alone on a failure, since the text around it is the same for each case.
  for (const auto& [trace, expected] : cases) EXPECT_EQ(outcomeOf(header + trace + "]}"), expected) << trace;
  // The second of two traces is named by its number.
  EXPECT_EQ(outcomeOf(withMembers({}, {}, {{"FREQUENCY", "[]"}})),
            "The value of FREQUENCY in trace 2 of the calibration data holds no frequency.");
}

}  // namespace
}  // namespace vexal
