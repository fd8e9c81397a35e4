/*
 * Translates a user's trigger source into the numbers the detectors work with. Both public
 * functions first lower-case the path and signal and sort the path into a family of nodes, then
 * look the signal up by the rules of that family. One yields the signal index, the other the mask
 * of a single hardware line. A lookup without a result ends in an exception that quotes the
 * lower-cased source.
 */
#include "trigger/TriggerSources.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/regex.hpp>

#include "foundation/Exceptions.h"
#include "foundation/utilities/PathSignalPair.h"
#include "foundation/utilities/TextUtil.h"
#include "nodes/records/SampleSignalNames.h"

namespace vexal {
namespace {

enum class SourceFamily { demodulator, impedance, auxInput, counter, triggerStream, none };

struct LowerCasedSource {
  std::string path;
  std::string signal;
  SourceFamily family;

  std::string text() const { return path + "." + signal; }
};

// The patterns are compiled on the first call and kept. regex_match needs the whole path to fit,
// so a path with anything before the device or after "sample" falls into the family none.
LowerCasedSource lowerCased(const PathSignalPair& source) {
  static const std::array<std::pair<SourceFamily, boost::regex>, 5> families{{
      {SourceFamily::demodulator, boost::regex("/dev[0-9]+/demods/[0-9]+/sample")},
      {SourceFamily::impedance, boost::regex("/dev[0-9]+/imps/[0-9]+/sample")},
      {SourceFamily::auxInput, boost::regex("/dev[0-9]+/auxins/[0-9]+/sample")},
      {SourceFamily::counter, boost::regex("/dev[0-9]+/cnts/[0-9]+/sample")},
      {SourceFamily::triggerStream, boost::regex("/dev[0-9]+/triggers/streams/[0-9]+/sample")},
  }};
  LowerCasedSource result{lowerCase(source.path()), lowerCase(source.signalName()), SourceFamily::none};
  for (const auto& [family, pattern] : families) {
    if (boost::regex_match(result.path, pattern)) {
      result.family = family;
      break;
    }
  }
  return result;
}

struct NamedIndex {
  std::string_view name;
  std::uint64_t index;
};

// These equal the indices of the auxiliary inputs in demodulator samples, and auxInSignal accepts
// no others.
constexpr auto kAuxInputSignals = std::to_array<NamedIndex>({{"auxin0", 6}, {"auxin1", 7}});

template <std::size_t N>
std::optional<std::uint64_t> find(const std::array<NamedIndex, N>& table, std::string_view name) {
  for (const NamedIndex& entry : table) {
    if (entry.name == name) return entry.index;
  }
  return std::nullopt;
}

// Tests the prefix alone, so an unknown line such as "trigfoo" still counts as trigger bits here;
// whether the line exists is settled in hwTriggerIndexFromNode.
bool namesTriggerBits(std::string_view signal) { return signal.size() >= 4 && signal.substr(0, 4) == "trig"; }

// The mask of a hardware trigger line by its bit.
std::optional<std::uint64_t> lineMask(std::optional<TriggerBit> line) {
  // A line at bit 2 gives the mask 4; an unknown line stays empty so that the caller can throw.
  return line ? std::optional(std::uint64_t{1} << line->bit) : std::nullopt;
}

[[noreturn]] void illegal(const char* what, const LowerCasedSource& source) {
  VEXAL_THROW(QVAPIException(std::string("Illegal source path/signal for ") + what + ": " + source.text() + "."));
}

}  // namespace

std::uint64_t signalIndexFromNode(const PathSignalPair& pair) {
  const LowerCasedSource source = lowerCased(pair);
  std::optional<std::uint64_t> index;
  switch (source.family) {
  case SourceFamily::demodulator:
  case SourceFamily::impedance:
    // Exact names go first; the looser prefix test is reached only when the table has no entry for
    // the signal.
    if (const SampleSignalName* name = sampleSignalName(source.signal, kTriggerSource))
      index = name->index;
    else if (namesTriggerBits(source.signal))
      index = kHardwareTriggerSource;
    break;
  case SourceFamily::auxInput: index = find(kAuxInputSignals, source.signal); break;
  case SourceFamily::counter:
    if (source.signal == "value")
      index = 9;
    else if (namesTriggerBits(source.signal))
      index = kHardwareTriggerSource;
    break;
  // The signal name is not looked at here, since every trigger stream is read through its hardware
  // bits; a wrong name fails only when the mask is resolved.
  case SourceFamily::triggerStream: index = kHardwareTriggerSource; break;
  case SourceFamily::none: break;
  }
  if (!index) illegal("trigger", source);
  return *index;
}

std::uint64_t hwTriggerIndexFromNode(const PathSignalPair& pair) {
  const LowerCasedSource source = lowerCased(pair);
  std::optional<std::uint64_t> mask;
  switch (source.family) {
  case SourceFamily::demodulator:
  case SourceFamily::impedance: mask = lineMask(sampleTriggerBit(source.signal)); break;
  case SourceFamily::counter: mask = lineMask(counterTriggerBit(source.signal)); break;
  case SourceFamily::triggerStream: mask = lineMask(triggerStreamBit(source.signal)); break;
  case SourceFamily::auxInput:
  // Auxiliary inputs have a signal index but no hardware lines, so they are refused here although
  // signalIndexFromNode accepts them.
  case SourceFamily::none: break;
  }
  if (!mask) illegal("HW trigger", source);
  return *mask;
}

}  // namespace vexal
