// Raw samples as a file holds them reach the image's words as written: every word of the 16-bit
// range, markers included, through each raw reader (binary files, whole numbers of text files with
// the word below the markers or above them, through the cache and without), for each image format.
#include "awg/elf/RawWave.h"
#include "awg/wavefiles/BinaryWaveFile.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "awg/waveforms/Waveform.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {
namespace fs = std::filesystem;

constexpr uint64_t waveMemory = 0x10000000;

/// A file's raw values: the 16-bit sample and the marker bits of each.
struct RawValue {
  int16_t sample;
  uint8_t marker;
};

/// The word an image of words of `bits` bits holds for a raw value: the sample's highest `bits`
/// bits, and below them as many of its marker bits as there is room for.
uint16_t imageWord(const RawValue& value, int bits) {
  const int markerBits = 16 - bits;
  const auto sample = static_cast<uint16_t>(value.sample) >> markerBits << markerBits;
  return static_cast<uint16_t>(sample | (value.marker & ((1u << markerBits) - 1)));
}

std::vector<uint16_t> wordsOf(const Signal& signal, SampleFormat format) {
  const auto raw = makeRawWave(signal, format);
  std::vector<uint16_t> words(raw->size() / 2);
  for (size_t k = 0; k < words.size(); ++k)
    words[k] = static_cast<uint16_t>(raw->data()[2 * k] | raw->data()[2 * k + 1] << 8);
  return words;
}

/// The words of each marker class: every 16-bit word whose marker bits are in `markers` (0: none,
/// 1: the first only, 3: both), so that the image gives its samples 16, 15 and 14 bits in format 1.
std::vector<uint16_t> wordsWithMarkers(uint16_t markers) {
  std::vector<uint16_t> words;
  for (uint32_t word = 0; word < 0x10000; ++word)
    if ((word & 3u & ~markers) == 0) words.push_back(static_cast<uint16_t>(word));
  return words;
}

Signal readText(const fs::path& file, CachedParser& cache, DeviceType type, SampleFormat format) {
  const DeviceConstants constants = getDeviceConstants(type);
  Waveform waveform("w", WaveformKind::TextFile, &constants);
  waveform.file = std::make_shared<Waveform::File>();
  waveform.file->path = file.string();
  ReadBounds bounds(waveMemory);
  bounds.imageFormat = format;
  parseWaveformFile(cache, waveform, type, bounds);
  return waveform.signal;
}

/// How many of the image's words differ from those expected of the values, with the first that does.
std::string differences(const std::vector<uint16_t>& words, const std::vector<RawValue>& values, int bits) {
  if (words.size() != values.size())
    return std::to_string(words.size()) + " words for " + std::to_string(values.size());
  size_t wrong = 0;
  std::string first;
  for (size_t k = 0; k < words.size(); ++k) {
    if (words[k] == imageWord(values[k], bits)) continue;
    if (wrong++ == 0)
      first = ", the first " + std::to_string(words[k]) + " for " + std::to_string(imageWord(values[k], bits));
  }
  return wrong == 0 ? "" : std::to_string(wrong) + " words differ" + first;
}

TEST(RawWordsTest, EveryRawWordReachesTheImageAsWritten) {
  vexal::testing::TempDirectory dir;
  for (const SampleFormat format : {SampleFormat::Packed14, SampleFormat::Packed16, SampleFormat::Fenwy}) {
    SCOPED_TRACE(static_cast<int>(format));
    for (const uint16_t markers : {0, 1, 3}) {
      SCOPED_TRACE(markers);
      const int bits = sampleWordBits(format, static_cast<uint8_t>(markers));
      const std::vector<uint16_t> words = wordsWithMarkers(markers);
      std::vector<RawValue> values;
      std::string binary, below, above;
      for (const uint16_t word : words) {
        values.push_back({static_cast<int16_t>(word & 0xFFFC), static_cast<uint8_t>(word & 3)});
        binary += static_cast<char>(word & 0xFF);
        binary += static_cast<char>(word >> 8);
        below += std::to_string(word) + "\n";
      }
      // Above the markers: every 16-bit sample, each with the marker bits of its class in turn.
      std::vector<RawValue> aboveValues;
      for (uint32_t sample = 0; sample < 0x10000; ++sample) {
        const auto marker = static_cast<uint8_t>(sample % 4 & markers);
        aboveValues.push_back({static_cast<int16_t>(sample), marker});
        above += std::to_string(sample << 2 | marker) + "\n";
      }
      vexal::testing::writeFile(dir.path() / "w.wave", binary);
      vexal::testing::writeFile(dir.path() / "below.csv", below);
      vexal::testing::writeFile(dir.path() / "above.csv", above);
      const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
      ReadBounds bounds(waveMemory);
      bounds.imageFormat = format;
      const std::vector<uint16_t> binaryWords =
          wordsOf(readBinaryWaveFile((dir.path() / "w.wave").string(), constants, bounds), format);
      EXPECT_EQ(binaryWords, words) << "a binary file";
      EXPECT_EQ(differences(binaryWords, values, bits), "");

      // Text files without the cache, and through it: a miss, then a hit in the next compilation.
      CachedParser noCache(0, {});
      fs::remove_all(dir.path() / "cache");
      for (const char* reading : {"without the cache", "a miss", "a hit"}) {
        SCOPED_TRACE(reading);
        CachedParser cache(uint64_t{1} << 30, dir.path() / "cache");
        CachedParser& through = std::string(reading) == "without the cache" ? noCache : cache;
        const std::vector<uint16_t> belowWords =
            wordsOf(readText(dir.path() / "below.csv", through, DeviceType::BRALOLI, format), format);
        EXPECT_EQ(belowWords, words) << "words below the markers";
        EXPECT_EQ(differences(belowWords, values, bits), "");
        EXPECT_EQ(differences(wordsOf(readText(dir.path() / "above.csv", through, DeviceType::DORVIK, format), format),
                              aboveValues, bits),
                  "")
            << "words above the markers";
      }
    }
  }
}

// An entry of raw samples read for one device and image is not taken for another, whose reading
// gives other heights: the file is read anew for it.
TEST(RawWordsTest, AnEntryOfRawSamplesReadForAnotherDeviceIsNotTaken) {
  vexal::testing::TempDirectory dir;
  vexal::testing::writeFile(dir.path() / "w.csv", "32764\n8\n");
  const fs::path folder = dir.path() / "cache";
  struct Reading {
    DeviceType type;
    SampleFormat format;
    std::vector<uint16_t> words;
  };
  const Reading readings[] = {
      {DeviceType::BRALOLI, SampleFormat::Packed14, {32764, 8}},
      {DeviceType::DORVIK, SampleFormat::Packed16, {8191, 2}},
      {DeviceType::BRALOLI, SampleFormat::Packed16, {32764, 8}},
      {DeviceType::BRALOLI, SampleFormat::Packed14, {32764, 8}},
  };
  for (const Reading& r : readings) {
    CachedParser cache(uint64_t{1} << 30, folder);
    EXPECT_EQ(wordsOf(readText(dir.path() / "w.csv", cache, r.type, r.format), r.format), r.words);
  }
}

}  // namespace
}  // namespace vexal::awg
