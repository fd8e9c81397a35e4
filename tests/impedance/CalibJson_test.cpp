// Tests of the calibration JSON reader: a table of small documents, each with what it must give.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "foundation/Exceptions.h"
#include "impedance/CalibTraces.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using C = std::complex<double>;
using logging::Severity;

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Parses into fresh data. The default device stands for the connected instrument, against which
// the reader compares the DEVICE of an internal calibration, so the rows below rely on the name
// dev1000.
CalibTraces parse(const std::string& json, const std::string& device = "dev1000") {
  CalibTraces data;
  data.parseCalibTraceJSON(bytes(json), device);
  return data;
}

/// A trace object: a condition with both range lists and a two-point trace, plus extra members.
std::string trace(const std::string& condition = "", const std::string& lists = "") {
  // Both arguments are pasted in just before a closing brace, so a text that isn't empty must
  // begin with a comma. FREQUENCY has two points, which means that an added data list needs two
  // points as well.
  return R"({"CONDITION": {"VOLTAGERANGES": [1.5], "CURRENTRANGES": [0.01])" + condition +
         R"(}, "TRACE": {"FREQUENCY": [100, 200])" + lists + "}}";
}

// NaN compares unequal to itself, so an unmeasured point can't be checked with EXPECT_EQ. Both
// parts must be NaN.
bool isNaNPoint(C c) { return std::isnan(c.real()) && std::isnan(c.imag()); }

TEST(CalibJson, ReadsEveryHeaderConditionAndTraceMember) {
  // Nearly each value differs from the others, so that a member stored in the wrong field shows
  // up. UNKNOWN in the header and OTHER in the trace belong to no field and must be passed over
  // without an error.
  const CalibTraces data = parse(R"({
    "HEADER": {"MODE": "SOL", "VERSION": 3, "TIME": "2024/01/02 03:04:05", "DEVICE": "dev1000",
               "COMMENT": "bench 2", "PREAMP": "none", "LASTINTERNALCALIB": "never",
               "START": 80, "STOP": 1e7, "POINTS": 2, "COMPDELAY": [1.5e-9, 2.5e-9],
               "FREQLIMIT4T": [[0.01,1e7],[0.001,1e6],[1e-5,1000],[0,0],[0,0],[0,0],[0,0],[0,0]],
               "FREQLIMIT2T": [[0.01,2e7],[0.001,2e6],[1e-4,5e4],[1e-5,900],[0,0],[0,0],[0,0],[0,0]],
               "CURRENTINPUT": "AUXIN1", "VOLTAGEINPUT": "VOLTAGEINPUT1", "UNKNOWN": 5},
    "TRACES": [{"CONDITION": {"FLAGS": 17, "VOLTAGECHANNEL": 1, "VOLTAGERANGES": [3, 1], "CURRENTCHANNEL": 8,
                              "CURRENTRANGES": [1e-4], "OUTPUTCHANNEL": 2, "EXTVOLTAGEGAIN": 1.5,
                              "EXTCURRENTGAIN": 100, "VOLTAGEOFFSET": 0.25, "CURRENTOFFSET": -0.5,
                              "SHORTRL": [1, 2], "OPENRC": [3, 4], "LOADRC": [5, 6],
                              "SHORT2TRL": [7, 8], "OPEN2TRC": [9, 10], "LOAD2TRC": [11, 12]},
                "TRACE": {"FREQUENCY": [100, 200], "SHORT": [[1,2],[3,4]], "OPEN": [[5,6],[7,8]],
                          "LOAD": [[9,10],[11,12]], "COMMONMODE": [[13,14],[15,16]],
                          "SHORT2PT": [[17,18],[19,20]], "LOAD2PT": [[21,22],[23,24]], "OTHER": [1]}}]})");
  EXPECT_EQ(data.mode, ImpedanceCalibMode_enum::SOL);
  EXPECT_EQ(data.version, 3u);
  EXPECT_EQ(data.time, "2024/01/02 03:04:05");
  EXPECT_EQ(data.device, "dev1000");
  EXPECT_EQ(data.comment, "bench 2");
  EXPECT_EQ(data.preamp, "none");
  EXPECT_EQ(data.lastInternalCalib, "never");
  EXPECT_EQ(data.start, 80.0);
  EXPECT_EQ(data.stop, 1e7);
  EXPECT_EQ(data.points, 2);
  EXPECT_EQ(data.compDelay, (std::vector<double>{1.5e-9, 2.5e-9}));
  EXPECT_EQ(data.freqLimit2T[0], (FrequencyLimit{0.01, 2e7}));
  EXPECT_EQ(data.freqLimit2T[3], (FrequencyLimit{1e-5, 900}));
  // The input names turn into channel numbers: AUXIN1 gives 8 and VOLTAGEINPUT1 gives 0. The
  // trace's own channels further down are plain numbers in the text and are taken as they are.
  EXPECT_EQ(data.currentInput, 8);
  EXPECT_EQ(data.voltageInput, 0);
  // Ends the test here if the trace is missing, because the reference below would otherwise point
  // into an empty list.
  ASSERT_EQ(data.traces.size(), 1u);
  const CalibTrace& t = data.traces[0];
  EXPECT_EQ(t.flags, 17u);
  EXPECT_EQ(t.voltageChannel, 1u);
  EXPECT_EQ(t.voltageRanges, (std::vector<float>{3.0F, 1.0F}));
  EXPECT_EQ(t.currentChannel, 8u);
  EXPECT_EQ(t.currentRanges, (std::vector<float>{1e-4F}));
  EXPECT_EQ(t.outputChannel, 2u);
  EXPECT_EQ(t.extVoltageGain, 1.5F);
  EXPECT_EQ(t.extCurrentGain, 100.0F);
  EXPECT_EQ(t.voltageOffset, 0.25);
  EXPECT_EQ(t.currentOffset, -0.5);
  EXPECT_EQ(t.shortRL, ReferencePair(1, 2));
  // SHORT2TRL, OPEN2TRC and LOAD2TRC are all given in this document, so they are kept and not
  // replaced by the four-terminal references.
  EXPECT_EQ(t.load2TRC, ReferencePair(11, 12));
  EXPECT_EQ(t.frequency, (std::vector<double>{100, 200}));
  // A point is written as a pair, real part first: [1,2] becomes 1 + 2i.
  EXPECT_EQ(t.shortData, (ComplexList{C(1, 2), C(3, 4)}));
  EXPECT_EQ(t.openData[1], C(7, 8));
  EXPECT_EQ(t.loadData[0], C(9, 10));
  EXPECT_EQ(t.commonModeData[1], C(15, 16));
  EXPECT_EQ(t.short2PtData[0], C(17, 18));
  EXPECT_EQ(t.load2PtData[1], C(23, 24));
}

/// One document and what it must give.
struct JsonCase {
  const char* name;
  std::string json;
  // Gets the log of its own row too, so that a row can check what was reported as well as what was
  // read.
  std::function<void(const CalibTraces&, const test::LogCapture&)> check;
};

TEST(CalibJson, FixtureTable) {
  // Rows are independent: the loop below parses each into new data with the default device
  // dev1000. A row without a HEADER shows what the reader fills in by itself, and a row without
  // TRACES shows that the header can stand alone.
  const std::vector<JsonCase> cases = {
      {"keys and mode texts in any case", R"({"header": {"Mode": "sol", "sTaRt": 5}, "Traces": [)" + trace() + "]}",
       [](const CalibTraces& d, const test::LogCapture&) {
         // Member names and mode texts match in any mix of cases, here "header", "Mode", "sTaRt"
         // and "sol".
         EXPECT_EQ(d.mode, ImpedanceCalibMode_enum::SOL);
         EXPECT_EQ(d.start, 5.0);
         EXPECT_EQ(d.traces.size(), 1u);
       }},
      {"every mode text", R"({"HEADER": {"MODE": "Internal", "DEVICE": "DEV1000"}})",
       [](const CalibTraces& d, const test::LogCapture&) { EXPECT_EQ(d.mode, ImpedanceCalibMode_enum::INTERNAL); }},
      {"the mode NONE as written", R"({"HEADER": {"MODE": "none"}})",
       [](const CalibTraces& d, const test::LogCapture&) { EXPECT_EQ(d.mode, ImpedanceCalibMode_enum::NONE); }},
      {"three-load keys read into the first three lists in any mode",
       R"({"TRACES": [)" + trace("", R"(, "LOAD0": [[1,0],[1,0]], "LOAD1": [[2,0],[2,0]], "LOAD2": [[3,0],[3,0]])") +
           "]}",
       [](const CalibTraces& d, const test::LogCapture&) {
         // This text has no header and so names no mode, yet LOAD0, LOAD1 and LOAD2 still fill the
         // lists otherwise used for SHORT, OPEN and LOAD. That is why giving both SHORT and LOAD0
         // is refused in the failure table below.
         EXPECT_EQ(d.traces[0].shortData[0], C(1, 0));
         EXPECT_EQ(d.traces[0].openData[0], C(2, 0));
         EXPECT_EQ(d.traces[0].loadData[0], C(3, 0));
       }},
      {"a point both parts NaN is unmeasured",
       R"({"HEADER": {"FREQLIMIT4T": [[1,2],[3,4],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]}, "TRACES": [)" +
           trace(R"(, "OPENRC": [1, 2])", R"(, "SHORT": [[1,2],[5,6]], "OPEN": [[1,2], ["nan", "NaN"]])") + "]}",
       [](const CalibTraces& d, const test::LogCapture&) {
         const CalibTrace& t = d.traces[0];
         EXPECT_EQ(t.openRC, ReferencePair(1, 2));
         EXPECT_EQ(t.shortData, (ComplexList{C(1, 2), C(5, 6)}));
         // The second OPEN point was written as the strings "nan" and "NaN". Texts are read as
         // numbers in any case, and a NaN value is accepted as data instead of being refused.
         EXPECT_TRUE(isNaNPoint(t.openData[1]));
         EXPECT_EQ(d.freqLimit4T[1], (FrequencyLimit{3, 4}));
         // The table the header does not give takes its defaults alone.
         EXPECT_EQ(d.freqLimit2T.size(), 8u);
         // Row 2 of the default two-terminal table. The header gave the four-terminal table alone,
         // and its values must not leak into this one.
         EXPECT_EQ(d.freqLimit2T[2], (FrequencyLimit{1e-4, 5e4}));
       }},
      {"2T references fall back to the 4T ones unless all three are given",
       R"({"TRACES": [)" + trace(R"(, "SHORTRL": [1,2], "OPENRC": [3,4], "LOADRC": [5,6], "SHORT2TRL": [9,9])") + "," +
           trace(R"(, "SHORTRL": [1,2], "SHORT2TRL": [7,7], "OPEN2TRC": [8,8], "LOAD2TRC": [9,9])") + "]}",
       [](const CalibTraces& d, const test::LogCapture&) {
         ASSERT_EQ(d.traces.size(), 2u);
         // The first trace gives SHORT2TRL as [9,9] but lacks the other two, so the whole set is
         // taken from the four-terminal references and the 9s are dropped. A partly given set is
         // not mixed with the fallback.
         EXPECT_EQ(d.traces[0].short2TRL, ReferencePair(1, 2));
         EXPECT_EQ(d.traces[0].open2TRC, ReferencePair(3, 4));
         EXPECT_EQ(d.traces[0].load2TRC, ReferencePair(5, 6));
         // With all three given, they stay as written, even though this trace has no OPENRC or
         // LOADRC.
         EXPECT_EQ(d.traces[1].short2TRL, ReferencePair(7, 7));
         EXPECT_EQ(d.traces[1].load2TRC, ReferencePair(9, 9));
       }},
      {"numbers given as strings, a plain number as a range list",
       R"({"HEADER": {"START": "1000", "POINTS": " 2 ", "VERSION": "+4"}, "TRACES": [{"CONDITION": )"
       R"({"VOLTAGERANGES": 3, "CURRENTRANGES": "0.01"}, "TRACE": {"FREQUENCY": ["5", 6]}}]})",
       [](const CalibTraces& d, const test::LogCapture&) {
         EXPECT_EQ(d.start, 1000.0);
         // Blanks around the digits in " 2 " are accepted, as is the plus sign in "+4" for the
         // version.
         EXPECT_EQ(d.points, 2);
         EXPECT_EQ(d.version, 4u);
         ASSERT_EQ(d.traces.size(), 1u);
         // A single number stands for a list of one range, whether it is written as a number or,
         // as for the current ranges, as a string.
         EXPECT_EQ(d.traces[0].voltageRanges, std::vector<float>{3.0F});
         EXPECT_EQ(d.traces[0].currentRanges, std::vector<float>{0.01F});
         EXPECT_EQ(d.traces[0].frequency, (std::vector<double>{5, 6}));
       }},
      {"inputs", R"({"HEADER": {"CURRENTINPUT": "auxin1", "VOLTAGEINPUT": "AUXIN2"}})",
       [](const CalibTraces& d, const test::LogCapture&) {
         // The name was given in lower case, and "auxin1" still gives 8; AUXIN2 follows with 9.
         EXPECT_EQ(d.currentInput, 8);
         EXPECT_EQ(d.voltageInput, 9);
       }},
      {"texts are XML-escaped", R"({"HEADER": {"COMMENT": "R&D <1> &amp; &#956;"}})",
       [](const CalibTraces& d, const test::LogCapture&) { EXPECT_EQ(d.comment, "R&amp;D &lt;1&gt; &amp; &#956;"); }},
      {"a data list the text does not give is unmeasured at every point",
       R"({"TRACES": [)" + trace("", R"(, "LOAD": [[1,1],[2,2]])") + "]}",
       [](const CalibTraces& d, const test::LogCapture&) {
         ASSERT_EQ(d.traces.size(), 1u);
         EXPECT_EQ(d.traces[0].loadData, (ComplexList{C(1, 1), C(2, 2)}));
         // The lists that are left out get the length of FREQUENCY, here 2, so code that walks the
         // grid can index each of them. Their points are NaN, which keeps them apart from a
         // measured zero.
         EXPECT_EQ(d.traces[0].shortData.size(), 2u);
         EXPECT_TRUE(isNaNPoint(d.traces[0].shortData[0]));
         EXPECT_TRUE(isNaNPoint(d.traces[0].load2PtData[1]));
       }},
      {"a text without header gets the 8-row limit tables", R"({"TRACES": [)" + trace() + "]}",
       [](const CalibTraces& d, const test::LogCapture&) {
         // The image writer refuses tables of other than 8 rows, so a text without a header must
         // still end up with full ones.
         EXPECT_EQ(d.freqLimit4T.size(), 8u);
         EXPECT_EQ(d.freqLimit2T.size(), 8u);
       }},
      {"internal calibration of the same device, ignoring case, DEVICE after MODE",
       R"({"HEADER": {"MODE": "INTERNAL", "DEVICE": "DEV1000"}})",
       [](const CalibTraces& d, const test::LogCapture& log) {
         // The name is compared with dev1000 without regard to case, but it is stored just as the
         // text wrote it.
         EXPECT_EQ(d.device, "DEV1000");
         EXPECT_TRUE(log.contains(Severity::status, "Found device: DEV1000"));
       }},
      {"internal calibration of the same device, DEVICE before MODE",
       R"({"HEADER": {"DEVICE": "dev1000", "MODE": "INTERNAL"}})",
       [](const CalibTraces& d, const test::LogCapture&) { EXPECT_EQ(d.mode, ImpedanceCalibMode_enum::INTERNAL); }},
      {"a user compensation may come from another device", R"({"HEADER": {"MODE": "SOL", "DEVICE": "dev2000"}})",
       [](const CalibTraces& d, const test::LogCapture&) { EXPECT_EQ(d.device, "dev2000"); }},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture has to exist before the parse, or the messages logged during it would be missed.
    // A new one for each row keeps older messages out of its check.
    test::LogCapture log;
    const CalibTraces data = parse(c.json);
    c.check(data, log);
  }
}

TEST(CalibJson, FailuresThrowWithTheirTexts) {
  // The rows run against the device dev1000. Numbers are checked against their field: VERSION
  // takes no negative value, POINTS no fraction, and 1e39 is beyond the largest float, about
  // 3.4e38. Members count as given twice when they fill the same field, whatever their spelling.
  // The text from trace() already has a FREQUENCY, so a pasted one is the second. Traces, points
  // and elements are counted from 1 in the messages.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"HEADER": {"MODE": "INTERNAL", "DEVICE": "dev2000"}})",
       "Internal calibration cannot be transferred between devices."},
      // The check does not depend on the order of the members, and an internal calibration must name its device.
      {R"({"HEADER": {"DEVICE": "dev2000", "MODE": "INTERNAL"}})",
       "Internal calibration cannot be transferred between devices."},
      {R"({"HEADER": {"MODE": "INTERNAL"}})", "Internal calibration cannot be transferred between devices."},
      {R"({"HEADER": {"CURRENTINPUT": "VOLTAGEINPUT1"}})", "Invalid input type for current input."},
      {R"({"HEADER": {"VOLTAGEINPUT": 0}})", "Invalid input type for voltage input."},
      {R"({"HEADER": {"VERSION": "three"}})", "Cannot convert the value of VERSION in the calibration data."},
      {R"({"HEADER": {"VERSION": -1}})", "Cannot convert the value of VERSION in the calibration data."},
      {R"({"HEADER": {"POINTS": 1.5}})", "Cannot convert the value of POINTS in the calibration data."},
      {R"({"HEADER": {"START": null}})", "Cannot convert the value of START in the calibration data."},
      {R"({"HEADER": {"START": [1]}})", "Cannot convert the value of START in the calibration data."},
      {R"({"TRACES": [{"TRACE": {"SHORT": [[1, true]]}}]})",
       "Cannot convert the value of SHORT in the calibration data."},
      {R"({"TRACES": [{"CONDITION": {"EXTVOLTAGEGAIN": 1e39}}]})",
       "Cannot convert the value of EXTVOLTAGEGAIN in the calibration data."},
      // What the instrument would get other than as written: a mode no text names, a member given twice,
      // a data point of other than two numbers, a list of another length than its grid, a trace that
      // lacks what it needs.
      {R"({"HEADER": {"MODE": "SOX"}})",
       "The value of MODE in the header of the calibration data names no compensation mode (NONE, S, O, SO, L, SL, "
       "OL, SOL, LLL or INTERNAL)."},
      {R"({"HEADER": {"START": 1, "start": 2}})",
       "The calibration data give both START and start in the header, which name one value."},
      {R"({"HEADER": {"COMPDELAY": [1], "COMPDELAY": [2, 3]}})",
       "The calibration data give COMPDELAY twice in the header."},
      {R"({"HEADER": {"START": 5}, "HEADER": {"STOP": 7}})", "The calibration data give HEADER twice."},
      {R"({"TRACES": [)" + trace("", R"(, "FREQUENCY": [300])") + "]}",
       "The calibration data give FREQUENCY twice in trace 1."},
      {R"({"TRACES": [)" + trace("", R"(, "SHORT": [[1,1],[2,2]], "LOAD0": [[2,2],[3,3]])") + "]}",
       "The calibration data give both SHORT and LOAD0 in trace 1, which name one value."},
      {R"({"TRACES": [)" + trace("", R"(, "SHORT": [[1,2],[1,2,3]])") + "]}",
       "Point 2 of SHORT in trace 1 of the calibration data is not a pair of two numbers."},
      {R"({"TRACES": [)" + trace("", R"(, "OPEN": [7, [1,2]])") + "]}",
       "Point 1 of OPEN in trace 1 of the calibration data is not a pair of two numbers."},
      {R"({"TRACES": [)" + trace("", R"(, "LOAD": [[1,1]])") + "]}",
       "The value of LOAD in trace 1 of the calibration data holds 1 points, where its FREQUENCY holds 2."},
      {R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": [1]}, "TRACE": {"FREQUENCY": [1]}}]})",
       "The calibration data give no CURRENTRANGES in trace 1."},
      {R"({"TRACES": [)" + trace() + R"(, {"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [1]}}]})",
       "The calibration data give no TRACE in trace 2."},
      {R"({"TRACES": [)" + trace() + ", 7]}", "Element 2 of TRACES in the calibration data is not an object."},
      {R"({"HEADER": {"FREQLIMIT4T": [[1,2],[3,4]]}})",
       "The value of FREQLIMIT4T in the header of the calibration data holds 2 rows, where a frequency-limit table "
       "holds 8."},
  };
  for (const auto& [json, message] : cases) {
    // Named again for the lambda: clang 14 cannot capture a structured binding.
    const auto& text = json;
    // Each row is parsed into data of its own, so a failure can't affect the next row. The full
    // message is compared, which means that rewording one in the reader has to be matched here.
    EXPECT_EQ(test::thrownText<QVException>([&] { parse(text); }), message) << json;
  }
}

TEST(CalibJson, ThrowingLeavesTheTracesReadSoFar) {
  CalibTraces data;
  // Three old traces are put in, so that the count of 1 at the end can come only from the new
  // text.
  data.traces.resize(3);
  EXPECT_THROW(
      data.parseCalibTraceJSON(
          bytes(R"({"TRACES": [)" + trace() + R"(], "HEADER": {"MODE": "INTERNAL", "DEVICE": "x"}})"), "dev1000"),
      QVException);
  // TRACES stands before HEADER in this text, so its one trace has already replaced the old ones
  // when the device check fails. A caller that catches the exception must therefore not go on
  // using the data as if it were unchanged.
  EXPECT_EQ(data.traces.size(), 1u);
}

TEST(CalibJson, EmptyInputChangesNothingAndATextThatIsNoJsonIsRefusedWithItsPlace) {
  CalibTraces data;
  data.comment = "kept";
  data.traces.resize(2);
  // No bytes at all count as nothing to read, not as broken JSON: there is no exception, and the
  // two traces and the comment stay.
  data.parseCalibTraceJSON({}, "dev1000");
  EXPECT_EQ(data.traces.size(), 2u);
  // Places are counted from 0. In the second row the comma is byte 22, and the brace after it, at
  // 23, is the first byte that can't follow. A text that breaks off is reported at its length, so
  // "[1, 2" gives 5. A second value after a complete one is refused, even on a new line.
  const std::pair<const char*, const char*> cases[] = {
      {"{", "the text ends inside the JSON value, at byte 1"},
      {R"({"HEADER": {"START": 1,}})", "syntax error at byte 23"},
      {"{} x", "text follows the JSON value at byte 3"},
      {"{}\n{}", "text follows the JSON value at byte 3"},
      {"[1, 2", "the text ends inside the JSON value, at byte 5"},
      {"\xff", "syntax error at byte 0"},
      {"\xEF\xBB\xBF{}", "the text begins with a byte-order mark (EF BB BF)"},
  };
  for (const auto& [broken, cause] : cases) {
    const auto& text = broken;
    // All rows share one object on purpose: a broken text must leave it as it was, and a row that
    // changed it would show up in the checks below.
    EXPECT_EQ(test::thrownText<QVException>([&] { data.parseCalibTraceJSON(bytes(text), "dev1000"); }),
              std::string("The calibration data are no JSON text: ") + cause + ".")
        << broken;
    EXPECT_EQ(data.comment, "kept") << broken;
    // Unlike a text with a wrong value in it, which may leave new traces behind, a text that isn't
    // JSON is refused before anything is stored.
    EXPECT_EQ(data.traces.size(), 2u) << broken;
  }
}

}  // namespace
}  // namespace vexal
