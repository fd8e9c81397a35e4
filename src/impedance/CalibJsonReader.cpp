// The reader of the calibration JSON text (CalibTraces::parseCalibTraceJSON): each value of the text goes
// into the calibration data as it is parsed, by the rules of the member it belongs to.
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/CharacterReferences.h"
#include "foundation/utilities/TextUtil.h"
#include "impedance/CalibTraces.h"
#include "impedance/detail/CalibJsonStream.h"
#include "impedance/detail/CalibJsonValues.h"

namespace vexal {

CalibTextTooLarge::CalibTextTooLarge() : QVException("The calibration text holds more data than any compensation.") {}

namespace {

/// The text of an object or an array, where a rule reads a scalar.
constexpr std::string_view kNoText = "";

/// The memory the values read from one text may take. The most a compensation holds, 36 conditions of
/// 1,500 points, takes 5.6 MB (and its image as much), its text 15 to 45 MB; a text whose values would
/// take more than the text itself and 16 MiB is no compensation, however it is written (a grid of
/// "1," is padded with 96 bytes of unmeasured data per point), and is refused as it is read.
class Budget {
 public:
  explicit Budget(std::size_t textBytes) : bound_(textBytes + (std::size_t{16} << 20)) {}

  void charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ > bound_) VEXAL_THROW(CalibTextTooLarge());
  }

  template <typename T, typename... Arguments>
  void append(std::vector<T>& list, Arguments&&... arguments) {
    const std::size_t before = list.capacity();
    list.emplace_back(std::forward<Arguments>(arguments)...);
    charge((list.capacity() - before) * sizeof(T));
  }

 private:
  const std::size_t bound_;
  std::size_t used_ = 0;
};

/// A text field: escaped as the calibration data keep it. Its charge covers what escaping may make of
/// it ("&" becomes "&amp;") with the growth of the string.
std::string escapedText(std::string_view text, Budget& budget) {
  budget.charge(10 * text.size());
  std::string escaped(text);
  escapeXml(escaped);
  return escaped;
}

/// Where header values stand, in the messages that refuse them.
const std::string kHeaderPlace = "the header";

/// "The value of <key> in <place> of the calibration data", or without a place for the root's members.
std::string valueOf(std::string_view key, const std::string& place) {
  return "The value of " + std::string(key) + " in " + (place.empty() ? "" : place + " of ") + "the calibration data";
}

[[noreturn]] void notAList(std::string_view key, const std::string& place) {
  VEXAL_THROW(QVException(valueOf(key, place) + " is not a list."));
}

[[noreturn]] void notAnObject(std::string_view key, const std::string& place) {
  VEXAL_THROW(QVException(valueOf(key, place) + " is not an object."));
}

/// The known members an object gave, each with the key it was written with. A value given twice, under
/// one key or under two that name it ("SHORT" and "LOAD0"), is refused: which of the two the user meant
/// cannot be told. Unknown members are not claimed.
class Claims {
 public:
  void clear() { claims_.clear(); }

  void claim(const void* value, std::string_view key, const std::string& place) {
    for (const auto& [claimed, earlier] : claims_) {
      if (claimed != value) continue;
      const std::string where = place.empty() ? "" : " in " + place;
      if (earlier == key) VEXAL_THROW(QVException("The calibration data give " + earlier + " twice" + where + "."));
      VEXAL_THROW(QVException("The calibration data give both " + earlier + " and " + std::string(key) + where +
                              ", which name one value."));
    }
    claims_.emplace_back(value, key);
  }

  /// The key the value was given with; none when it was not given.
  const std::string* keyOf(const void* value) const {
    for (const auto& [claimed, key] : claims_)
      if (claimed == value) return &key;
    return nullptr;
  }

 private:
  std::vector<std::pair<const void*, std::string>> claims_;  ///< at most one per known member
};

/// The header being read, with what the checks after the object need to know.
struct HeaderState {
  CalibTraces header;
  bool deviceGiven = false;
  bool pointsGiven = false;
  Claims claims;
};

/// The condition being read; the 2T references count only when all three were given.
struct ConditionState {
  CalibTrace* trace = nullptr;
  unsigned twoTerminalPairs = 0;
  Claims claims;
};

/// What the members of the root and of a trace object are claimed by.
constexpr char kHeaderMember = 0;
constexpr char kTracesMember = 0;
constexpr char kConditionMember = 0;
constexpr char kTraceMember = 0;

/// What a rule does with the value of its member: read a scalar from its text (the text of an object
/// or an array is empty), append each element of an array to a list, or store a pair of numbers.
template <typename Target>
using ReadScalar = void (*)(Target&, std::string_view text, const std::string& key, Budget&);
template <typename Target, typename T>
using ListOf = std::vector<T>& (*)(Target&);
template <typename Target>
using StorePair = void (*)(Target&, ReferencePair);

template <typename Target>
struct MemberRule {
  std::string_view key;
  std::variant<ReadScalar<Target>, ListOf<Target, double>, ListOf<Target, float>, ListOf<Target, FrequencyLimit>,
               ListOf<Target, std::complex<double>>, StorePair<Target>>
      action;
};

template <typename Target, std::size_t N>
const MemberRule<Target>* findRule(const std::array<MemberRule<Target>, N>& rules, std::string_view key) {
  for (const auto& rule : rules)
    if (equalsIgnoringCase(key, rule.key)) return &rule;
  return nullptr;
}

constexpr std::array<MemberRule<HeaderState>, 15> kHeaderRules{{
    {"MODE", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string& k, Budget& b) {
       // A mode no text names would reach the instrument as 0, no compensation at all.
       const std::optional<ImpedanceCalibMode_enum> mode = impedanceCalibrationModeFromString(escapedText(t, b));
       if (!mode)
         VEXAL_THROW(QVException(valueOf(k, kHeaderPlace) + " names no compensation mode (" +
                                 impedanceCalibrationModeTexts() + ")."));
       h.header.mode = *mode;
     })},
    {"VERSION", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string& k, Budget&) {
       h.header.version = detail::jsonUint32(t, k);
     })},
    {"TIME", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string&, Budget& b) {
       h.header.time = escapedText(t, b);
     })},
    {"DEVICE", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string&, Budget& b) {
       h.header.device = escapedText(t, b);
       h.deviceGiven = true;
       VEXAL_LOG(status) << "Found device: " << h.header.device;
     })},
    {"COMMENT", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string&, Budget& b) {
       h.header.comment = escapedText(t, b);
     })},
    {"PREAMP", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string&, Budget& b) {
       h.header.preamp = escapedText(t, b);
     })},
    {"LASTINTERNALCALIB", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string&,
                                                     Budget& b) { h.header.lastInternalCalib = escapedText(t, b); })},
    {"START", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string& k, Budget&) {
       h.header.start = detail::jsonFiniteDouble(t, k, kHeaderPlace);
     })},
    {"STOP", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string& k, Budget&) {
       h.header.stop = detail::jsonFiniteDouble(t, k, kHeaderPlace);
     })},
    {"POINTS", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string& k, Budget&) {
       h.header.points = detail::jsonInt64(t, k);
       h.pointsGiven = true;
     })},
    {"COMPDELAY", ListOf<HeaderState, double>([](HeaderState& h) -> auto& { return h.header.compDelay; })},
    {"FREQLIMIT4T", ListOf<HeaderState, FrequencyLimit>([](HeaderState& h) -> auto& { return h.header.freqLimit4T; })},
    {"FREQLIMIT2T", ListOf<HeaderState, FrequencyLimit>([](HeaderState& h) -> auto& { return h.header.freqLimit2T; })},
    {"CURRENTINPUT", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string&, Budget& b) {
       h.header.currentInput = impedanceCurrentInputFromString(escapedText(t, b));
     })},
    {"VOLTAGEINPUT", ReadScalar<HeaderState>([](HeaderState& h, std::string_view t, const std::string&, Budget& b) {
       h.header.voltageInput = impedanceVoltageInputFromString(escapedText(t, b));
     })},
}};

constexpr std::array<MemberRule<ConditionState>, 16> kConditionRules{{
    {"FLAGS", ReadScalar<ConditionState>([](ConditionState& c, std::string_view t, const std::string& k, Budget&) {
       c.trace->flags = detail::jsonUint32(t, k);
     })},
    {"VOLTAGECHANNEL", ReadScalar<ConditionState>([](ConditionState& c, std::string_view t, const std::string& k,
                                                     Budget&) { c.trace->voltageChannel = detail::jsonUint32(t, k); })},
    {"VOLTAGERANGES", ListOf<ConditionState, float>([](ConditionState& c) -> auto& { return c.trace->voltageRanges; })},
    {"CURRENTCHANNEL", ReadScalar<ConditionState>([](ConditionState& c, std::string_view t, const std::string& k,
                                                     Budget&) { c.trace->currentChannel = detail::jsonUint32(t, k); })},
    {"CURRENTRANGES", ListOf<ConditionState, float>([](ConditionState& c) -> auto& { return c.trace->currentRanges; })},
    {"OUTPUTCHANNEL", ReadScalar<ConditionState>([](ConditionState& c, std::string_view t, const std::string& k,
                                                    Budget&) { c.trace->outputChannel = detail::jsonUint32(t, k); })},
    {"EXTVOLTAGEGAIN",
     ReadScalar<ConditionState>([](ConditionState& c, std::string_view t, const std::string& k, Budget&) {
       c.trace->extVoltageGain = detail::jsonFiniteFloat(t, k, c.trace->name);
     })},
    {"EXTCURRENTGAIN",
     ReadScalar<ConditionState>([](ConditionState& c, std::string_view t, const std::string& k, Budget&) {
       c.trace->extCurrentGain = detail::jsonFiniteFloat(t, k, c.trace->name);
     })},
    {"VOLTAGEOFFSET",
     ReadScalar<ConditionState>([](ConditionState& c, std::string_view t, const std::string& k, Budget&) {
       c.trace->voltageOffset = detail::jsonFiniteDouble(t, k, c.trace->name);
     })},
    {"CURRENTOFFSET",
     ReadScalar<ConditionState>([](ConditionState& c, std::string_view t, const std::string& k, Budget&) {
       c.trace->currentOffset = detail::jsonFiniteDouble(t, k, c.trace->name);
     })},
    {"SHORTRL", StorePair<ConditionState>([](ConditionState& c, ReferencePair p) { c.trace->shortRL = p; })},
    {"OPENRC", StorePair<ConditionState>([](ConditionState& c, ReferencePair p) { c.trace->openRC = p; })},
    {"LOADRC", StorePair<ConditionState>([](ConditionState& c, ReferencePair p) { c.trace->loadRC = p; })},
    {"SHORT2TRL", StorePair<ConditionState>([](ConditionState& c, ReferencePair p) {
       c.trace->short2TRL = p;
       c.twoTerminalPairs |= 1U;
     })},
    {"OPEN2TRC", StorePair<ConditionState>([](ConditionState& c, ReferencePair p) {
       c.trace->open2TRC = p;
       c.twoTerminalPairs |= 2U;
     })},
    {"LOAD2TRC", StorePair<ConditionState>([](ConditionState& c, ReferencePair p) {
       c.trace->load2TRC = p;
       c.twoTerminalPairs |= 4U;
     })},
}};

// Both spellings of the first three lists are read in every mode.
using TracePoints = ListOf<CalibTrace, std::complex<double>>;
constexpr std::array<MemberRule<CalibTrace>, 10> kTraceRules{{
    {"FREQUENCY", ListOf<CalibTrace, double>([](CalibTrace& t) -> auto& { return t.frequency; })},
    {"SHORT", TracePoints([](CalibTrace& t) -> auto& { return t.shortData; })},
    {"LOAD0", TracePoints([](CalibTrace& t) -> auto& { return t.shortData; })},
    {"OPEN", TracePoints([](CalibTrace& t) -> auto& { return t.openData; })},
    {"LOAD1", TracePoints([](CalibTrace& t) -> auto& { return t.openData; })},
    {"LOAD", TracePoints([](CalibTrace& t) -> auto& { return t.loadData; })},
    {"LOAD2", TracePoints([](CalibTrace& t) -> auto& { return t.loadData; })},
    {"COMMONMODE", TracePoints([](CalibTrace& t) -> auto& { return t.commonModeData; })},
    {"SHORT2PT", TracePoints([](CalibTrace& t) -> auto& { return t.short2PtData; })},
    {"LOAD2PT", TracePoints([](CalibTrace& t) -> auto& { return t.load2PtData; })},
}};

/// The bytes the lists of a trace hold.
std::size_t listBytes(const CalibTrace& trace) {
  std::size_t bytes = (trace.voltageRanges.capacity() + trace.currentRanges.capacity()) * sizeof(float) +
                      trace.frequency.capacity() * sizeof(double);
  for (const ComplexList* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.commonModeData,
                                  &trace.short2PtData, &trace.load2PtData})
    bytes += list->capacity() * sizeof(std::complex<double>);
  return bytes;
}

/// Reads the values of a text into the calibration data in the order of the text, as a walk over the
/// members of a tree of the whole text would: each member by the rule of its key, lists element by
/// element, a pair, limit row or data point when its values are complete.
class CalibTextReader final : public detail::CalibJsonSink {
 public:
  CalibTextReader(CalibTraces& data, const std::string& expectedDevice, std::size_t textBytes)
      : data_(data),
        expectedDevice_(expectedDevice),
        budget_(textBytes) {
    frames_.resize(33);  // the parser's 32 levels and the root
  }

  void scalar(std::string_view key, std::string_view text) override {
    if (depth_ == 0) return;  // a root that is no object or array has no members
    Frame& frame = top();
    switch (frame.role) {
    case Role::root:
      // Where an object or a list stands, a scalar would be read as one without members.
      if (equalsIgnoringCase(key, "HEADER")) notAnObject(key, kNoPlace);
      if (equalsIgnoringCase(key, "TRACES")) notAList(key, kNoPlace);
      return;
    case Role::header: memberScalar(kHeaderRules, header_, key, text); return;
    case Role::traceObject:
      if (equalsIgnoringCase(key, "CONDITION") || equalsIgnoringCase(key, "TRACE")) notAnObject(key, trace_.name);
      return;
    case Role::condition: memberScalar(kConditionRules, condition_, key, text); return;
    case Role::lists: memberScalar(kTraceRules, trace_, key, text); return;
    case Role::delays:
      budget_.append(*std::get<std::vector<double>*>(frame.list),
                     detail::jsonFiniteDouble(text, frame.key, kHeaderPlace));
      return;
    case Role::frequencies:
      budget_.append(*std::get<std::vector<double>*>(frame.list),
                     detail::jsonFiniteDouble(text, frame.key, trace_.name));
      return;
    case Role::ranges:
      ++frame.values;
      budget_.append(*std::get<std::vector<float>*>(frame.list), detail::jsonFiniteFloat(text, frame.key, trace_.name));
      return;
    case Role::limits: notAPair(frame.key, kHeaderPlace);
    case Role::points: notAPoint(frame.key, ++frame.values);
    case Role::pair:
    case Role::limitRow:
    case Role::point: collect(frame, text); return;
    case Role::traces: notATraceObject(frame.key);
    case Role::ignored: return;
    }
  }

  void open(std::string_view key, bool array) override {
    if (depth_ == 0) {
      push(Role::root, key);
      return;
    }
    Frame& frame = top();
    switch (frame.role) {
    case Role::root:
      if (equalsIgnoringCase(key, "HEADER")) {
        if (array) notAnObject(key, kNoPlace);
        rootClaims_.claim(&kHeaderMember, key, kNoPlace);
        header_ = HeaderState{};
        push(Role::header, key);
      } else if (equalsIgnoringCase(key, "TRACES")) {
        // An object's members would be read as the list's elements, in the order they are written.
        if (!array) notAList(key, kNoPlace);
        rootClaims_.claim(&kTracesMember, key, kNoPlace);
        push(Role::traces, key);
      } else {
        push(Role::ignored, key);
      }
      return;
    case Role::header: memberOpen(kHeaderRules, header_, key, array); return;
    case Role::traces:
      if (array) notATraceObject(frame.key);
      trace_ = CalibTrace{};
      trace_.name = "trace " + std::to_string(++traceNumber_);
      traceClaims_.clear();
      listClaims_.clear();
      push(Role::traceObject, key);
      return;
    case Role::traceObject:
      if (array && (equalsIgnoringCase(key, "CONDITION") || equalsIgnoringCase(key, "TRACE")))
        notAnObject(key, trace_.name);
      if (equalsIgnoringCase(key, "CONDITION")) {
        traceClaims_.claim(&kConditionMember, key, trace_.name);
        condition_ = ConditionState{};
        condition_.trace = &trace_;
        push(Role::condition, key);
      } else if (equalsIgnoringCase(key, "TRACE")) {
        traceClaims_.claim(&kTraceMember, key, trace_.name);
        push(Role::lists, key);
      } else {
        push(Role::ignored, key);
      }
      return;
    case Role::condition: memberOpen(kConditionRules, condition_, key, array); return;
    case Role::lists: memberOpen(kTraceRules, trace_, key, array); return;
    case Role::delays:
    case Role::frequencies: detail::jsonDouble(kNoText, frame.key); break;  // throws: a list holds numbers
    case Role::ranges: detail::jsonFloat(kNoText, frame.key); break;        // throws likewise
    case Role::limits: {
      if (!array) notAPair(frame.key, kHeaderPlace);
      // A row's values are named by the key of its table.
      const List table = frame.list;
      const std::string tableKey = frame.key;
      push(Role::limitRow, tableKey).list = table;
      return;
    }
    case Role::points: {
      // A point's values are named by the key of its list, the point by its number in the list.
      const List list = frame.list;
      const std::string listKey = frame.key;
      const std::size_t number = ++frame.values;
      if (!array) notAPoint(frame.key, number);
      Frame& point = push(Role::point, listKey);
      point.list = list;
      point.number = number;
      return;
    }
    case Role::pair:
    case Role::limitRow:
    case Role::point: collect(frame, kNoText); break;
    case Role::ignored: break;
    }
    push(Role::ignored, key);
  }

  /// A header that gives the number of points of the sweep gives that of its longest trace, which the
  /// instrument gets with the traces.
  void checkPoints() const {
    if (!pointsGiven_ || data_.traces.empty()) return;
    const CalibTrace* longest = &data_.traces.front();
    for (const CalibTrace& trace : data_.traces)
      if (trace.frequency.size() > longest->frequency.size()) longest = &trace;
    if (data_.points >= 0 && static_cast<uint64_t>(data_.points) == longest->frequency.size()) return;
    VEXAL_THROW(QVException("The value of POINTS in the header of the calibration data, " +
                            std::to_string(data_.points) + ", does not match the traces, the longest of which (" +
                            longest->name + ") holds " + std::to_string(longest->frequency.size()) + " frequencies."));
  }

  void close() override {
    Frame& frame = top();
    --depth_;
    switch (frame.role) {
    case Role::header: endHeader(); return;
    case Role::traceObject: endTrace(); return;
    case Role::condition: endCondition(); return;
    case Role::ranges:
      // An empty array is read as one range from its text, which is none.
      if (frame.values == 0) detail::jsonFloat(kNoText, frame.key);
      return;
    case Role::pair: std::get<StorePair<ConditionState>>(frame.list)(condition_, pairOf(frame, trace_.name)); return;
    case Role::limitRow: appendRow(*std::get<FrequencyLimitTable*>(frame.list), pairOf(frame, kHeaderPlace)); return;
    case Role::point: appendPoint(*std::get<ComplexList*>(frame.list), pointOf(frame)); return;
    default: return;
    }
  }

 private:
  /// What a value stands for, from its place in the text.
  enum class Role {
    ignored,
    root,
    header,
    traces,
    traceObject,
    condition,
    lists,
    delays,       ///< the header's delays
    frequencies,  ///< the grid of a trace
    ranges,
    limits,
    points,
    pair,
    limitRow,
    point
  };

  using List = std::variant<std::monostate, std::vector<double>*, std::vector<float>*, FrequencyLimitTable*,
                            ComplexList*, StorePair<ConditionState>>;

  /// An object or array being read.
  struct Frame {
    Role role = Role::ignored;
    std::string key;         ///< the member's key as written: conversion errors name it
    List list;               ///< where its values go
    std::size_t values = 0;  ///< ranges, pairs, limit rows, points: the values so far; data lists: the points
    std::size_t number = 0;  ///< a point: its number in its list, from 1
    std::string first;       ///< pairs, limit rows, points: the texts of the first two values
    std::string second;
  };

  /// The place of the root's members in messages: the calibration data themselves.
  inline static const std::string kNoPlace;

  Frame& top() { return frames_[depth_ - 1]; }

  /// The frame of an object or array that begins; frames are kept for their strings' room.
  Frame& push(Role role, std::string_view key) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.role = role;
    frame.key.assign(key);
    frame.list = std::monostate{};
    frame.values = 0;
    frame.number = 0;
    return frame;
  }

  /// Where the members of `Target` stand, and who keeps their claims.
  template <typename Target>
  const std::string& placeOf() const {
    if constexpr (std::is_same_v<Target, HeaderState>) {
      return kHeaderPlace;
    } else {
      return trace_.name;
    }
  }
  template <typename Target>
  Claims& claimsOf(Target& target) {
    if constexpr (std::is_same_v<Target, CalibTrace>) {
      return listClaims_;
    } else {
      return target.claims;
    }
  }

  /// Claims the value a rule writes: a list by its address (two keys may name one list), any other
  /// value by its rule.
  template <typename Target>
  void claim(const MemberRule<Target>& rule, Target& target, std::string_view key) {
    const void* value = std::visit(
        [&](auto action) -> const void* {
          using Action = decltype(action);
          if constexpr (std::is_same_v<Action, ReadScalar<Target>> || std::is_same_v<Action, StorePair<Target>>) {
            return &rule;
          } else {
            return &action(target);
          }
        },
        rule.action);
    claimsOf(target).claim(value, key, placeOf<Target>());
  }

  template <typename Target, std::size_t N>
  void memberScalar(const std::array<MemberRule<Target>, N>& rules, Target& target, std::string_view key,
                    std::string_view text) {
    const MemberRule<Target>* rule = findRule(rules, key);
    if (rule == nullptr) return;
    claim(*rule, target, key);
    const std::string name(key);
    std::visit(
        [&](auto action) {
          using Action = decltype(action);
          if constexpr (std::is_same_v<Action, ReadScalar<Target>>) {
            action(target, text, name, budget_);
          } else if constexpr (std::is_same_v<Action, ListOf<Target, float>>) {
            // a plain number is one range
            budget_.append(action(target), detail::jsonFiniteFloat(text, name, trace_.name));
          } else if constexpr (std::is_same_v<Action, StorePair<Target>>) {
            notAPair(name, trace_.name);  // pairs are members of conditions only
          } else {
            notAList(name, placeOf<Target>());  // it would be read as a list without elements
          }
        },
        rule->action);
  }

  /// An element of the trace list that is no object holds no trace.
  [[noreturn]] void notATraceObject(const std::string& key) const {
    VEXAL_THROW(QVException("Element " + std::to_string(traceNumber_ + 1) + " of " + key +
                            " in the calibration data is not an object."));
  }

  /// Lists, pairs and points are arrays: an object's members would be taken as their elements in the
  /// order they are written, whatever their keys say ({"im": 2, "re": 1} as 2 + 1i).
  template <typename Target, std::size_t N>
  void memberOpen(const std::array<MemberRule<Target>, N>& rules, Target& target, std::string_view key, bool array) {
    const MemberRule<Target>* rule = findRule(rules, key);
    if (rule == nullptr) {
      push(Role::ignored, key);
      return;
    }
    claim(*rule, target, key);
    std::visit(
        [&](auto action) {
          using Action = decltype(action);
          if constexpr (std::is_same_v<Action, ReadScalar<Target>>) {
            // A number refuses the empty text an object or array stands for; a text would take it.
            action(target, kNoText, std::string(key), budget_);
            VEXAL_THROW(QVException(valueOf(key, placeOf<Target>()) + " is not one value."));
          } else if constexpr (std::is_same_v<Action, StorePair<ConditionState>>) {
            if (!array) notAPair(std::string(key), trace_.name);
            push(Role::pair, key).list = action;  // pairs are members of conditions only
          } else if (!array) {
            notAList(key, placeOf<Target>());
          } else if constexpr (std::is_same_v<Action, ListOf<Target, double>>) {
            push(std::is_same_v<Target, CalibTrace> ? Role::frequencies : Role::delays, key).list = &action(target);
          } else if constexpr (std::is_same_v<Action, ListOf<Target, float>>) {
            push(Role::ranges, key).list = &action(target);
          } else if constexpr (std::is_same_v<Action, ListOf<Target, FrequencyLimit>>) {
            push(Role::limits, key).list = &action(target);
          } else if constexpr (std::is_same_v<Action, ListOf<Target, std::complex<double>>>) {
            push(Role::points, key).list = &action(target);
          }
        },
        rule->action);
  }

  static void collect(Frame& frame, std::string_view text) {
    if (frame.values == 0) frame.first.assign(text);
    if (frame.values == 1) frame.second.assign(text);
    ++frame.values;
  }

  /// A reference pair or a frequency-limit row goes to the instrument as two numbers: anything else
  /// is the file's fault, named by its key.
  [[noreturn]] static void notAPair(const std::string& key, const std::string& place) {
    VEXAL_THROW(
        QVException("The value of " + key + " in " + place + " of the calibration data is not a pair of two numbers."));
  }

  /// A data point goes to the instrument as its two parts; one of another shape would reach it as a
  /// point not measured, which the file did not say.
  [[noreturn]] void notAPoint(const std::string& key, std::size_t number) const {
    VEXAL_THROW(QVException("Point " + std::to_string(number) + " of " + key + " in " + trace_.name +
                            " of the calibration data is not a pair of two numbers."));
  }

  /// Exactly two finite values give (first, second); anything else is refused.
  static ReferencePair pairOf(const Frame& frame, const std::string& place) {
    if (frame.values != 2) notAPair(frame.key, place);
    const double first = detail::jsonFiniteDouble(frame.first, frame.key, place);
    return {first, detail::jsonFiniteDouble(frame.second, frame.key, place)};
  }

  /// A point is finite or marked unmeasured by the file (NaN in both parts).
  std::complex<double> pointOf(const Frame& frame) const {
    if (frame.values != 2) notAPoint(frame.key, frame.number);
    const double real = detail::jsonDouble(frame.first, frame.key);
    const double imag = detail::jsonDouble(frame.second, frame.key);
    if (!(std::isfinite(real) && std::isfinite(imag)) && !(std::isnan(real) && std::isnan(imag)))
      detail::notFinite(frame.key, trace_.name);
    return {real, imag};
  }

  void appendRow(FrequencyLimitTable& table, ReferencePair pair) {
    budget_.append(table, FrequencyLimit{pair.first, pair.second});
  }
  void appendPoint(ComplexList& list, std::complex<double> point) { budget_.append(list, point); }

  /// Unless all three 2T pairs were given, they are the 4T pairs.
  void endCondition() {
    if (condition_.twoTerminalPairs == 7U) return;
    trace_.short2TRL = trace_.shortRL;
    trace_.open2TRC = trace_.openRC;
    trace_.load2TRC = trace_.loadRC;
  }

  /// A limit table the header gives holds 8 rows: one of any other length would be replaced by the
  /// defaults, as a table the header does not give is. An internal calibration must name the expected
  /// device, wherever its "DEVICE" member stands, so a file cannot move an instrument's own calibration
  /// to another. The header then replaces every field but the traces.
  void endHeader() {
    CalibTraces& header = header_.header;
    const std::string* keys[] = {header_.claims.keyOf(&header.freqLimit4T), header_.claims.keyOf(&header.freqLimit2T)};
    const FrequencyLimitTable* tables[] = {&header.freqLimit4T, &header.freqLimit2T};
    for (std::size_t k = 0; k < 2; ++k) {
      if (keys[k] == nullptr || tables[k]->size() == kFrequencyLimitRows) continue;
      VEXAL_THROW(QVException(valueOf(*keys[k], kHeaderPlace) + " holds " + std::to_string(tables[k]->size()) +
                              " rows, where a frequency-limit table holds " + std::to_string(kFrequencyLimitRows) +
                              "."));
    }
    if (keys[0] == nullptr || keys[1] == nullptr) {
      // Only a table the header does not give takes its defaults.
      FrequencyLimitTable given4T = std::move(header.freqLimit4T);
      FrequencyLimitTable given2T = std::move(header.freqLimit2T);
      header.setDefaultFreqLimits();
      if (keys[0] != nullptr) header.freqLimit4T = std::move(given4T);
      if (keys[1] != nullptr) header.freqLimit2T = std::move(given2T);
    }
    if (header.mode == ImpedanceCalibMode_enum::INTERNAL &&
        (!header_.deviceGiven || !equalsIgnoringCase(header.device, expectedDevice_))) {
      VEXAL_THROW(QVException("Internal calibration cannot be transferred between devices."));
    }
    header.traces = std::move(data_.traces);
    data_ = std::move(header);
    pointsGiven_ = header_.pointsGiven;
  }

  [[noreturn]] void missing(const char* key) const {
    VEXAL_THROW(QVException("The calibration data give no " + std::string(key) + " in " + trace_.name + "."));
  }

  /// A trace is kept whole or refused: it needs its condition's ranges and its grid, and every data
  /// list it gives holds one point per grid point. Only the lists it does not give are unmeasured.
  void endTrace() {
    const std::string& place = trace_.name;
    if (traceClaims_.keyOf(&kConditionMember) == nullptr) missing("CONDITION");
    if (traceClaims_.keyOf(&kTraceMember) == nullptr) missing("TRACE");
    if (trace_.voltageRanges.empty()) missing("VOLTAGERANGES");
    if (trace_.currentRanges.empty()) missing("CURRENTRANGES");
    const std::string* grid = listClaims_.keyOf(&trace_.frequency);
    if (grid == nullptr) missing("FREQUENCY");
    const std::size_t points = trace_.frequency.size();
    if (points == 0) VEXAL_THROW(QVException(valueOf(*grid, place) + " holds no frequency."));
    for (const ComplexList* list : {&trace_.shortData, &trace_.openData, &trace_.loadData, &trace_.commonModeData,
                                    &trace_.short2PtData, &trace_.load2PtData}) {
      const std::string* key = listClaims_.keyOf(list);
      if (key == nullptr || list->size() == points) continue;
      VEXAL_THROW(QVException(valueOf(*key, place) + " holds " + std::to_string(list->size()) + " points, where its " +
                              *grid + " holds " + std::to_string(points) + "."));
    }
    const std::size_t before = listBytes(trace_);
    CalibTraces::checkCalibTrace(trace_);  // fills the lists not given
    budget_.charge(listBytes(trace_) - before);
    const std::size_t capacity = data_.traces.capacity();
    data_.traces.push_back(std::move(trace_));
    budget_.charge((data_.traces.capacity() - capacity) * sizeof(CalibTrace));
  }

  CalibTraces& data_;
  const std::string& expectedDevice_;
  Budget budget_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t traceNumber_ = 0;  ///< elements of "TRACES" so far
  bool pointsGiven_ = false;     ///< the last complete header gave "POINTS"
  HeaderState header_;
  CalibTrace trace_;
  ConditionState condition_;
  Claims rootClaims_;   ///< "HEADER" and "TRACES"
  Claims traceClaims_;  ///< the trace's "CONDITION" and "TRACE"
  Claims listClaims_;   ///< the members of the trace's "TRACE"
};

}  // namespace

void CalibTraces::parseCalibTraceJSON(const std::vector<uint8_t>& input, const std::string& expectedDevice) {
  if (input.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  // The syntax is checked before anything is read, so that a text that is no JSON changes nothing.
  std::string error;
  if (!detail::checkCalibJson(text, error))
    VEXAL_THROW(QVException("The calibration data are no JSON text: " + error + "."));
  traces.clear();
  CalibTextReader reader(*this, expectedDevice, input.size());
  detail::readCalibJson(text, reader);
  reader.checkPoints();
  // A text without a complete header leaves tables that the binary image cannot lay out.
  if (freqLimit4T.size() != kFrequencyLimitRows || freqLimit2T.size() != kFrequencyLimitRows) setDefaultFreqLimits();
}

}  // namespace vexal
