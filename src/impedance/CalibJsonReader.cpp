// The reader of the calibration JSON text (CalibTraces::parseCalibTraceJSON).
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/CharacterReferences.h"
#include "foundation/utilities/TextUtil.h"
#include "impedance/CalibTraces.h"
#include "impedance/detail/CalibJsonTree.h"
#include "impedance/detail/CalibJsonValues.h"

namespace vexal {
namespace {

using detail::CalibJsonNode;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// A member handler of one object kind: the key it reads and what it does with the member.
template <typename Target>
struct MemberRule {
  std::string_view key;
  void (*read)(Target& target, const CalibJsonNode& member);
};

template <typename Target, std::size_t N>
void walkMembers(const CalibJsonNode& object, Target& target, const std::array<MemberRule<Target>, N>& rules) {
  for (const CalibJsonNode& member : object.children) {
    for (const auto& rule : rules) {
      if (equalsIgnoringCase(member.key, rule.key)) {
        rule.read(target, member);
        break;
      }
    }
  }
}

std::string escapedText(const CalibJsonNode& member) {
  std::string text = member.text;
  escapeXml(text);
  return text;
}

/// A member with exactly two children gives (first, second); anything else logs and gives NaNs.
ReferencePair readPair(const CalibJsonNode& member) {
  if (member.children.size() != 2) {
    VEXAL_LOG(error) << "Illegal data pair in JSON.";
    return {kNaN, kNaN};
  }
  return {detail::jsonDouble(member.children[0], member.key), detail::jsonDouble(member.children[1], member.key)};
}

void appendDoubles(std::vector<double>& list, const CalibJsonNode& member) {
  for (const CalibJsonNode& child : member.children) list.push_back(detail::jsonDouble(child, member.key));
}

void appendLimitRows(FrequencyLimitTable& table, const CalibJsonNode& member) {
  for (const CalibJsonNode& row : member.children) {
    const ReferencePair pair = readPair(row);
    table.push_back({pair.first, pair.second});
  }
}

/// A value without children is one range; otherwise every child is one.
void appendRanges(std::vector<float>& ranges, const CalibJsonNode& member) {
  if (member.children.empty()) {
    ranges.push_back(detail::jsonFloat(member, member.key));
    return;
  }
  for (const CalibJsonNode& child : member.children) ranges.push_back(detail::jsonFloat(child, member.key));
}

void appendPoints(ComplexList& list, const CalibJsonNode& member) {
  for (const CalibJsonNode& point : member.children) {
    if (point.children.size() != 2) {
      VEXAL_LOG(error) << "Illegal impedance value in JSON.";
      list.push_back(unmeasuredPoint());
      continue;
    }
    list.emplace_back(detail::jsonDouble(point.children[0], member.key),
                      detail::jsonDouble(point.children[1], member.key));
  }
}

/// The header being read, with what the checks after the object need to know.
struct HeaderState {
  CalibTraces header;
  bool deviceGiven = false;
};

constexpr std::array<MemberRule<HeaderState>, 15> kHeaderRules{{
    {"MODE", [](HeaderState& h,
                const CalibJsonNode& m) { h.header.mode = impedanceCalibrationModeFromString(escapedText(m)); }},
    {"VERSION", [](HeaderState& h, const CalibJsonNode& m) { h.header.version = detail::jsonUint32(m, m.key); }},
    {"TIME", [](HeaderState& h, const CalibJsonNode& m) { h.header.time = escapedText(m); }},
    {"DEVICE",
     [](HeaderState& h, const CalibJsonNode& m) {
       h.header.device = escapedText(m);
       h.deviceGiven = true;
       VEXAL_LOG(status) << "Found device: " << h.header.device;
     }},
    {"COMMENT", [](HeaderState& h, const CalibJsonNode& m) { h.header.comment = escapedText(m); }},
    {"PREAMP", [](HeaderState& h, const CalibJsonNode& m) { h.header.preamp = escapedText(m); }},
    {"LASTINTERNALCALIB", [](HeaderState& h, const CalibJsonNode& m) { h.header.lastInternalCalib = escapedText(m); }},
    {"START", [](HeaderState& h, const CalibJsonNode& m) { h.header.start = detail::jsonDouble(m, m.key); }},
    {"STOP", [](HeaderState& h, const CalibJsonNode& m) { h.header.stop = detail::jsonDouble(m, m.key); }},
    {"POINTS", [](HeaderState& h, const CalibJsonNode& m) { h.header.points = detail::jsonInt64(m, m.key); }},
    {"COMPDELAY", [](HeaderState& h, const CalibJsonNode& m) { appendDoubles(h.header.compDelay, m); }},
    {"FREQLIMIT4T", [](HeaderState& h, const CalibJsonNode& m) { appendLimitRows(h.header.freqLimit4T, m); }},
    {"FREQLIMIT2T", [](HeaderState& h, const CalibJsonNode& m) { appendLimitRows(h.header.freqLimit2T, m); }},
    {"CURRENTINPUT",
     [](HeaderState& h, const CalibJsonNode& m) {
       h.header.currentInput = impedanceCurrentInputFromString(escapedText(m));
     }},
    {"VOLTAGEINPUT",
     [](HeaderState& h, const CalibJsonNode& m) {
       h.header.voltageInput = impedanceVoltageInputFromString(escapedText(m));
     }},
}};

/// The condition being read; the 2T references count only when all three were given.
struct ConditionState {
  CalibTrace& trace;
  unsigned twoTerminalPairs = 0;
};

constexpr std::array<MemberRule<ConditionState>, 16> kConditionRules{{
    {"FLAGS", [](ConditionState& c, const CalibJsonNode& m) { c.trace.flags = detail::jsonUint32(m, m.key); }},
    {"VOLTAGECHANNEL",
     [](ConditionState& c, const CalibJsonNode& m) { c.trace.voltageChannel = detail::jsonUint32(m, m.key); }},
    {"VOLTAGERANGES", [](ConditionState& c, const CalibJsonNode& m) { appendRanges(c.trace.voltageRanges, m); }},
    {"CURRENTCHANNEL",
     [](ConditionState& c, const CalibJsonNode& m) { c.trace.currentChannel = detail::jsonUint32(m, m.key); }},
    {"CURRENTRANGES", [](ConditionState& c, const CalibJsonNode& m) { appendRanges(c.trace.currentRanges, m); }},
    {"OUTPUTCHANNEL",
     [](ConditionState& c, const CalibJsonNode& m) { c.trace.outputChannel = detail::jsonUint32(m, m.key); }},
    {"EXTVOLTAGEGAIN",
     [](ConditionState& c, const CalibJsonNode& m) { c.trace.extVoltageGain = detail::jsonFloat(m, m.key); }},
    {"EXTCURRENTGAIN",
     [](ConditionState& c, const CalibJsonNode& m) { c.trace.extCurrentGain = detail::jsonFloat(m, m.key); }},
    {"VOLTAGEOFFSET",
     [](ConditionState& c, const CalibJsonNode& m) { c.trace.voltageOffset = detail::jsonDouble(m, m.key); }},
    {"CURRENTOFFSET",
     [](ConditionState& c, const CalibJsonNode& m) { c.trace.currentOffset = detail::jsonDouble(m, m.key); }},
    {"SHORTRL", [](ConditionState& c, const CalibJsonNode& m) { c.trace.shortRL = readPair(m); }},
    {"OPENRC", [](ConditionState& c, const CalibJsonNode& m) { c.trace.openRC = readPair(m); }},
    {"LOADRC", [](ConditionState& c, const CalibJsonNode& m) { c.trace.loadRC = readPair(m); }},
    {"SHORT2TRL",
     [](ConditionState& c, const CalibJsonNode& m) {
       c.trace.short2TRL = readPair(m);
       c.twoTerminalPairs |= 1U;
     }},
    {"OPEN2TRC",
     [](ConditionState& c, const CalibJsonNode& m) {
       c.trace.open2TRC = readPair(m);
       c.twoTerminalPairs |= 2U;
     }},
    {"LOAD2TRC",
     [](ConditionState& c, const CalibJsonNode& m) {
       c.trace.load2TRC = readPair(m);
       c.twoTerminalPairs |= 4U;
     }},
}};

// Both spellings of the first three lists are read in every mode.
constexpr std::array<MemberRule<CalibTrace>, 10> kTraceRules{{
    {"FREQUENCY", [](CalibTrace& t, const CalibJsonNode& m) { appendDoubles(t.frequency, m); }},
    {"SHORT", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.shortData, m); }},
    {"LOAD0", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.shortData, m); }},
    {"OPEN", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.openData, m); }},
    {"LOAD1", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.openData, m); }},
    {"LOAD", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.loadData, m); }},
    {"LOAD2", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.loadData, m); }},
    {"COMMONMODE", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.commonModeData, m); }},
    {"SHORT2PT", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.short2PtData, m); }},
    {"LOAD2PT", [](CalibTrace& t, const CalibJsonNode& m) { appendPoints(t.load2PtData, m); }},
}};

void readCondition(CalibTrace& trace, const CalibJsonNode& object) {
  ConditionState state{trace};
  walkMembers(object, state, kConditionRules);
  if (state.twoTerminalPairs != 7U) {
    trace.short2TRL = trace.shortRL;
    trace.open2TRC = trace.openRC;
    trace.load2TRC = trace.loadRC;
  }
}

constexpr std::array<MemberRule<CalibTrace>, 2> kTraceObjectRules{{
    {"CONDITION", [](CalibTrace& t, const CalibJsonNode& m) { readCondition(t, m); }},
    {"TRACE", [](CalibTrace& t, const CalibJsonNode& m) { walkMembers(m, t, kTraceRules); }},
}};

/// A fresh header with the defaults, filled from the object. The limit tables get their defaults
/// unless both hold 8 rows. An internal calibration must name the expected device, wherever its
/// "DEVICE" member stands, so a file cannot move an instrument's own calibration to another.
CalibTraces readHeader(const CalibJsonNode& object, const std::string& expectedDevice) {
  HeaderState state;
  walkMembers(object, state, kHeaderRules);
  CalibTraces& header = state.header;
  if (header.freqLimit4T.size() != kFrequencyLimitRows || header.freqLimit2T.size() != kFrequencyLimitRows)
    header.setDefaultFreqLimits();
  if (header.mode == ImpedanceCalibMode_enum::INTERNAL &&
      (!state.deviceGiven || !equalsIgnoringCase(header.device, expectedDevice))) {
    VEXAL_THROW(QVException("Internal calibration cannot be transferred between devices."));
  }
  return std::move(header);
}

}  // namespace

void CalibTraces::parseCalibTraceJSON(const std::vector<uint8_t>& input, const std::string& expectedDevice) {
  if (input.empty()) return;
  CalibJsonNode root;
  std::string error;
  if (!detail::parseCalibJsonTree(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), root,
                                  error)) {
    VEXAL_LOG(error) << error;
    return;
  }
  traces.clear();
  for (const CalibJsonNode& member : root.children) {
    if (equalsIgnoringCase(member.key, "HEADER")) {
      CalibTraces header = readHeader(member, expectedDevice);
      header.traces = std::move(traces);
      *this = std::move(header);
    } else if (equalsIgnoringCase(member.key, "TRACES")) {
      for (const CalibJsonNode& element : member.children) {
        CalibTrace trace;
        walkMembers(element, trace, kTraceObjectRules);
        if (checkCalibTrace(trace)) traces.push_back(std::move(trace));
      }
    }
  }
  // A text without a complete header leaves tables that the binary image cannot lay out.
  if (freqLimit4T.size() != kFrequencyLimitRows || freqLimit2T.size() != kFrequencyLimitRows) setDefaultFreqLimits();
}

}  // namespace vexal
