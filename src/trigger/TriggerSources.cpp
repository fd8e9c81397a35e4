#include "trigger/TriggerSources.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/regex.hpp>

#include "foundation/Exceptions.h"
#include "foundation/utilities/PathSignalPair.h"
#include "foundation/utilities/TextUtil.h"

namespace vexal {
namespace {

enum class SourceFamily { demodulator, impedance, auxInput, counter, triggerStream, none };

struct LowerCasedSource {
  std::string path;
  std::string signal;
  SourceFamily family;

  std::string text() const { return path + "." + signal; }
};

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

// Signal names of demodulator and impedance samples; the two families share their indices.
constexpr auto kSampleSignals = std::to_array<NamedIndex>({{"x", 0},
                                                           {"realz", 0},
                                                           {"y", 1},
                                                           {"imagz", 1},
                                                           {"r", 2},
                                                           {"absz", 2},
                                                           {"theta", 3},
                                                           {"angle", 3},
                                                           {"phasez", 3},
                                                           {"freq", 4},
                                                           {"phase", 5},
                                                           {"auxin0", 6},
                                                           {"param0", 6},
                                                           {"auxin1", 7},
                                                           {"param1", 7},
                                                           {"dio", 8}});
constexpr auto kAuxInputSignals = std::to_array<NamedIndex>({{"auxin0", 6}, {"auxin1", 7}});

template <std::size_t N>
std::optional<std::uint64_t> find(const std::array<NamedIndex, N>& table, std::string_view name) {
  for (const NamedIndex& entry : table) {
    if (entry.name == name) return entry.index;
  }
  return std::nullopt;
}

bool namesTriggerBits(std::string_view signal) { return signal.size() >= 4 && signal.substr(0, 4) == "trig"; }

// Hardware trigger lines of demodulator and impedance samples: the first four are not in numeric
// order (trigin3 is bit 0, trigin1 bit 2).
constexpr auto kSampleLines =
    std::to_array<NamedIndex>({{"trigin3", 0x1},           {"trigdio0", 0x1},          {"trigin4", 0x2},
                               {"trigdio1", 0x2},          {"trigin1", 0x4},           {"trigin2", 0x8},
                               {"trigout3", 0x10},         {"trigout4", 0x20},         {"trigout1", 0x40},
                               {"trigout2", 0x80},         {"trigdemod1phase", 0x100}, {"trigdemod4phase", 0x100},
                               {"trigdemod2phase", 0x200}, {"trigdemod8phase", 0x200}, {"trigawgtrig1", 0x400},
                               {"trigawgtrig2", 0x800},    {"trigawgtrig3", 0x1000},   {"trigawgtrig4", 0x2000},
                               {"trigawgmarker1", 0x4000}, {"trigawgmarker2", 0x8000}, {"trigawgmarker3", 0x10000},
                               {"trigawgmarker4", 0x20000}});
constexpr auto kCounterLines = std::to_array<NamedIndex>({{"trigin3", 0x1},
                                                          {"trigin4", 0x2},
                                                          {"trigin1", 0x4},
                                                          {"trigin2", 0x8},
                                                          {"trigawgtrig1", 0x400},
                                                          {"trigawgtrig2", 0x800},
                                                          {"trigawgtrig3", 0x1000},
                                                          {"trigawgtrig4", 0x2000}});

// Numbered lines "<prefix>1" ... "<prefix><count>", the first one at `firstBit`, each next one a bit higher.
std::optional<std::uint64_t> numberedLine(std::string_view signal, std::string_view prefix, unsigned count,
                                          std::uint64_t firstBit) {
  if (signal.size() != prefix.size() + 1 || signal.substr(0, prefix.size()) != prefix) return std::nullopt;
  const char digit = signal.back();
  if (digit < '1' || digit > static_cast<char>('0' + count)) return std::nullopt;
  return firstBit << (digit - '1');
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
    index = find(kSampleSignals, source.signal);
    if (!index && namesTriggerBits(source.signal)) index = kHardwareTriggerSource;
    break;
  case SourceFamily::auxInput: index = find(kAuxInputSignals, source.signal); break;
  case SourceFamily::counter:
    if (source.signal == "value")
      index = 9;
    else if (namesTriggerBits(source.signal))
      index = kHardwareTriggerSource;
    break;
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
  case SourceFamily::impedance: mask = find(kSampleLines, source.signal); break;
  case SourceFamily::counter:
    mask = find(kCounterLines, source.signal);
    if (!mask) mask = numberedLine(source.signal, "triginhd", 8, 0x1);
    break;
  case SourceFamily::triggerStream:
    mask = numberedLine(source.signal, "trigin", 8, 0x1);
    if (!mask) mask = numberedLine(source.signal, "trigawgtrig", 4, 0x1);
    if (!mask) mask = numberedLine(source.signal, "trigmiss", 8, 0x1);
    break;
  case SourceFamily::auxInput:
  case SourceFamily::none: break;
  }
  if (!mask) illegal("HW trigger", source);
  return *mask;
}

}  // namespace vexal
