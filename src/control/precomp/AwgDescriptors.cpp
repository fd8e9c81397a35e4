// The AWG descriptors JSON, the waveform entries in it and the unpacking of one channel's samples.
#include "control/precomp/AwgDescriptors.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <stdexcept>

#include "foundation/utilities/CharacterReferences.h"

namespace vexal::precomp {

namespace {

// Turns the descriptors text into entries, an entry into numbers, and sample bytes into scaled
// values, as three separate steps. Reading copies only the texts of the keys, so a missing or
// malformed value does not fail until describeAwgWave() is called for that entry. The channel
// count and marker flag found there define the word layout that unpackAwgChannel() expects.
constexpr double kFullScale = 32767.0;

/// std::stoi with the error texts the advisor reports.
int32_t toInt(const std::string& text) {
  try {
    // Parsing stops at the first character that is not a digit, so "12abc" gives 12. The rethrows
    // fix the message, which differs between standard libraries.
    return std::stoi(text);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoi argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoi argument out of range");
  }
}

std::optional<std::string> textOf(const boost::property_tree::ptree& element, const char* key) {
  const auto child = element.get_child_optional(key);
  // Keeps a missing key apart from one with an empty text.
  if (!child) return std::nullopt;
  return child->data();
}

const std::string& required(const std::optional<std::string>& text, const char* key) {
  if (!text) throw boost::property_tree::ptree_bad_path("No such node", boost::property_tree::ptree::path_type(key));
  return *text;
}

}  // namespace

AwgDescriptors readAwgDescriptors(std::string text) {
  AwgDescriptors result;
  escapeXml(text);
  // Stored after escaping, so a parser message refers to this text.
  result.text = text;
  boost::property_tree::ptree tree;
  try {
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, tree);
  } catch (const boost::property_tree::json_parser_error& e) {
    result.error = e.what();
    return result;
  }
  result.parsed = true;
  for (const auto& [key, element] : tree.get_child("waveforms"))
    result.waveforms.push_back(
        {textOf(element, "channels"), textOf(element, "length"), textOf(element, "marker_bits")});
  return result;
}

AwgWaveDescriptor describeAwgWave(const AwgWaveEntry& entry) {
  AwgWaveDescriptor d;
  d.channels = toInt(required(entry.channels, "channels"));
  d.length = toInt(required(entry.length, "length"));
  const std::string& markers = required(entry.markerBits, "marker_bits");
  // Only these two exact texts mean no markers; an empty text counts as present.
  d.markersPresent = !(markers == "0;0" || markers == "0");
  return d;
}

bool awgWaveTooLong(int32_t length) {
  // Widening first turns -1 into 2^64 - 1, above the limit. The limit itself still passes.
  return static_cast<uint64_t>(static_cast<int64_t>(length)) > static_cast<uint64_t>(kMaxAwgWaveLength);
}

std::vector<double> unpackAwgChannel(const uint8_t* bytes, std::size_t size, int64_t channels, bool markersPresent,
                                     int64_t channel) {
  if (channels < 1) return {};
  const auto stride = static_cast<uint64_t>(channels) + (markersPresent ? 1 : 0);
  // With 2 channels and markers the stride is 3, so channel 1 reads words 1, 4, 7.
  const uint64_t first = channel >= 0 && channel < channels ? static_cast<uint64_t>(channel) : 0;
  const uint64_t words = size / 2;
  // Integer division drops an incomplete last sample, which keeps the reads within size.
  const uint64_t count = words / stride;
  std::vector<double> samples(count);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = 2 * (first + stride * i);
    // Low byte first on any host. Bytes FF 7F give 32767, so 1.0; 00 80 gives -32768, slightly
    // below -1.
    const auto word = static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
    samples[i] = word / kFullScale;
  }
  return samples;
}

}  // namespace vexal::precomp
