// Waveform text files in all their layouts, their errors, binary wave files, what both readers refuse
// before reading, and the on-disk cache of parsed files.
#include "awg/elf/ElfReader.h"
#include "awg/elf/ElfWriter.h"
#include "awg/wavefiles/BinaryWaveFile.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/Sha1.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/NamedPipe.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace vexal::awg {
namespace {
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/vexal_waves_XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
    return path / name;
  }
};

/// The wave memory of the standard devices.
constexpr uint64_t waveMemory = 0x10000000;

struct Parsed {
  DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  Waveform waveform{"w", WaveformKind::TextFile, &constants};
  std::string error;
  Parsed(const fs::path& file, CachedParser& cache, DeviceType type = DeviceType::BRALOLI,
         uint64_t memory = waveMemory) {
    waveform.file = std::make_shared<Waveform::File>();
    waveform.file->path = file.string();
    try {
      parseWaveformFile(cache, waveform, type, ReadBounds(memory));
    } catch (const CsvException& e) {
      error = e.what();
    }
  }
};

/// A file and the message its parsing fails with (none when it parses); %p stands for its path.
struct ErrorCase {
  const char* what;
  std::string text;
  std::string message;
};

/// Parses each file, without a cache, against the wave memory.
void expectMessages(const std::vector<ErrorCase>& cases, uint64_t memory = waveMemory) {
  CachedParser noCache(0, {});
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.write("w.csv", c.text);
    std::string expected = c.message;
    if (const size_t at = expected.find("%p"); at != std::string::npos) expected.replace(at, 2, file.string());
    EXPECT_EQ(Parsed(file, noCache, DeviceType::BRALOLI, memory).error, expected);
  }
}

TEST(WaveformTextFileTest, Layouts) {
  struct Case {
    const char* what;
    std::string text;
    uint16_t channels;
    std::vector<double> samples;
  };
  const Case cases[] = {
      {"one column", "1\n2\n3\n", 1, {}},
      {"two columns", "1.5,2\n3,4\n5,6\n", 2, {1.5, 2, 3, 4, 5, 6}},
      {"one channel per line", "1.5,2,3,4\n5,6,7,8\n", 2, {1.5, 5, 2, 6, 3, 7, 4, 8}},
      {"comment after the data", "1.5, 2 % note\n3, 4\n5, 6\n", 2, {1.5, 2, 3, 4, 5, 6}},
      {"a run of separators", "1.5,,2\n3,,4\n", 2, {1.5, 2, 3, 4}},
      {"time column and value columns", "% Time (s), a, b\n0,0.5,0.25\n1,0.75,1\n", 2, {0.5, 0.25, 0.75, 1}},
      {"time and value pairs", "% Time (s), a\n-1,0.5\n1,0.6\n-1,0.7\n1,0.8\n", 2, {0.5, 0.7, 0.6, 0.8}},
      {"blank lines and CR LF", "\r\n0.5\r\n\r\n0.25\r\n", 1, {0.5, 0.25}},
      // white space and separators at a line's end are not part of it
      {"separators in the white space at the end", "1.5,2 \t\r\n3,4,\t \v\n", 2, {1.5, 2, 3, 4}},
      {"white space before a comment", "1.5,2\t% note\n3,4\n", 2, {1.5, 2, 3, 4}},
      {"a time header's columns in white space", "% Time (s), a, b\t \n0,0.5,0.25\n", 2, {0.5, 0.25}},
      // numbers longer than the reader keeps whole at first are read as the conversions read them
      {"leading zeros", std::string(9000, '0') + "1.5\n0.5\n", 1, {1.5, 0.5}},
      {"many digits", "0." + std::string(9000, '0') + "1e9001\n0.5\n", 1, {1, 0.5}},
      {"an exponent after the first look", std::string(4095, '0') + "1e3\n0.5\n", 1, {1000, 0.5}},
      {"a long hexadecimal integer", "0x" + std::string(9000, '0') + "2\n", 1, {rawSampleToDouble(0x0002)}},
  };
  CachedParser noCache(0, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Parsed p(dir.write("w.csv", c.text), noCache);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.waveform.signal.channels, c.channels);
    if (!c.samples.empty()) {
      EXPECT_EQ(p.waveform.signal.samples, c.samples);
    }
    EXPECT_EQ(p.waveform.signal.length, p.waveform.signal.samples.size() / c.channels);
  }
}

TEST(WaveformTextFileTest, IntegerSamples) {
  CachedParser noCache(0, {});
  TempDir dir;
  Parsed bralo(dir.write("a.csv", "32767\n0x10\n1\n"), noCache);
  ASSERT_EQ(bralo.error, "");
  EXPECT_EQ(bralo.waveform.file->integerSamples, 1u);
  // The height of the largest 14-bit word, whose image word (the device's) is the raw one.
  EXPECT_EQ(bralo.waveform.signal.samples[0], 1.0);
  EXPECT_EQ(bralo.waveform.signal.markers[0], 3);
  EXPECT_EQ(bralo.waveform.signal.markerBits, std::vector<uint8_t>{3});
  EXPECT_EQ(bralo.waveform.signal.markers[2], 1);
  Parsed mixed(dir.write("b.csv", "1\n1.5\n"), noCache);
  EXPECT_EQ(mixed.waveform.file->integerSamples, 0u);
  EXPECT_EQ(mixed.waveform.signal.samples, (std::vector<double>{1, 1.5}));
  // An exponent in either case makes the file heights.
  Parsed exponent(dir.write("c.csv", "1\n1E-1\n"), noCache);
  EXPECT_EQ(exponent.waveform.file->integerSamples, 0u);
  EXPECT_EQ(exponent.waveform.signal.samples, (std::vector<double>{1, 0.1}));
}

// A height beyond full scale (-1 to 1) is clamped to it, with a warning that names the file and the
// line of the first such height, in every layout, read at once and character by character, and
// again when the file is found in the cache; a file whose heights are all within says nothing.
TEST(WaveformTextFileTest, AHeightBeyondFullScaleIsAWarningNamingItsLine) {
  struct Case {
    const char* what;
    std::string text;
    uint64_t line;  ///< of the warning, 0 for none
  };
  const Case cases[] = {
      {"a column", "0.5\n-1\n1\n1.5\n-2\n", 4},
      {"an exponent", "0.5\n1E3\n", 2},
      {"a negative height", "-1.0000001\n0.5\n", 1},
      {"columns", "0.5,0.25\n0.5,-1.25\n", 2},
      {"lines that are channels", "0.5,0.25,0.125\n0.5,0.25,3\n", 3},
      {"time and value pairs", "% Time (s), a\n0,0.5\n1,0.25\n2,7\n", 3},
      {"a time column", "% Time (s), a, b\n0,0.5,0.25\n1,0.25,-9\n", 2},
      {"full scale itself", "1\n-1\n1.0\n-1.0\n1e0\n", 0},
      {"whole numbers, raw samples", "32767\n32768\n65535\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.write("w.csv", c.text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::string expected =
        c.line == 0 ? ""
                    : "CSV file '" + file.string() + "' (line " + std::to_string(c.line) +
                          ") has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0\n";
    CachedParser noCache(0, {});
    for (const size_t block : {size_t{1}, size_t{1} << 20}) {
      CachedParser cache(1000, dir.path / "cache");
      // without the cache, then a miss and a hit in two compilations
      for (CachedParser* through : {&noCache, &cache, &cache}) {
        const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
        Waveform waveform{"w", WaveformKind::TextFile, &constants};
        waveform.file = std::make_shared<Waveform::File>();
        waveform.file->path = file.string();
        ReadBounds bounds(waveMemory);
        bounds.blockBytes = block;
        std::string warnings;
        bounds.warn = [&warnings](const std::string& text) { warnings += text + "\n"; };
        parseWaveformFile(*through, waveform, DeviceType::BRALOLI, bounds);
        EXPECT_EQ(warnings, expected);
      }
    }
  }
}

TEST(WaveformTextFileTest, Errors) {
  expectMessages({
      {"not a number", "1,x\n2,3\n", "wrong value in CSV file '%p' (line 1), only numerical values are allowed"},
      {"negative integer", "1\n-5\n", "value in CSV file '%p' (line 2) out of range"},
      {"beyond 32 bits", "4294967296\n1\n", "value in CSV file '%p' (line 1) out of range"},
      {"inconsistent channels", "1,2\n3\n4,5\n", "CSV file '%p' has an inconsistent number of channels"},
      {"no data", "% only a comment\n", "CSV file '%p' has an inconsistent number of channels"},
      // rows or columns beyond the sized sample list are refused, not written past it
      {"more value columns than the header", "% Time (s), a, b\n0,1,2,3\n",
       "CSV file '%p' has an inconsistent number of channels"},
      {"channel blocks of different lengths", "% Time (s), a\n-1,0.5\n1,0.6\n-1,0.7\n0.5,0.8\n1,0.9\n",
       "CSV file '%p' has an inconsistent number of channels"},
      {"time that is no number", "% Time (s), a\nx,1\n",
       "wrong value in CSV file '%p' (line 2), only numerical values are allowed"},
      {"time out of range", "% Time (s), a\n1e999,1\n", "value in CSV file '%p' (line 2) out of range"},
      // a value of white space only inside the line is a value that is no number
      {"a blank value before a comment", "1.5,2\n3,\v% note\n",
       "wrong value in CSV file '%p' (line 2), only numerical values are allowed"},
      {"a blank value between separators", "1.5,2,3\n3,\v,4\n",
       "wrong value in CSV file '%p' (line 2), only numerical values are allowed"},
      {"long text that is no number", std::string(9000, 'x') + "\n",
       "wrong value in CSV file '%p' (line 1), only numerical values are allowed"},
      // a number is all of its value: text after it is not left out
      {"long text after a number", "1.5" + std::string(9000, 'x') + "\n0.5\n",
       "wrong value in CSV file '%p' (line 1), only numerical values are allowed"},
      // a signal holds at most 65535 channels
      {"more channels than a signal holds",
       "% Time (s)" + std::string(65536, ',') +
           [] {
             std::string names;
             for (int k = 0; k < 65536; ++k) names += ",c";
             return names;
           }() +
           "\n0,1\n",
       "CSV file '%p' has an inconsistent number of channels"},
  });
  CachedParser noCache(0, {});
  const DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  Waveform noFile("ghost", WaveformKind::TextFile, &constants);
  try {
    parseWaveformFile(noCache, noFile, DeviceType::DORVIK, ReadBounds(waveMemory));
    FAIL();
  } catch (const CsvException& e) {
    EXPECT_STREQ(e.what(), "no waveform with the name 'ghost' found");
  }
}

// A whole number is a raw sample: one beyond the word the device's samples are read from (16 bits,
// 18 with the marker bits below them) would lose its high bits (65536 playing as 0), so it is out of
// range, in every layout and however long the file, while the largest word is read.
TEST(WaveformTextFileTest, ARawValueBeyondItsWordIsOutOfRange) {
  const struct {
    const char* what;
    DeviceType type;
    std::string text;
    uint64_t line;  ///< of the refusal, 0 for none
  } cases[] = {
      {"the largest word", DeviceType::BRALOLI, "65535\n0xFFFF\n", 0},
      {"one beyond", DeviceType::BRALOLI, "1\n65536\n", 2},
      {"in hexadecimal", DeviceType::BRALOQA, "0x10000\n1\n", 1},
      {"with marker bits", DeviceType::BRALOLI, "65539\n1\n", 1},
      {"in a column of two", DeviceType::BRALOLI, "1,2\n3,70000\n", 2},
      {"after many short lines", DeviceType::BRALOLI,
       [] {
         std::string text;
         for (int k = 0; k < 5000; ++k) text += "1\n2\n";
         return text + "2147483647\n";
       }(),
       10001},
      {"the largest word above the markers", DeviceType::DORVIK, "262143\n1\n", 0},
      {"one beyond it", DeviceType::DORVIK, "1\n262144\n", 2},
  };
  CachedParser noCache(0, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.write("w.csv", c.text);
    const std::string expected =
        c.line == 0 ? ""
                    : "value in CSV file '" + file.string() + "' (line " + std::to_string(c.line) + ") out of range";
    EXPECT_EQ(Parsed(file, noCache, c.type).error, expected);
  }
}

TEST(WaveformTextFileTest, ValuesThatAreNotFiniteAreOutOfRange) {
  // No sample can play a value that is not a finite number: each is refused as one beyond the
  // range of a double is, on the third line (of data).
  const std::string outOfRange = "value in CSV file '%p' (line 3) out of range";
  const std::string outOfRangeInPairs = "value in CSV file '%p' (line 2) out of range";
  expectMessages({
      {"nan", "0.5\n0.25\nnan\n", outOfRange},
      {"NaN", "0.5\n0.25\nNaN\n", outOfRange},
      {"-nan", "0.5\n0.25\n-nan\n", outOfRange},
      {"nan with a payload", "0.5\n0.25\nnan(1)\n", outOfRange},
      {"inf", "0.5\n0.25\ninf\n", outOfRange},
      {"-Infinity", "0.5\n0.25\n-Infinity\n", outOfRange},
      {"beyond a double", "0.5\n0.25\n1e999\n", outOfRange},
      {"in a column of two", "0.5,0.25\n0.5,0.25\n0.5,nan\n", outOfRange},
      {"in a line of a channel", "0.5,0.25,nan\n0.5,0.25,0.5\n", outOfRange},
      {"the value of a time pair", "% Time (s), a\n-1,0.5\n1,nan\n", outOfRangeInPairs},
      {"in a time column file", "% Time (s), a, b\n0,0.5,0.25\n1,inf,0.25\n", outOfRangeInPairs},
      // a time is read while the layout is found: its line counts every line of the file
      {"the time of a pair", "% Time (s), a\n-1,0.5\nnan,0.5\n", "value in CSV file '%p' (line 3) out of range"},
  });
}

TEST(WaveformTextFileTest, SamplesBeyondTheWaveMemoryAreRefusedBeforeTheyAreMade) {
  // 64 bytes hold 32 samples of 16 bits; lengths grow to a multiple of 8 on BRALOLI.
  constexpr uint64_t memory = 64;
  auto repeated = [](int times, const std::string& text) {
    std::string all;
    for (int k = 0; k < times; ++k) all += text;
    return all;
  };
  auto column = [&](int samples, const std::string& line) { return repeated(samples, line + "\n"); };
  const std::string refused = "waveform file '%p' does not fit into the wave memory of 64 bytes";
  expectMessages(
      {
          {"32 samples", column(32, "0.5"), ""},
          {"33 samples", column(33, "0.5"), refused},
          {"two columns of 16", column(16, "0.5,0.25"), ""},
          {"two columns of 17", column(17, "0.5,0.25"), refused},
          {"two lines of 16 values", column(2, "0.5" + repeated(15, ",0.5")), ""},
          {"two lines of 17 values", column(2, "0.5" + repeated(16, ",0.5")), refused},
          {"time pairs of two channels of 17", "% Time (s), a\n" + column(17, "-1,0.5") + column(17, "1,0.5"), refused},
          {"two time columns of 16", "% Time (s), a, b\n" + column(16, "0,0.5,0.25"), ""},
          {"two time columns of 17", "% Time (s), a, b\n" + column(17, "0,0.5,0.25"), refused},
          {"more lines than bytes", column(65, "0.5"), refused},
      },
      memory);
  // A file's samples found in the cache are held to the same memory.
  TempDir dir;
  CachedParser cache(1000, dir.path / "cache");
  const fs::path file = dir.write("w.csv", column(40, "0.5"));
  EXPECT_EQ(Parsed(file, cache).error, "");
  EXPECT_EQ(Parsed(file, cache, DeviceType::BRALOLI, memory).error,
            "waveform file '" + file.string() + "' does not fit into the wave memory of 64 bytes");
}

TEST(WaveFileReadersTest, AnythingButARegularFileIsRefusedAtOnce) {
  TempDir dir;
  const testing::NamedPipe pipe(dir.path / "pipe.wave");
  fs::create_directory(dir.path / "folder.csv");
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  CachedParser cache(1000, dir.path / "cache");
  for (const fs::path& path : {pipe.path(), dir.path / "folder.csv", fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const std::string refused = "waveform file '" + path.string() + "' is not a regular file";
    const auto text = testing::resultWithoutWriter(pipe, [&] { return Parsed(path, cache).error; });
    ASSERT_TRUE(text.has_value()) << "the text reader waited";
    EXPECT_EQ(*text, refused);
    const auto binary = testing::resultWithoutWriter(pipe, [&] {
      return test::thrownText<WavetableException>(
          [&] { readBinaryWaveFile(path.string(), constants, ReadBounds(waveMemory)); });
    });
    ASSERT_TRUE(binary.has_value()) << "the binary reader waited";
    EXPECT_EQ(*binary, refused);
  }
}

TEST(WaveFileReadersTest, ACancelledCompilationEndsTheReadingOfALargeFile) {
  TempDir dir;
  const fs::path text = dir.write("w.csv", "");
  const fs::path binary = dir.write("w.wave", "");
  // Larger than the 16 MB the readers read between two questions.
  fs::resize_file(text, uint64_t{20} << 20);
  fs::resize_file(binary, uint64_t{20} << 20);
  int asked = 0;
  ReadBounds bounds(waveMemory);
  bounds.cancelled = [&asked] { return ++asked > 0; };
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  CachedParser noCache(0, {});
  Waveform waveform("w", WaveformKind::TextFile, &constants);
  waveform.file = std::make_shared<Waveform::File>();
  waveform.file->path = text.string();
  EXPECT_EQ(test::thrownText<CsvException>([&] { parseWaveformFile(noCache, waveform, DeviceType::BRALOLI, bounds); }),
            "reading waveform file '" + text.string() + "' was cancelled");
  EXPECT_EQ(asked, 1);
  asked = 0;
  EXPECT_EQ(test::thrownText<WavetableException>([&] { readBinaryWaveFile(binary.string(), constants, bounds); }),
            "reading waveform file '" + binary.string() + "' was cancelled");
  EXPECT_EQ(asked, 1);
}

TEST(WaveFileReadersTest, TheSamplesAFileGivesAreAskedForBeforeTheyAreMade) {
  TempDir dir;
  std::string column;
  for (int k = 0; k < 40; ++k) column += "0.5\n";
  const fs::path text = dir.write("w.csv", column);
  const fs::path binary = dir.write("w.wave", std::string(65, '\0'));
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  std::vector<uint64_t> asked;
  bool refuse = false;
  ReadBounds bounds(waveMemory);
  bounds.beforeSamples = [&](uint64_t samples) {
    asked.push_back(samples);
    if (refuse) throw std::runtime_error("no room for them");
  };
  CachedParser cache(1000, dir.path / "cache");
  auto parse = [&] {
    Waveform waveform("w", WaveformKind::TextFile, &constants);
    waveform.file = std::make_shared<Waveform::File>();
    waveform.file->path = text.string();
    try {
      parseWaveformFile(cache, waveform, DeviceType::BRALOLI, bounds);
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(waveform.signal.samples.empty()) << "samples made before they were granted";
    }
    return waveform.signal.samples.size();
  };
  EXPECT_EQ(parse(), 40u);
  EXPECT_EQ(asked, std::vector<uint64_t>{40});
  // Found in the cache, the samples are asked for by the entry's record, before it is read.
  EXPECT_EQ(parse(), 40u);
  EXPECT_EQ(asked, (std::vector<uint64_t>{40, 40}));
  EXPECT_EQ(readBinaryWaveFile(binary.string(), constants, bounds).samples.size(), 32u);
  EXPECT_EQ(asked, (std::vector<uint64_t>{40, 40, 32}));
  refuse = true;
  EXPECT_EQ(parse(), 0u);
  EXPECT_THROW(readBinaryWaveFile(binary.string(), constants, bounds), std::runtime_error);
}

TEST(WaveFileReadersTest, AFileCutShortOrGrownWhileItIsReadIsRefused) {
  // 4,000 bytes, measured before the samples are made; the change comes after (when the samples are
  // asked for), as when another program writes the file while a compilation reads it.
  std::string column;
  for (int k = 0; k < 1000; ++k) column += "0.5\n";
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string message;  // %p stands for the file's path
  };
  auto cutTo = [](uint64_t size) { return [size](const fs::path& file) { fs::resize_file(file, size); }; };
  const std::string cut = "waveform file '%p' was cut short while it was read: it ended after ";
  const Case cases[] = {
      {"a text file emptied", "w.csv", cutTo(0), cut + "0 of its 4000 bytes"},
      {"a text file cut at the end of a line", "w.csv", cutTo(2000), cut + "2000 of its 4000 bytes"},
      {"a text file cut inside a line", "w.csv", cutTo(2001), cut + "2001 of its 4000 bytes"},
      {"a text file without its last line end", "w.csv", cutTo(3999), cut + "3999 of its 4000 bytes"},
      {"a text file grown", "w.csv", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "% more\n"; },
       "waveform file '%p' grew while it was read: from 4000 bytes to 4007"},
      // Not blamed on its content: the line's two columns are not the file's.
      {"a text file grown by a line of two columns", "w.csv",
       [](const fs::path& file) { std::ofstream(file, std::ios::app) << "0.5,0.5\n"; },
       "waveform file '%p' grew while it was read: from 4000 bytes to 4008"},
      {"a text file written again at the same size", "w.csv",
       [](const fs::path& file) {
         std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
         bytes.seekp(2000);
         bytes << "0.7\n";
       },
       "waveform file '%p' changed while it was read"},
      {"a binary file emptied", "w.wave", cutTo(0), cut + "0 of its 4000 bytes"},
      {"a binary file cut", "w.wave", cutTo(2001), cut + "2001 of its 4000 bytes"},
  };
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.write(c.name, column);
    ReadBounds bounds(waveMemory);
    bounds.beforeSamples = [&](uint64_t) { c.change(file); };
    std::string expected = c.message;
    expected.replace(expected.find("%p"), 2, file.string());
    if (file.extension() == ".wave") {
      EXPECT_EQ(test::thrownText<WavetableException>([&] { readBinaryWaveFile(file.string(), constants, bounds); }),
                expected);
      continue;
    }
    CachedParser cache(1 << 20, dir.path / "cache");
    Waveform waveform("w", WaveformKind::TextFile, &constants);
    waveform.file = std::make_shared<Waveform::File>();
    waveform.file->path = file.string();
    EXPECT_EQ(test::thrownText<CsvException>([&] { parseWaveformFile(cache, waveform, DeviceType::BRALOLI, bounds); }),
              expected);
    EXPECT_TRUE(cache.index().empty()) << "the samples of a changed file were kept";
  }
}

// A text file written while it is read, at any point of its two readings (before each block is
// read), with the cache or without: refused as changed, never taken for its content's fault, and
// nothing of it kept; the samples of a file are those of the bytes its key was made of. The file is
// an hour old, so that a write's new time always shows.
TEST(WaveFileReadersTest, AFileChangedAtAnyPointOfItsReadingsIsRefusedWithAndWithoutTheCache) {
  std::string before, after;
  for (int k = 0; k < 40; ++k) {
    before += "0.25\n";
    after += "0.75\n";
  }
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> write;
    std::string message;  // %p stands for the file's path; a message ending in "*" is a beginning
  };
  const Change changes[] = {
      {"written again at the same size", [&](const fs::path& file) { std::ofstream(file, std::ios::binary) << after; },
       "waveform file '%p' changed while it was read"},
      {"grown by a line", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "0.5\n"; },
       "waveform file '%p' grew while it was read: from 200 bytes to 204"},
      {"grown by a line of two columns",
       [](const fs::path& file) { std::ofstream(file, std::ios::app) << "0.5,0.5\n"; },
       "waveform file '%p' grew while it was read: from 200 bytes to 208"},
      {"cut short", [](const fs::path& file) { fs::resize_file(file, 100); },
       "waveform file '%p' was cut short while it was read: it ended after *"},
  };
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  struct Outcome {
    std::string error;
    std::vector<double> samples;
    size_t entries = 0;
  };
  // Parses the file as it is written, calling `change` before the read of that number (from 0).
  // Without the cache, with it, and with it holding an entry of other bytes of the same path (which
  // keys the file alone first: three readings).
  enum class Cache { none, empty, knowsThePath };
  auto parse = [&](Cache use, int changeAt, const std::function<void(const fs::path&)>& change, int& reads) {
    TempDir dir;
    CachedParser cache(use == Cache::none ? 0 : 1 << 20, dir.path / "cache");
    ReadBounds bounds(waveMemory);
    bounds.blockBytes = 64;
    if (use == Cache::knowsThePath) {
      Waveform earlier("w", WaveformKind::TextFile, &constants);
      earlier.file = std::make_shared<Waveform::File>();
      earlier.file->path = dir.write("w.csv", std::string(200, '\n') + "0.5\n").string();
      parseWaveformFile(cache, earlier, DeviceType::BRALOLI, bounds);
    }
    const fs::path file = dir.write("w.csv", before);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    reads = 0;
    bounds.beforeBlock = [&](uint64_t) {
      if (reads++ == changeAt) change(file);
    };
    Waveform waveform("w", WaveformKind::TextFile, &constants);
    waveform.file = std::make_shared<Waveform::File>();
    waveform.file->path = file.string();
    Outcome outcome;
    outcome.error =
        test::thrownText<CsvException>([&] { parseWaveformFile(cache, waveform, DeviceType::BRALOLI, bounds); });
    if (outcome.error == "<nothing thrown>") outcome.error.clear();
    outcome.samples = waveform.signal.samples;
    outcome.entries = cache.index().size();
    size_t at = outcome.error.find(file.string());
    if (at != std::string::npos) outcome.error.replace(at, file.string().size(), "%p");
    return outcome;
  };
  for (const Cache use : {Cache::none, Cache::empty, Cache::knowsThePath}) {
    SCOPED_TRACE(use == Cache::none ? "without the cache" : use == Cache::empty ? "with the cache" : "a known path");
    const size_t entriesBefore = use == Cache::knowsThePath ? 1 : 0;
    int reads = 0;
    const Outcome unchanged = parse(use, -1, {}, reads);
    ASSERT_EQ(unchanged.error, "");
    ASSERT_EQ(unchanged.samples, std::vector<double>(40, 0.25));
    EXPECT_EQ(unchanged.entries, entriesBefore + (use == Cache::none ? 0 : 1));
    ASSERT_GE(reads, use == Cache::knowsThePath ? 15 : 10) << "a reading is four blocks and its end";
    for (const Change& change : changes) {
      for (int at = 0; at < reads; ++at) {
        SCOPED_TRACE(std::string(change.what) + " before read " + std::to_string(at));
        int count = 0;
        const Outcome outcome = parse(use, at, change.write, count);
        if (change.message.ends_with("*"))
          EXPECT_TRUE(outcome.error.starts_with(change.message.substr(0, change.message.size() - 1))) << outcome.error;
        else
          EXPECT_EQ(outcome.error, change.message);
        EXPECT_EQ(outcome.entries, entriesBefore) << "the samples of a changed file were kept";
      }
    }
  }
}

TEST(BinaryWaveFileTest, AWordSplitBetweenTwoPiecesIsOneSample) {
  const std::string bytes("\x07\x40\x01\x80\x09\xFF\x7F", 7);
  const Signal whole = decodeBinaryWave(std::vector<char>(bytes.begin(), bytes.end()));
  ASSERT_EQ(whole.samples.size(), 3u);
  EXPECT_EQ(whole.markers, (std::vector<uint8_t>{3, 1, 1}));
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    BinaryWaveDecoder decoder;
    decoder.add(data, cut);
    decoder.add(data + cut, bytes.size() - cut);
    const Signal pieces = decoder.finish();
    EXPECT_EQ(pieces.samples, whole.samples);
    EXPECT_EQ(pieces.markers, whole.markers);
    EXPECT_EQ(pieces.markerBits, whole.markerBits);
  }
}

// The last byte of an odd number is no sample: it is left out, with a warning naming the file.
TEST(BinaryWaveFileTest, AnOddLastByteIsLeftOutWithAWarning) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  for (const std::string& bytes :
       {std::string("\x04\x40\x08", 3), std::string("\x04", 1), std::string("\x04\x40", 2)}) {
    SCOPED_TRACE(bytes.size());
    TempDir dir;
    const fs::path file = dir.write("w.wave", bytes);
    ReadBounds bounds(waveMemory);
    std::string warnings;
    bounds.warn = [&warnings](const std::string& text) { warnings += text + "\n"; };
    EXPECT_EQ(readBinaryWaveFile(file.string(), constants, bounds).samples.size(), bytes.size() / 2);
    EXPECT_EQ(warnings, bytes.size() % 2 == 0
                            ? ""
                            : "waveform file '" + file.string() + "' holds " + std::to_string(bytes.size()) +
                                  " bytes, an odd number: its last byte is no 16-bit sample and is "
                                  "left out\n");
  }
}

TEST(BinaryWaveFileTest, AFileIsJudgedByItsSizeBeforeItIsRead) {
  struct Case {
    const char* what;
    uint64_t bytes;  // of zeros, made without writing them
    uint64_t memory;
    bool fits;
  };
  const Case cases[] = {
      {"32 samples in 64 bytes", 64, 64, true},
      {"and an odd byte", 65, 64, true},
      {"33 samples in 64 bytes", 66, 64, false},
      {"10 GB in the standard wave memory", uint64_t{10} << 30, waveMemory, false},
  };
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.write("w.wave", "");
    fs::resize_file(file, c.bytes);
    const std::string refused = "waveform file '" + file.string() + "' does not fit into the wave memory of " +
                                std::to_string(c.memory) + " bytes";
    std::string error;
    try {
      const Signal signal = readBinaryWaveFile(file.string(), constants, ReadBounds(c.memory));
      EXPECT_EQ(signal.samples, std::vector<double>(c.bytes / 2, 0.0));
    } catch (const WavetableException& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.fits ? "" : refused);
  }
  EXPECT_EQ(
      test::thrownText<WavetableException>([&] { readBinaryWaveFile("/no/such/w.wave", constants, ReadBounds(64)); }),
      "waveform '/no/such/w.wave' does not exist");
}

// The content key is the SHA-1 of the file's bytes however they are handed in: the standard's
// digests, and bytes of every length around a block's end handed whole and in pieces of every size.
TEST(CachedParserTest, TheKeyIsTheShaOneOfTheBytesHandedInAnyPieces) {
  auto key = [](const std::string& bytes, size_t piece) {
    CachedParser::KeyBuilder builder;
    for (size_t at = 0; at < bytes.size(); at += piece)
      builder.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return builder.finish();
  };
  using Key = CachedParser::Key;
  EXPECT_EQ(key("", 1), (Key{0xda39a3ee, 0x5e6b4b0d, 0x3255bfef, 0x95601890, 0xafd80709}));
  EXPECT_EQ(key("abc", 1), (Key{0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d}));
  EXPECT_EQ(key("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 64),
            (Key{0x84983e44, 0x1c3bd26e, 0xbaae4aa1, 0xf95129e5, 0xe54670f1}));
  EXPECT_EQ(key(std::string(1000000, 'a'), 1 << 20), (Key{0x34aa973c, 0xd4c4daa4, 0xf61eeb2b, 0xdbad2731, 0x6534016f}));
  std::string bytes;
  for (uint32_t k = 0; bytes.size() < 300; ++k) bytes += static_cast<char>((k * 2654435761u) >> 24);
  for (const size_t length : {size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{119},
                              size_t{120}, size_t{128}, size_t{300}}) {
    const std::string text = bytes.substr(0, length);
    const Key whole = key(text, length);
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}})
      EXPECT_EQ(key(text, piece), whole) << length << " bytes in pieces of " << piece;
  }
}

// The key is libcrypto's SHA-1 where libcrypto loads (as it does where the project is set up) and
// Boost's otherwise: both give the standard's digests, and the same key for bytes of every length
// around a block's end, handed whole and in pieces.
TEST(CachedParserTest, TheKeyIsTheSameThroughLibcryptoAndThroughBoost) {
  ASSERT_TRUE(Sha1::libcryptoLoads());
  for (const bool boost : {false, true}) {
    Sha1::forceBoostForTests(boost);
    EXPECT_EQ(Sha1().fromLibcrypto(), !boost);
  }
  Sha1::forceBoostForTests(false);
  std::string bytes;
  for (uint32_t k = 0; bytes.size() < 5000; ++k) bytes += static_cast<char>((k * 2246822519u + 7) >> 23);
  const std::string blocks =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
      "mnopqrstnopqrstu";
  auto keys = [&](bool boost) {
    Sha1::forceBoostForTests(boost);
    auto key = [](const std::string& text, size_t piece) {
      CachedParser::KeyBuilder builder;
      for (size_t at = 0; at < text.size(); at += piece)
        builder.add(text.data() + at, std::min(piece, text.size() - at));
      return builder.finish();
    };
    std::vector<CachedParser::Key> made{key("abc", 3), key("", 1), key(blocks, 7)};
    for (size_t length = 0; length <= 300; ++length) made.push_back(key(bytes.substr(0, length), length + 1));
    for (const size_t piece : {size_t{1}, size_t{17}, size_t{64}, size_t{1000}}) made.push_back(key(bytes, piece));
    Sha1::forceBoostForTests(false);
    return made;
  };
  using Key = CachedParser::Key;
  for (const bool boost : {false, true}) {
    const std::vector<Key> made = keys(boost);
    EXPECT_EQ(made[0], (Key{0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d})) << boost;
    EXPECT_EQ(made[1], (Key{0xda39a3ee, 0x5e6b4b0d, 0x3255bfef, 0x95601890, 0xafd80709})) << boost;
    EXPECT_EQ(made[2], (Key{0xa49b2446, 0xa02c645b, 0xf419f995, 0xb6709125, 0x3a04a259})) << boost;
  }
  EXPECT_EQ(keys(true), keys(false));
}

TEST(CachedParserTest, DisabledCacheTouchesNothing) {
  TempDir dir;
  CachedParser cache(0, dir.path / "cache");
  EXPECT_FALSE(cache.enabled());
  EXPECT_FALSE(fs::exists(dir.path / "cache"));
  Waveform::File file;
  file.path = dir.write("a.csv", "1\n").string();
  EXPECT_TRUE(cache.getKey(file).empty());
  EXPECT_FALSE(cache.lookup({1, 2, 3, 4, 5}).found);
}

TEST(CachedParserTest, StoreHitAndEntryName) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  const fs::path empty = dir.write("empty.csv", "");
  {
    CachedParser cache(1000, cacheDir);
    Waveform::File file;
    file.path = empty.string();
    const auto key = cache.getKey(file);
    EXPECT_EQ(cache.entryPath(key).filename(), "csvda39a3ee5e6b4b0d3255bfef95601890afd80709.wave");
    const fs::path source = dir.write("w.csv", "0.5,0.25\n0.125,1\n");
    Parsed first(source, cache);
    ASSERT_EQ(first.error, "");
    EXPECT_TRUE(fs::exists(cacheDir / "index"));
    EXPECT_EQ(cache.total(), 8u);
  }
  // a second compilation reads the entry back instead of the file
  CachedParser cache(1000, cacheDir);
  EXPECT_EQ(cache.total(), 8u);
  const fs::path source = dir.path / "w.csv";
  Waveform::File file;
  file.path = source.string();
  CachedParser::Result hit = cache.lookup(cache.getKey(file));
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.channels, 2);
  EXPECT_EQ(hit.samples, (std::vector<double>{0.5, 0.25, 0.125, 1}));
}

// A file whose path the cache has an entry of is keyed before its layout is read; whether that key
// is found (the entry is read, not written again) or not (the file changed under the same path),
// the samples are those of the file's bytes and the key is theirs.
TEST(CachedParserTest, AFileReadAgainGivesTheSamplesOfItsBytesFoundOrNot) {
  TempDir dir;
  CachedParser cache(1000, dir.path / "cache");
  struct Step {
    const char* what;
    std::string text;
    std::vector<double> samples;
    bool found;
    size_t entries;
  };
  const std::vector<Step> steps = {
      {"first reading", "0.5\n0.25\n", {0.5, 0.25}, false, 1},
      {"the same bytes again", "0.5\n0.25\n", {0.5, 0.25}, true, 1},
      {"other bytes under the same path", "0.125\n1\n-1\n", {0.125, 1, -1}, false, 2},
      {"the first bytes once more", "0.5\n0.25\n", {0.5, 0.25}, true, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const fs::path source = dir.write("w.csv", step.text);
    // Written an hour ago: every entry, written now, is newer than its source.
    fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(1));
    Waveform::File file;
    file.path = source.string();
    const CachedParser::Key key = cache.getKey(file);
    const fs::path entry = cache.entryPath(key);
    if (step.found) fs::last_write_time(entry, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    const auto entryTime = fs::exists(entry) ? fs::last_write_time(entry) : fs::file_time_type();
    Parsed parsed(source, cache);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.waveform.signal.samples, step.samples);
    EXPECT_EQ(parsed.waveform.file->contentKey, key);
    EXPECT_EQ(cache.index().size(), step.entries);
    EXPECT_EQ(fs::last_write_time(entry) == entryTime, step.found);
  }
}

// An entry large enough to go between memory and the disk past the page cache gives, found by the
// next compilation, the samples its file gave.
TEST(CachedParserTest, AnEntryOfManySamplesIsFoundWithTheSamplesOfItsFile) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 300000; ++i) text += std::to_string((i * 7919 % 20001 - 10000) / 10000.0) + "\n";
  const fs::path source = dir.write("w.csv", text);
  fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(1));
  CachedParser first(uint64_t{1} << 30, dir.path / "cache");
  Parsed parsed(source, first);
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.waveform.signal.samples.size(), 300000u);
  CachedParser second(uint64_t{1} << 30, dir.path / "cache");
  const CachedParser::Result hit = second.lookup(parsed.waveform.file->contentKey);
  ASSERT_TRUE(hit.found);
  EXPECT_TRUE(hit.samples == parsed.waveform.signal.samples);
  EXPECT_TRUE(hit.markers == parsed.waveform.signal.markers);
  Parsed again(source, second);
  EXPECT_TRUE(again.waveform.signal.samples == parsed.waveform.signal.samples);
}

// An entry whose bytes changed where they lie (the same size, so that its sections still agree,
// and newer than its file) is not taken: its sum no longer matches, the file is read anew and the
// entry written again. In every part of the entry that a hit gives.
TEST(CachedParserTest, AnEntryWhoseBytesChangedIsReadAnewFromItsFile) {
  std::string text;
  for (int i = 0; i < 300000; ++i) text += std::to_string((i * 7919 % 20001 - 10000) / 10000.0) + "\n";
  struct Case {
    const char* what;
    const char* section;
    uint64_t at;     // from the section's start
    uint64_t bytes;  // changed
  };
  const Case cases[] = {
      {"64 bytes of samples", ".data", 800000, 64},
      {"one bit of the first sample", ".data", 0, 1},
      {"the last marker", ".marker", 299999, 1},
      {"a marker bit", ".marker_bits", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path source = dir.write("w.csv", text);
    fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(1));
    CachedParser cache(uint64_t{1} << 30, dir.path / "cache");
    Parsed first(source, cache);
    ASSERT_EQ(first.error, "");
    const fs::path entry = cache.entryPath(first.waveform.file->contentKey);
    const ElfSection section = ElfReader(entry.string(), std::vector<std::string>{}).getSection(c.section);
    ASSERT_LT(c.at + c.bytes, section.size + 1);
    const uintmax_t size = fs::file_size(entry);
    {
      std::fstream bytes(entry, std::ios::in | std::ios::out | std::ios::binary);
      bytes.seekg(static_cast<std::streamoff>(section.offset + c.at));
      std::string changed(c.bytes, '\0');
      bytes.read(changed.data(), static_cast<std::streamsize>(c.bytes));
      for (char& b : changed) b = static_cast<char>(b ^ 0x10);
      bytes.seekp(static_cast<std::streamoff>(section.offset + c.at));
      bytes.write(changed.data(), static_cast<std::streamsize>(c.bytes));
    }
    ASSERT_EQ(fs::file_size(entry), size);
    CachedParser later(uint64_t{1} << 30, dir.path / "cache");
    EXPECT_FALSE(later.lookup(first.waveform.file->contentKey).found);
    Parsed again(source, later);
    ASSERT_EQ(again.error, "");
    EXPECT_TRUE(again.waveform.signal.samples == first.waveform.signal.samples);
    EXPECT_TRUE(again.waveform.signal.markers == first.waveform.signal.markers);
    // Written again whole: the next compilation finds it.
    CachedParser third(uint64_t{1} << 30, dir.path / "cache");
    const CachedParser::Result hit = third.lookup(first.waveform.file->contentKey);
    ASSERT_TRUE(hit.found);
    EXPECT_TRUE(hit.samples == first.waveform.signal.samples);
  }
}

/// The state of the file once it has stayed unchanged for two seconds (waited for).
CachedParser::SourceState settledState(const fs::path& file) {
  for (;;) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const std::optional<CachedParser::SourceState> state = CachedParser::settledState(fd);
    ::close(fd);
    if (state) return *state;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A file unchanged since its entry was made is found by its state, without its bytes keyed again;
// written again in place (the same size, its time of last write set back), its state is another,
// and its new bytes are read.
TEST(CachedParserTest, AFileInTheStateItsEntryNotedIsFoundAndAnyWriteChangesThatState) {
  TempDir dir;
  const fs::path source = dir.write("w.csv", "0.5\n0.25\n");
  const auto written = fs::last_write_time(source);
  const CachedParser::SourceState before = settledState(source);
  CachedParser cache(1000, dir.path / "cache");
  Parsed first(source, cache);
  ASSERT_EQ(first.error, "");
  const CachedParser::Key key = first.waveform.file->contentKey;
  EXPECT_EQ(cache.keyOfUnchanged(source.string(), before), key);
  CachedParser later(1000, dir.path / "cache");
  Parsed again(source, later);
  EXPECT_EQ(again.waveform.signal.samples, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(again.waveform.file->contentKey, key);

  dir.write("w.csv", "0.7\n0.25\n");
  fs::last_write_time(source, written);
  const CachedParser::SourceState after = settledState(source);
  EXPECT_NE(after, before);
  EXPECT_TRUE(later.keyOfUnchanged(source.string(), after).empty());
  Parsed changed(source, later);
  EXPECT_EQ(changed.waveform.signal.samples, (std::vector<double>{0.7, 0.25}));
  EXPECT_NE(changed.waveform.file->contentKey, key);
  // An entry found by the key of the bytes notes the state they were read in.
  CachedParser third(1000, dir.path / "cache");
  EXPECT_EQ(third.keyOfUnchanged(source.string(), after), changed.waveform.file->contentKey);
}

/// Sets the file offset in the header of the named section of a 32-bit ELF file, where it lies.
void setSectionOffset(const fs::path& file, const std::string& name, uint32_t offset) {
  std::fstream elf(file, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(elf)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 0x34u);
  ASSERT_EQ(bytes[4], 1) << "a 32-bit ELF file";
  const auto word = [&](size_t at, size_t size) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, size);
    return value;
  };
  const uint32_t headers = word(0x20, 4), headerSize = word(0x2E, 2), count = word(0x30, 2), names = word(0x32, 2);
  const uint32_t namesAt = word(headers + names * headerSize + 16, 4);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t header = headers + k * headerSize;
    if (std::string(bytes.data() + namesAt + word(header, 4)) != name) continue;
    elf.clear();
    elf.seekp(header + 16);
    elf.write(reinterpret_cast<const char*>(&offset), sizeof offset);
    return;
  }
  FAIL() << "no section " << name;
}

// A note of the file's state goes where the entry's header says only within the entry: a header that
// places it far beyond the entry's end does not grow the file.
TEST(CachedParserTest, AStateNotedBeyondTheEntrysEndIsNotWritten) {
  TempDir dir;
  const fs::path source = dir.write("w.csv", "0.5\n0.25\n");
  CachedParser cache(1000, dir.path / "cache");
  Parsed first(source, cache);
  ASSERT_EQ(first.error, "");
  const CachedParser::Key key = first.waveform.file->contentKey;
  const fs::path entry = cache.entryPath(key);
  setSectionOffset(entry, ".source_state", 0xF0000000u);
  const auto size = fs::file_size(entry);
  cache.noteState(key, settledState(source));
  EXPECT_EQ(fs::file_size(entry), size);
}

TEST(CachedParserTest, StaleAndBrokenEntriesAreMisses) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  CachedParser cache(1000, cacheDir);
  const fs::path source = dir.write("w.csv", "0.5\n");
  Parsed parsed(source, cache);
  const auto key = parsed.waveform.file->contentKey;
  const fs::path entry = cache.entryPath(key);
  ASSERT_TRUE(fs::exists(entry));
  // the source written after its entry: a miss that removes the entry
  fs::last_write_time(source, fs::last_write_time(entry) + std::chrono::seconds(5));
  EXPECT_FALSE(cache.lookup(key).found);
  EXPECT_FALSE(fs::exists(entry));
  // an entry file without its sections: a miss, and the file parses again
  Parsed again(source, cache);
  ASSERT_TRUE(fs::exists(entry));
  ElfWriter broken(3);
  broken.addSection(std::string("3"), ".format");
  broken.addSection(source.string(), ".file_name");
  ASSERT_TRUE(broken.save(entry.string()));
  EXPECT_FALSE(cache.lookup(key).found);
  Parsed third(source, cache);
  EXPECT_EQ(third.error, "");
  EXPECT_EQ(third.waveform.signal.samples, std::vector<double>{0.5});
  // an entry of an older format version is removed
  ElfWriter old(3);
  old.addSection(std::string("2"), ".format");
  ASSERT_TRUE(old.save(entry.string()));
  EXPECT_FALSE(cache.lookup(key).found);
  EXPECT_FALSE(fs::exists(entry));
}

TEST(CachedParserTest, EvictionByAge) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  const std::vector<double> samples(20, 0.5);
  const std::vector<uint8_t> markers(20, 0);
  {
    CachedParser cache(100, cacheDir);
    cache.store("a", {1, 1, 1, 1, 1}, 1, {0}, 0, samples, markers);
    cache.store("b", {2, 2, 2, 2, 2}, 1, {0}, 0, samples, markers);
    EXPECT_EQ(cache.total(), 80u);
    // both entries were stored by this cache: nothing may be evicted, nothing stored
    cache.store("c", {3, 3, 3, 3, 3}, 1, {0}, 0, samples, markers);
    EXPECT_EQ(cache.total(), 80u);
    EXPECT_EQ(cache.index().size(), 2u);
  }
  CachedParser cache(100, cacheDir);  // untouched entries after loading
  cache.store("c", {3, 3, 3, 3, 3}, 1, {0}, 0, samples, markers);
  EXPECT_EQ(cache.total(), 80u);
  EXPECT_EQ(cache.index().size(), 2u);
  EXPECT_EQ(cache.index().count({3, 3, 3, 3, 3}), 1u);
}

/// Runs `action` in a process of its own and gives its exit status (the cache's state lives on disk
/// alone between compilations, as between processes).
int inOwnProcess(const std::function<int()>& action) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(action());
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Three files through two slots of the cache, each compilation in a process of its own: a hit is a
// use that later processes see, so the entry used least recently goes first, not the one just used,
// however close the uses come. The file used again is the one whose key sorts first, which would be
// taken first among entries of one time.
TEST(CachedParserTest, AHitIsAUseThatLaterProcessesSee) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  // Ten samples a file, two bytes each counted: two files fill the cache.
  constexpr uint64_t twoFiles = 40;
  std::string texts[2];
  for (int i = 0; i < 10; ++i) {
    texts[0] += "0.125\n";
    texts[1] += "0.375\n";
  }
  Waveform::File probe;
  CachedParser keys(1, dir.path / "keys");
  fs::path files[2];
  CachedParser::Key fileKeys[2];
  for (int i = 0; i < 2; ++i) {
    files[i] = dir.write("f" + std::to_string(i) + ".csv", texts[i]);
    probe.path = files[i].string();
    fileKeys[i] = keys.getKey(probe);
  }
  const int first = fileKeys[0] < fileKeys[1] ? 0 : 1;
  const fs::path used = files[first], other = files[1 - first];
  std::string thirdText;
  for (int i = 0; i < 10; ++i) thirdText += "0.625\n";
  const fs::path third = dir.write("third.csv", thirdText);
  // 0: parsed and stored, 1: found in the cache, 2: refused.
  auto compile = [&](const fs::path& file) {
    return inOwnProcess([&] {
      CachedParser cache(twoFiles, cacheDir);
      probe.path = file.string();
      const bool held = cache.index().contains(cache.getKey(probe));
      Parsed parsed(file, cache);
      if (!parsed.error.empty() || parsed.waveform.signal.samples.size() != 10) return 2;
      return held ? 1 : 0;
    });
  };
  EXPECT_EQ(compile(used), 0);
  EXPECT_EQ(compile(other), 0);
  EXPECT_EQ(compile(used), 1);
  EXPECT_EQ(compile(third), 0);
  EXPECT_EQ(compile(used), 1) << "the entry just used was removed";
  EXPECT_EQ(compile(other), 0);
}

// An index may hold a time of use far ahead, up to the largest a time can be (another clock, a damaged
// file): a use noted after it is noted no earlier, a store and a hit alike.
TEST(CachedParserTest, AUseAfterAnIndexOfTheLatestTimesIsNotedNoEarlier) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  const CachedParser::Key held = {1, 2, 3, 4, 5}, stored = {6, 7, 8, 9, 10};
  const fs::path source = dir.write("a.csv", "0.5\n");
  for (const int64_t ahead : {int64_t{4'000'000'000'000'000'000}, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(ahead);
    fs::remove_all(cacheDir);
    int64_t written = 0;
    {
      CachedParser cache(1000, cacheDir);
      cache.store(source.string(), held, 1, {0}, 0, {0.5}, {0});
      written = cache.index().at(held).accessTime;
    }
    std::string index = testing::readFile(cacheDir / "index");
    const size_t at = index.find(" " + std::to_string(written) + " ");
    ASSERT_NE(at, std::string::npos);
    index.replace(at + 1, std::to_string(written).size(), std::to_string(ahead));
    std::ofstream(cacheDir / "index", std::ios::trunc) << index;
    CachedParser cache(1000, cacheDir);
    ASSERT_EQ(cache.index().at(held).accessTime, ahead);
    cache.store("b.csv", stored, 1, {0}, 0, {0.25}, {0});
    EXPECT_GE(cache.index().at(stored).accessTime, ahead);
    ASSERT_TRUE(cache.lookup(held).found);
    EXPECT_GE(cache.index().at(held).accessTime, cache.index().at(stored).accessTime);
  }
}

TEST(CachedParserTest, TheIndexCannotMakeTheCacheDeleteOutsideItsDirectory) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  const fs::path precious = dir.write("precious.txt", "keep me");
  {
    CachedParser cache(1000, cacheDir);
    cache.store(precious.string(), {1, 2, 3, 4, 5}, 1, {0}, 0, {0.5}, {0});
  }
  // rewrite the index so that the entry names the user's file
  std::string index;
  {
    std::ifstream in(cacheDir / "index");
    index.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string entryName = CachedParser(1000, cacheDir).entryPath({1, 2, 3, 4, 5}).string();
  const size_t at = index.find(entryName);
  ASSERT_NE(at, std::string::npos);
  index.replace(at - std::to_string(entryName.size()).size() - 1,
                entryName.size() + std::to_string(entryName.size()).size() + 1,
                std::to_string(precious.string().size()) + " " + precious.string());
  std::ofstream(cacheDir / "index") << index;
  fs::remove(entryName);  // the entry's own file is gone: the lookup deletes an entry
  CachedParser cache(1000, cacheDir);
  EXPECT_FALSE(cache.lookup({1, 2, 3, 4, 5}).found);
  EXPECT_TRUE(fs::exists(precious));
  // a damaged index empties the cache's own files only
  std::ofstream(cacheDir / "index") << "garbage";
  const fs::path other = cacheDir / "notes.txt";
  std::ofstream(other) << "not the cache's";
  CachedParser cleared(1000, cacheDir);
  EXPECT_TRUE(cleared.index().empty());
  EXPECT_FALSE(fs::exists(cacheDir / "index"));
  EXPECT_TRUE(fs::exists(other));
}

TEST(CachedParserTest, NamedPipesInTheCacheDirectoryAreNotWaitedFor) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  const CachedParser::Key key = {1, 2, 3, 4, 5};
  const std::string source = dir.write("a.csv", "0.5\n").string();
  fs::create_directory(cacheDir);
  {
    // An index that is a pipe is a damaged one: the cache opens empty and goes on working.
    const testing::NamedPipe index(cacheDir / "index");
    const auto opened = testing::resultWithoutWriter(index, [&] {
      CachedParser cache(1000, cacheDir);
      const bool empty = cache.index().empty();
      cache.store(source, key, 1, {0}, 0, {0.5}, {0});
      return empty && cache.lookup(key).found;
    });
    ASSERT_TRUE(opened.has_value()) << "the cache waited in its index";
    EXPECT_TRUE(*opened);
  }
  // An entry file that is a pipe is a miss, and a new entry is not written into it.
  CachedParser cache(1000, cacheDir);
  fs::remove(cache.entryPath(key));
  const testing::NamedPipe entry(cache.entryPath(key));
  const auto looked = testing::resultWithoutWriter(entry, [&] { return cache.lookup(key).found; });
  ASSERT_TRUE(looked.has_value()) << "the lookup waited in the entry file";
  EXPECT_FALSE(*looked);
  const testing::NamedPipe again(cache.entryPath(key));
  const auto stored = testing::resultWithoutWriter(again, [&] {
    cache.store(source, key, 1, {0}, 0, {0.5}, {0});
    return true;
  });
  ASSERT_TRUE(stored.has_value()) << "the store waited in the entry file";
}

TEST(CachedParserTest, AnIndexFarLargerThanAnyCachesIsAnEmptyCacheFoundWithoutReadingIt) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  const std::string source = dir.write("a.csv", "0.5\n").string();
  {
    CachedParser cache(1000, cacheDir);
    cache.store(source, {1, 2, 3, 4, 5}, 1, {0}, 0, {0.5}, {0});
  }
  // A sparse terabyte: read whole into memory it took all there is, or failed the cache's
  // construction with std::bad_alloc.
  fs::resize_file(cacheDir / "index", uint64_t{1} << 40);
  std::unique_ptr<CachedParser> cache;
  ASSERT_NO_THROW(cache = std::make_unique<CachedParser>(1000, cacheDir));
  EXPECT_TRUE(cache->index().empty());
  EXPECT_FALSE(fs::exists(cacheDir / "index"));
  cache->store(source, {1, 2, 3, 4, 5}, 1, {0}, 0, {0.5}, {0});
  EXPECT_TRUE(cache->lookup({1, 2, 3, 4, 5}).found);
}

TEST(CachedParserTest, AnIndexWriteThatFailsHalfWayLeavesThePreviousIndexWhole) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  const std::string source = dir.write("a.csv", "0.5\n").string();
  {
    CachedParser cache(1000, cacheDir);
    for (uint32_t k = 1; k <= 200; ++k) cache.store(source, {k, 1, 1, 1, 1}, 1, {0}, 0, {0.5}, {0});
  }
  const std::string before = testing::readFile(cacheDir / "index");
  ASSERT_GT(before.size(), 8u * 1024);
  test::LogCapture log;
  {
    CachedParser cache(1000, cacheDir);
    ASSERT_EQ(cache.index().size(), 200u);
    // A new entry's file fits below the file-size limit, the index with it does not: its write
    // stops part of the way, as on a full disk.
    const testing::FileSizeLimit limit(4 * 1024);
    cache.store(source, {999, 1, 1, 1, 1}, 1, {0}, 0, {0.5}, {0});
  }
  EXPECT_EQ(testing::readFile(cacheDir / "index"), before);
  EXPECT_EQ(CachedParser(1000, cacheDir).index().size(), 200u);
  EXPECT_EQ(log.count("Couldn't write waveform cache index: Failed to write file '" + (cacheDir / "index").string() +
                      "': File too large."),
            1u);
  for (const auto& entry : fs::directory_iterator(cacheDir))
    EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file was left";
}

TEST(CachedParserTest, AnIndexWithImpossibleCountsIsAnEmptyCache) {
  TempDir dir;
  const fs::path cacheDir = dir.path / "cache";
  const std::string source = dir.write("a.csv", "0.5\n").string();
  {
    CachedParser cache(1000, cacheDir);
    cache.store(source, {1, 2, 3, 4, 5}, 1, {0}, 0, {0.5}, {0});
  }
  std::string index;
  {
    std::ifstream in(cacheDir / "index");
    index.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // "... <map count> 0 0 0 <key count> 0 1 2 3 4 5 0 0 <length> <source> ..."
  const size_t key = index.find(" 5 0 1 2 3 4 5 ");
  const std::string length = std::to_string(source.size());
  const size_t text = index.find(" " + length + " " + source + " ");
  const size_t map = index.find(" 1 0 0 0 5 ");
  ASSERT_NE(key, std::string::npos) << index;
  ASSERT_NE(text, std::string::npos) << index;
  ASSERT_NE(map, std::string::npos) << index;
  struct Case {
    const char* name;
    size_t at;
    std::string count;
  };
  // Counts that once sized allocations (4·10^9 words took gigabytes) or escaped as std::length_error.
  for (const Case& c :
       {Case{"key count", key, "4000000000"}, Case{"key count beyond max_size", key, "4611686018427387904"},
        Case{"text length", text, "4611686018427387904"}, Case{"text length", text, "4000000000"},
        Case{"map count", map, "4000000000"}, Case{"key count", key, "-1"}}) {
    std::string damaged = index;
    damaged.replace(c.at + 1, c.at == text ? length.size() : 1, c.count);
    std::ofstream(cacheDir / "index", std::ios::trunc) << damaged;
    std::unique_ptr<CachedParser> cache;
    ASSERT_NO_THROW(cache = std::make_unique<CachedParser>(1000, cacheDir)) << c.name << " " << c.count;
    EXPECT_TRUE(cache->index().empty()) << c.name;
    EXPECT_EQ(cache->total(), 0u) << c.name;
    // The cache goes on working: compilations with wave files do not fail until it is deleted.
    cache->store(source, {1, 2, 3, 4, 5}, 1, {0}, 0, {0.5}, {0});
    EXPECT_TRUE(cache->lookup({1, 2, 3, 4, 5}).found) << c.name;
    std::ofstream(cacheDir / "index", std::ios::trunc) << index;
  }
}

}  // namespace
}  // namespace vexal::awg
