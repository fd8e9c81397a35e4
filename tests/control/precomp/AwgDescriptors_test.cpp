// The AWG waveform descriptors: well-formed and malformed texts, the waveform entries and the
// unpacking of one channel from interleaved words.
#include "control/precomp/AwgDescriptors.h"

#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ThrownText.h"

namespace vexal::precomp {
namespace {

// Packs each value low byte first. The cast to unsigned keeps the two's complement bits, so -100
// becomes 0xFF9C and is stored as 9C, FF.
std::vector<uint8_t> words(const std::vector<int16_t>& values) {
  std::vector<uint8_t> bytes;
  for (const int16_t v : values) {
    const auto u = static_cast<uint16_t>(v);
    bytes.push_back(static_cast<uint8_t>(u & 0xff));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

TEST(AwgDescriptorsTest, ReadsTheWaveformEntries) {
  const AwgDescriptors d =
      readAwgDescriptors(R"({"waveforms": [{"channels": "2", "length": "96", "marker_bits": "1;0"},)"
                         R"( {"channels": 1, "length": 4000, "marker_bits": "0;0", "name": "a & b"}]})");
  ASSERT_TRUE(d.parsed);
  ASSERT_EQ(d.waveforms.size(), 2u);
  // Reading the text only collects the entries; their numbers are converted here. Quoted and bare
  // JSON numbers both work, because the entry holds them as text.
  const AwgWaveDescriptor first = describeAwgWave(d.waveforms[0]);
  EXPECT_EQ(first.channels, 2);
  EXPECT_EQ(first.length, 96);
  EXPECT_TRUE(first.markersPresent);
  const AwgWaveDescriptor second = describeAwgWave(d.waveforms[1]);
  EXPECT_EQ(second.channels, 1);
  EXPECT_EQ(second.length, 4000);
  EXPECT_FALSE(second.markersPresent);
  // The text is escaped before it is read, as every text of the instrument is.
  EXPECT_NE(d.text.find("a &amp; b"), std::string::npos);
}

// A marker_bits text and whether it announces a marker word in the data.
struct MarkerCase {
  const char* bits;
  bool present;
};

// Having no 1 in the text is not enough: an empty text and "00" also count as markers present.
// Only "0" and "0;0" are shown to mean none.
TEST(AwgDescriptorsTest, OnlyZeroMarkerBitsMeanNoMarkers) {
  const MarkerCase cases[] = {{"0;0", false}, {"0", false}, {"1;0", true}, {"0;1", true}, {"", true}, {"00", true}};
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(describeAwgWave({"1", "10", std::string(c.bits)}).markersPresent, c.present);
  }
}

struct MalformedCase {
  const char* name;
  std::string text;
  std::size_t waveforms;  ///< entries when the text is read
  std::string error;      ///< the text of the error reading the first entry, or "" when there is none
};

// Errors surface at three points. A missing waveforms node throws while reading, a bad entry
// throws when it is described, and text that is not JSON throws nothing but leaves parsed false
// with an error text. An object in place of a number has no text of its own, so its conversion
// fails like that of "x".
TEST(AwgDescriptorsTest, MalformedDescriptorsGiveTheirErrors) {
  const MalformedCase cases[] = {
      {"no waveforms", R"({"waves": []})", 0, "No such node (waveforms)"},
      {"empty waveforms", R"({"waveforms": []})", 0, ""},
      {"no channels", R"({"waveforms": [{"length": "5", "marker_bits": "0"}]})", 1, "No such node (channels)"},
      {"no length", R"({"waveforms": [{"channels": "1", "marker_bits": "0"}]})", 1, "No such node (length)"},
      {"no marker bits", R"({"waveforms": [{"channels": "1", "length": "5"}]})", 1, "No such node (marker_bits)"},
      {"channels not a number", R"({"waveforms": [{"channels": "x", "length": "5", "marker_bits": "0"}]})", 1,
       "invalid stoi argument"},
      {"channels an object", R"({"waveforms": [{"channels": {"a": 1}, "length": "5", "marker_bits": "0"}]})", 1,
       "invalid stoi argument"},
      {"length out of range", R"({"waveforms": [{"channels": "1", "length": "99999999999", "marker_bits": "0"}]})", 1,
       "stoi argument out of range"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    AwgDescriptors d;
    try {
      d = readAwgDescriptors(c.text);
    } catch (const boost::property_tree::ptree_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      // Reading has already failed, so there is no entry left to describe.
      continue;
    }
    ASSERT_TRUE(d.parsed);
    ASSERT_EQ(d.waveforms.size(), c.waveforms);
    // With an empty list, waveforms[0] below would be out of range.
    if (c.waveforms == 0) continue;
    // Catches std::exception because a missing field and a failed number conversion throw
    // unrelated types that share only this base.
    EXPECT_EQ(test::thrownText<std::exception>([&] { describeAwgWave(d.waveforms[0]); }), c.error);
  }
  const AwgDescriptors notJson = readAwgDescriptors("{\"waveforms\": [");
  EXPECT_FALSE(notJson.parsed);
  EXPECT_FALSE(notJson.error.empty());
}

// The limit of 10000000 samples is itself allowed. A negative length is refused as too long, while
// zero passes.
TEST(AwgDescriptorsTest, NegativeAndHugeLengthsAreTooLong) {
  EXPECT_FALSE(awgWaveTooLong(10000000));
  EXPECT_TRUE(awgWaveTooLong(10000001));
  EXPECT_TRUE(awgWaveTooLong(-1));
  EXPECT_FALSE(awgWaveTooLong(0));
}

// The sample counts and markers settings decide the spacing of the words taken; expected holds the
// raw words before scaling.
struct UnpackCase {
  const char* name;
  int64_t channels;
  bool markers;
  int64_t channel;
  std::vector<int16_t> expected;
};

TEST(AwgDescriptorsTest, UnpacksOneChannelFromInterleavedWords) {
  // Three samples of two channels and a marker word: (c0, c1, m) each.
  const std::vector<uint8_t> bytes = words({100, -100, 7, 200, -200, 7, 32767, -32767, 7});
  // The spacing is the channel count plus one for markers. With 2 channels and markers, channel 1
  // takes words 1, 4 and 7. Without markers the spacing is 2, and 9 / 2 leaves four whole groups,
  // so the ninth word is dropped. A count of -1 with markers, or 0 without, gives a spacing of
  // zero, which must yield nothing instead of a division by zero.
  const UnpackCase cases[] = {
      {"with markers, channel 0", 2, true, 0, {100, 200, 32767}},
      {"with markers, channel 1", 2, true, 1, {-100, -200, -32767}},
      {"without markers every second word", 2, false, 0, {100, 7, -200, 32767}},
      {"channel beyond the count falls back to 0", 1, false, 1, {100, -100, 7, 200, -200, 7, 32767, -32767, 7}},
      {"a negative count loads nothing", -1, true, 0, {}},
      {"no channels loads nothing", 0, false, 0, {}},
      {"more channels than words", 1000, false, 0, {}},
  };
  for (const UnpackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> samples = unpackAwgChannel(bytes.data(), bytes.size(), c.channels, c.markers, c.channel);
    ASSERT_EQ(samples.size(), c.expected.size());
    // Samples are scaled by 32767, so the words 32767 and -32767 become exactly 1 and -1.
    for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i], c.expected[i] / 32767.0);
  }
  // A trailing odd byte is no word.
  std::vector<uint8_t> odd = words({1, 2, 3});
  // Seven bytes now hold three whole words, and the seventh byte must not be read as half of a
  // fourth.
  odd.push_back(9);
  EXPECT_EQ(unpackAwgChannel(odd.data(), odd.size(), 1, false, 0).size(), 3u);
}

}  // namespace
}  // namespace vexal::precomp
