// How waveform text files are read: numbers in every form the C conversions read, the same signal
// whatever blocks the file comes in, line numbers in the messages, and files beyond the device
// refused before they are read to their end.
#include "awg/device/DeviceConstants.h"
#include "awg/elf/RawWave.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/WaveTextStream.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "awg/waveforms/Waveform.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {
namespace fs = std::filesystem;

/// Writes a file of the text into the folder and gives its path.
fs::path writeInto(const vexal::testing::TempDirectory& dir, const std::string& name, const std::string& text) {
  vexal::testing::writeFile(dir.path() / name, text);
  return dir.path() / name;
}

constexpr uint64_t waveMemory = 0x10000000;

/// What parsing a file gave: its message, or its signal and layout.
struct Outcome {
  std::string error;
  uint16_t channels = 0;
  uint64_t length = 0;
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  std::vector<uint8_t> markerBits;
  uint32_t format = 0;
  uint32_t columnsAreChannels = 0;
  uint32_t integerSamples = 0;
};

Outcome parse(const fs::path& file, const ReadBounds& bounds, DeviceType type = DeviceType::BRALOLI) {
  const DeviceConstants constants = getDeviceConstants(type);
  CachedParser noCache(0, {});
  Waveform waveform("w", WaveformKind::TextFile, &constants);
  waveform.file = std::make_shared<Waveform::File>();
  waveform.file->path = file.string();
  Outcome outcome;
  try {
    parseWaveformFile(noCache, waveform, type, bounds);
  } catch (const CsvException& e) {
    outcome.error = e.what();
  }
  outcome.channels = waveform.signal.channels;
  outcome.length = waveform.signal.length;
  outcome.samples = waveform.signal.samples;
  outcome.markers = waveform.signal.markers;
  outcome.markerBits = waveform.signal.markerBits;
  outcome.format = waveform.file->format;
  outcome.columnsAreChannels = waveform.file->columnsAreChannels;
  outcome.integerSamples = waveform.file->integerSamples;
  return outcome;
}

/// The bits of each sample: equal numbers, including the sign of a zero.
std::vector<uint64_t> bits(const std::vector<double>& samples) {
  std::vector<uint64_t> out(samples.size());
  std::memcpy(out.data(), samples.data(), samples.size() * sizeof(double));
  return out;
}

// The texts of numbers as a file holds them, each read as strtod and strtoll read them where they
// read the whole text (whole numbers in base 10, leading zeros are no octal prefix, or after "0x" in
// base 16): the same value to the bit, the same values out of range; a text that holds more than
// its number ("1.5x", "1e+", "0099" read as octal) is no number.
TEST(WaveTextNumbers, ReadAsTheCConversionsReadThem) {
  std::vector<std::string> texts = {
      "0",
      "-0",
      "+0",
      "1",
      "-1",
      "+1",
      "+-1",
      "-+1",
      "++1",
      "1.5",
      "-1.5",
      "+1.5",
      ".5",
      "-.5",
      "+.5",
      "5.",
      ".",
      "-",
      "+",
      "",
      " 1.5",
      "\t-2",
      "\v\f\r 3",
      "1e3",
      "1E3",
      "1e",
      "1e+",
      "1e-",
      "1e+5x",
      "-1.25e-3",
      ".5e1",
      "1.5.3",
      "1..5",
      "1e3e4",
      "1.5x",
      "x",
      "e5",
      "-e5",
      "1,5",
      "1;5",
      "2147483647",
      "2147483648",
      "-2147483648",
      "4294967295",
      "4294967296",
      "9223372036854775807",
      "9223372036854775808",
      "99999999999999999999",
      "-99999999999999999999",
      "0000000000000000000000001.5",
      "0.1",
      "0.30000000000000004",
      "1e308",
      "1.7976931348623157e308",
      "1.7976931348623159e308",
      "1e309",
      "-1e309",
      "1e-320",
      "4.9e-324",
      "2e-324",
      "1e-400",
      "-1e-400",
      "2.2250738585072011e-308",
      "2.2250738585072014e-308",
      "123456789012345678901234567890",
      "0.000000000000000000000000000000000000001",
      "9007199254740993",
      "0x10",
      "0X1F",
      "0x1p3",
      "0x1.8P1",
      "-0x10",
      "0x",
      "0xg",
      "0x-1",
      "-0x",
      "010",
      "-010",
      "08",
      "09",
      "0777",
      "0x7FFFFFFF",
      "0x80000000",
      "0xFFFFFFFFF",
      "inf",
      "-inf",
      "Infinity",
      "INF",
      "nan",
      "-nan",
      "NaN",
      "nan(1)",
      "infinit",
      "in",
      "na",
      "1_000",
      "\xd9\xa1",
      "0" + std::string(9000, '0') + "1.5",
      "0." + std::string(9000, '0') + "1e9001",
      "1" + std::string(400, '0'),
      "1" + std::string(400, '0') + "e-400",
      "0x" + std::string(9000, '0') + "2",
  };
  // numbers as programs write them: shortest, with 17 digits, with few, in both exponent forms
  std::mt19937_64 random(83);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-330, 330);
  for (int k = 0; k < 3000; ++k) {
    const double value = unit(random) * std::pow(10.0, exponent(random) / 10);
    char text[64];
    for (const char* format : {"%.17g", "%.6g", "%.3e", "%.12f", "%a"}) {
      std::snprintf(text, sizeof text, format, value);
      texts.emplace_back(text);
    }
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value * 3e9));
    texts.emplace_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE("\"" + text + "\"");
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    double value = 0;
    const wavetext::NumberRead read = wavetext::parseDouble(text, value);
    // A number is all of the text: text after it ("1.5x", "1e+") makes it none.
    const char* const textEnd = text.c_str() + text.size();
    if (end == text.c_str() || end != textEnd) {
      EXPECT_EQ(read, wavetext::NumberRead::none);
    } else if (!std::isfinite(expected)) {
      EXPECT_EQ(read, wavetext::NumberRead::outOfRange);
    } else {
      ASSERT_EQ(read, wavetext::NumberRead::number);
      EXPECT_EQ(bits({value}), bits({expected}));
    }
    // Whole numbers are decimal, leading zeros and all, or hexadecimal after "0x".
    const size_t digits = text.find_first_not_of(" \t\n\v\f\r+-");
    const bool hexadecimal = digits != std::string::npos && text.size() - digits >= 3 && text[digits] == '0' &&
                             (text[digits + 1] == 'x' || text[digits + 1] == 'X') &&
                             std::isxdigit(static_cast<unsigned char>(text[digits + 2]));
    errno = 0;
    const long long integer = std::strtoll(text.c_str(), &end, hexadecimal ? 16 : 10);
    const bool range = errno == ERANGE;
    uint32_t raw = 0;
    const wavetext::NumberRead rawRead = wavetext::parseRawSample(text, raw);
    if (end == text.c_str() || end != textEnd) {
      EXPECT_EQ(rawRead, wavetext::NumberRead::none);
    } else if (range || integer < 0 || integer > 0x7FFFFFFF) {
      EXPECT_EQ(rawRead, wavetext::NumberRead::outOfRange);
    } else {
      ASSERT_EQ(rawRead, wavetext::NumberRead::number);
      EXPECT_EQ(raw, static_cast<uint32_t>(integer));
    }
  }
}

/// Reads `file` in blocks of each of the sizes and expects what reading it character by character
/// gives: the same layout, samples, markers and message.
void expectReadAsByCharacter(const fs::path& file, std::initializer_list<size_t> blocks,
                             DeviceType type = DeviceType::BRALOLI) {
  ReadBounds byCharacter(waveMemory);
  byCharacter.blockBytes = 1;
  const Outcome expected = parse(file, byCharacter, type);
  for (const size_t block : blocks) {
    SCOPED_TRACE(block);
    ReadBounds bounds(waveMemory);
    bounds.blockBytes = block;
    const Outcome outcome = parse(file, bounds, type);
    EXPECT_EQ(outcome.error, expected.error);
    EXPECT_EQ(outcome.format, expected.format);
    EXPECT_EQ(outcome.columnsAreChannels, expected.columnsAreChannels);
    EXPECT_EQ(outcome.integerSamples, expected.integerSamples);
    EXPECT_EQ(outcome.channels, expected.channels);
    EXPECT_EQ(outcome.length, expected.length);
    EXPECT_EQ(bits(outcome.samples), bits(expected.samples));
    EXPECT_EQ(outcome.markers, expected.markers);
    EXPECT_EQ(outcome.markerBits, expected.markerBits);
  }
}

// A file read in blocks of one byte goes character by character through the reader, as every file
// went before whole tokens and lines were read at once: read in large blocks, and in blocks that cut
// its lines and numbers anywhere, it gives the same signal to the bit, or the same message.
TEST(WaveTextReading, EveryBlockSizeGivesWhatTheReadingCharacterByCharacterGives) {
  const std::string wide = "0.5" + std::string(70000, ' ') + "0.25\n";
  const std::vector<std::string> fixedFiles = {
      // plain numbers in columns, and with channels in lines
      "1\n2\n3\n",
      "1.5,2\n3,4\n5,6\n",
      "1.5,2,3,4\n5,6,7,8\n",
      "1.5;2;-3\n+4;5e-1;.6\n7.;-.8;9E+2\n",
      "1.5 2\t3\n4  5\t\t6\n7 ,8 ;9\n",
      "1.5,,2\n3,,4\n",
      ",1,2\n3,4\n",
      "1,2,\n3,4,\n",
      "1 , 2\n3 , 4\n",
      // signs, exponents and forms strtod reads beside the decimal ones
      "-0\n+0\n-1e-320\n1e-400\n",
      "0x1p3\n0X1.8P1\n-0x10\n",
      "1e3\n1E3\n1e\n1e+\n",
      "+-1\n1\n",
      "1.5x\n2y\n",
      "0.30000000000000004\n9007199254740993\n",
      "1" + std::string(400, '0') + "\n0.5\n",
      // white space, empty lines and line ends
      "\r\n0.5\r\n\r\n0.25\r\n",
      "  0.5\n\t0.25  \n \n",
      "1.5,2 \t\r\n3,4,\t \v\n",
      "1.5,2\r\n3,4",
      "0.5\n0.25",
      "1,2\v\n3,4\f\n",
      "1\v2,3\n4,5\n",
      "1,\v,2\n3,4,5\n",
      "1\r2\n3\n",
      "\n\n\n1\n\n\n2\n\n",
      "0.5" + std::string(3, '\0') + "\n",
      wide,
      wide + wide,
      // comments
      "% note\n1.5,2 % note\n3,4%\n% 1,2\n5,6\n",
      "1.5,2\t% note\n3,4\n",
      "1,2%x\n3,%\n",
      "%\n%%\n1\n",
      // time files
      "% Time (s), a, b\n0,0.5,0.25\n1,0.75,1\n",
      "% Time (s), a\n-1,0.5\n1,0.6\n-1,0.7\n1,0.8\n",
      "% Time (s), a\n0, 0.5\n1;\t0.25\n2\t-1e-3 % x\n",
      "% Time (s), a\n0,0.5,7\n1,0.25 8\n",
      "% Time (s), a\n0 ,0.5\n1,0.25\n",
      "% Time (s), a, b\n0, 0.5 , 0.25\n1 ;0.75;1\n",
      "% Time (s), a, b\t \n0,0.5,0.25\n",
      "% Time (s), a, b\n0,0.5,0.25,\n",
      "% Time (s), a\n0,0.5\r\n1,0.25\r\n",
      "1,2\n% Time (s), a, b\n0,0.5,0.25\n",
      // whole numbers
      "32767\n0x10\n1E3\n",
      "0\n65535\n010\n08\n",
      "1,2\n3,4\n",
      "-0\n+7\n",
      // values that are not numbers, or out of range, at every place
      "1,x\n2,3\n",
      "1\n-5\n",
      "-5\n1\n",
      "4294967296\n1\n",
      "1,2,x,4\n5,6,7,8\n",
      "0.5\nnan\n",
      "0.5,inf\n",
      "1.5,2\n3,\v% note\n",
      "1.5,2,3\n3,\v,4\n",
      "1,2\n3\n4,5\n",
      "1,2\n3,4,5\n",
      "% Time (s), a\nx,1\n",
      "% Time (s), a\n1,x\n",
      "% Time (s), a\n1,\n",
      "% Time (s), a\n1e999,1\n",
      "% Time (s), a, b\n0,1,2,3\n",
      "% Time (s), a, b\n0,x,2\n",
      "% Time (s), a\n-1,0.5\n1,0.6\n-1,0.7\n0.5,0.8\n1,0.9\n",
      "% only\n",
  };
  // Many lines in the shapes programs write, which blocks of a few bytes cut at every place of their
  // numbers and lines: the numbers in every notation, whole numbers up to the largest raw sample and
  // one past it, line ends of both kinds, blank lines after the data, the last line without its line
  // feed, and a value that fails after many plain lines.
  const std::vector<std::string> notations = {"0.5",
                                              "+0.5",
                                              ".5",
                                              "-.5",
                                              "1e-3",
                                              "-1E+2",
                                              "0.000123",
                                              "1.5e-320",
                                              "5.",
                                              "-0",
                                              "123456",
                                              "0.1",
                                              "9007199254740993",
                                              "12345678901234567890",
                                              "1e22",
                                              "1e23",
                                              "4.9e-324",
                                              "1.7976931348623157e308"};
  const std::vector<std::string> wholes = {"0",  "1",   "65535", "65536", "2147483647", "123456789", "1234567890",
                                           "00", "010", "0x1F",  "+7",    "-0",         "32768",     "3"};
  auto lines = [](const std::vector<std::string>& values, int columns, const std::string& end) {
    std::string text;
    for (size_t k = 0; k < 3 * values.size(); ++k) {
      for (int c = 0; c < columns; ++c) text += (c ? "," : "") + values[(k * 7 + c * 3) % values.size()];
      text += end;
    }
    return text;
  };
  auto row = [](const std::vector<std::string>& values, size_t count, size_t from) {
    std::string text;
    for (size_t k = 0; k < count; ++k) text += (k ? "," : "") + values[(from + k) % values.size()];
    return text;
  };
  std::vector<std::string> files = fixedFiles;
  for (const auto* values : {&notations, &wholes}) {
    files.push_back(lines(*values, 1, "\n"));
    files.push_back(lines(*values, 2, "\n"));
    files.push_back(lines(*values, 3, "\r\n"));
    files.push_back(lines(*values, 1, "\n") + "\n\n \r\n");
    files.push_back(lines(*values, 2, "\n") + "1,2");
    files.push_back("% Time (s), a\n" + lines(*values, 2, "\r\n"));
    files.push_back("% Time (s), a, b\n" + lines(*values, 3, "\n"));
    files.push_back(row(*values, 120, 0) + "\n" + row(*values, 120, 5) + "\n");
    files.push_back(row(*values, 120, 0) + "\r\n" + row(*values, 120, 5));
  }
  std::string channels = "% Time (s), a\n";
  for (int k = 0; k < 40; ++k) channels += "-1,0.5\n0,-.25\n1e-3,1E2\n";
  files.push_back(channels);
  for (const std::string bad : {"nan", "inf", "-inf", "x", "2147483648", "-1", "1,5", "", " "}) {
    files.push_back(lines(wholes, 1, "\n") + bad + "\n" + lines(wholes, 1, "\n"));
    files.push_back(lines(notations, 2, "\n") + "0.5," + bad + "\n0.5,0.5\n");
  }
  for (const std::string& text : files) {
    SCOPED_TRACE(::testing::PrintToString(text.size() > 200 ? text.substr(0, 200) + "..." : text));
    vexal::testing::TempDirectory dir("vexal_wavetext");
    expectReadAsByCharacter(writeInto(dir, "w.csv", text), {2, 3, 5, 7, 64, size_t{1} << 20});
  }
}

// Lines of a few digits are counted, and lines of one digit read, several at a time: read in blocks
// that hold many of them, a file gives what reading it character by character gives, on a device
// whose raw samples hold their marker bits below the word and on one whose words stand above them,
// whatever ends a run of such lines (blank lines, comments, carriage returns, longer numbers,
// leading zeros, white space, values that fail, a last line without its line feed), and wherever.
TEST(WaveTextReading, LinesOfDigitsReadManyAtATimeGiveWhatTheReadingCharacterByCharacterGives) {
  std::string digits;
  for (int k = 0; k < 120; ++k) digits += std::to_string(k * 7 % 10) + "\n";
  const std::vector<std::string> breaks = {"",     "\n",    "\n\n",    " \n",       "% c\n",      "%\n",        "10\n",
                                           "00\n", "08\n",  "65535\n", "1234567\n", "12345678\n", "7\r\n",      "7 \n",
                                           " 7\n", "\t7\n", "7 % c\n", "7%\n",      "7,8\n",      "x\n",        "-1\n",
                                           "+1\n", "0x3\n", "3.\n",    "2e1\n",     "7\v\n",      "1\n2\n\n3\n"};
  std::vector<std::string> files = {digits, digits + "7", digits + "7\r\n", "% Time (s), a, b\n" + digits};
  for (const std::string& between : breaks)
    for (size_t before : {0, 1, 2, 3, 5, 50}) files.push_back(digits.substr(0, 2 * before) + between + digits);
  for (const DeviceType type : {DeviceType::BRALOLI, DeviceType::DORVIK}) {
    for (const std::string& text : files) {
      SCOPED_TRACE(::testing::PrintToString(text.size() > 80 ? text.substr(0, 80) + "..." : text));
      vexal::testing::TempDirectory dir("vexal_wavetext");
      expectReadAsByCharacter(writeInto(dir, "w.csv", text), {9, 64, size_t{1} << 20}, type);
    }
  }
}

// A whole number is the device's raw sample, its two low bits the marker bits, in a small file and in
// one of more samples than there are 16-bit words (whose samples come from a table of them): the
// word below the marker bits, or above them, read as the height the image's words give back as the
// sample (a number beyond the word is refused: WaveFiles_test).
TEST(WaveTextReading, WholeNumbersAreTheDevicesRawSamplesInFilesOfEverySize) {
  for (const DeviceType type : {DeviceType::BRALOLI, DeviceType::DORVIK}) {
    const bool lowBits = type == DeviceType::BRALOLI;
    for (const uint32_t lines : {uint32_t{1000}, uint32_t{0x10000 + 1000}}) {
      SCOPED_TRACE(lines);
      std::vector<uint32_t> raws;
      std::string text;
      for (uint32_t k = 0; k < lines; ++k) {
        const uint32_t raw = k % 10 == 0 ? k % 10 + k / 10 % 4 : (k * 2654435761u) % (lowBits ? 0x10000 : 0x40000);
        raws.push_back(raw);
        text += std::to_string(raw) + "\n";
      }
      vexal::testing::TempDirectory dir("vexal_wavetext");
      const Outcome outcome = parse(writeInto(dir, "w.csv", text), ReadBounds(waveMemory), type);
      ASSERT_EQ(outcome.error, "");
      ASSERT_EQ(outcome.samples.size(), lines);
      size_t wrong = 0;
      for (uint32_t k = 0; k < lines; ++k) {
        // Read for the 14-bit words of the image (format 0): the sample's highest 14 bits.
        const auto sample = static_cast<int16_t>(lowBits ? raws[k] & 0xFFFC : (raws[k] >> 2) & 0xFFFF);
        const double expected = heightOfSample(sample, 14);
        wrong += bits({outcome.samples[k]}) != bits({expected}) || outcome.markers[k] != (raws[k] & 3) ? 1 : 0;
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(outcome.markerBits, std::vector<uint8_t>{3});
    }
  }
}

// The samples a long file of short lines gives are asked for at the same data lines, and it is
// refused at the same line, whether its lines are counted several at a time or one by one (blocks
// of seven bytes hold too few for that).
TEST(WaveTextReading, ShortLinesCountedManyAtATimeAskForTheSamplesAtTheSameLines) {
  std::string text;
  for (int k = 0; k < 400000; ++k) {
    text += std::to_string(k % 10) + (k % 3 == 0 ? "0\n" : "\n");
    if (k % 99991 == 0) text += "\n% note\n";
  }
  vexal::testing::TempDirectory dir("vexal_wavetext");
  const fs::path file = writeInto(dir, "w.csv", text);
  auto asked = [&](size_t block, uint64_t memory) {
    std::vector<uint64_t> samples;
    ReadBounds bounds(memory);
    bounds.blockBytes = block;
    bounds.beforeSamples = [&samples](uint64_t count) { samples.push_back(count); };
    samples.push_back(parse(file, bounds).error.empty() ? 0 : 1);
    return samples;
  };
  for (const uint64_t memory : {waveMemory, uint64_t{1} << 19}) {
    SCOPED_TRACE(memory);
    const std::vector<uint64_t> oneByOne = asked(7, memory);
    EXPECT_GE(oneByOne.size(), 2u);
    EXPECT_EQ(asked(size_t{1} << 20, memory), oneByOne);
    EXPECT_EQ(asked(4099, memory), oneByOne);
  }
}

// A plain file with fewer lines than its first line has values holds a channel in each line, as
// long as the first line's values, counted as its separators cut them.
TEST(WaveTextReading, AFileWhoseLinesAreChannelsIsAsLongAsItsFirstLine) {
  const struct {
    const char* text;
    uint64_t length;
  } cases[] = {
      {"1,2,3\n4,5,6\n", 3},
      {"1;2;3;4\n5;6;7;8\n", 4},
      {"1,,2,,3\n4,5,6\n", 3},
      {"1,2,3,\n4,5,6\n", 3},
      {"1,2,3 \n4,5,6\n", 3},
      {"1, 2, 3\n4,5,6\n", 3},
      {"1,2,3 % c\n4,5,6\n", 3},
      {"0x1,0x2,0x3\n4,5,6\n", 3},
      {"1.5,2e3,-.5\n+4,5,6\n", 3},
      {",1,2,3\n4,5,6\n", 3},
      {"1\t2\t3\n4\t5\t6\n", 3},
      {"1,2;3\t4 5\n6,7,8,9,10\n", 5},
      {"10,20,30,40,50\n60,70,80,90,100\n", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    vexal::testing::TempDirectory dir("vexal_wavetext");
    const Outcome outcome = parse(writeInto(dir, "w.csv", c.text), ReadBounds(waveMemory));
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.columnsAreChannels, 0u);
    EXPECT_EQ(outcome.channels, 2);
    EXPECT_EQ(outcome.length, c.length);
  }
}

// A value that is no number, or out of range, is named by its line counted from 1, as the
// compiler counts every line: the data line of a column file, the position in the line of a file
// whose lines are channels, and (for a time) the line in the file.
TEST(WaveTextReading, AValueThatFailsIsNamedByItsLineCountedFromOne) {
  const std::string wrong = "wrong value in CSV file '%p' (line %l), only numerical values are allowed";
  const std::string range = "value in CSV file '%p' (line %l) out of range";
  struct Case {
    const char* what;
    std::string text;
    const std::string& message;
    int line;
  };
  const Case cases[] = {
      {"a negative whole number on the first line", "-5\n1\n", range, 1},
      {"a negative whole number on the second line", "1\n-5\n", range, 2},
      {"a whole number beyond 32 bits on the first line", "4294967296\n1\n", range, 1},
      {"no number in the first line of whole numbers", "1,x\n2,3\n", wrong, 1},
      {"no number in the first line of fractions", "0.5,x\n0.25,0.5\n", wrong, 1},
      {"out of range in the third line", "0.5\n0.25\nnan\n", range, 3},
      {"a blank value in the second line", "1.5,2\n3,\v% note\n", wrong, 2},
      {"the third value of a line that is a channel", "1,2,x,4\n5,6,7,8\n", wrong, 3},
      {"the value of the first time pair", "% Time (s), a\n-1,x\n1,0.5\n", wrong, 1},
      {"the first time of a pair, by its line in the file", "% Time (s), a\nx,0.5\n", wrong, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vexal::testing::TempDirectory dir("vexal_wavetext");
    const fs::path file = writeInto(dir, "w.csv", c.text);
    std::string expected = c.message;
    expected.replace(expected.find("%p"), 2, file.string());
    expected.replace(expected.find("%l"), 2, std::to_string(c.line));
    EXPECT_EQ(parse(file, ReadBounds(waveMemory)).error, expected);
  }
}

// A whole number is read as decimal whatever zeros lead it (hexadecimal after "0x"), and a value
// with text after its number is refused at its line, not read as the number before the text: in a
// file of one column, of columns, of lines that are channels, read at once and character by
// character, on a device of either raw layout.
TEST(WaveTextReading, WholeNumbersAreDecimalAndAValueWithTextAfterItIsRefused) {
  const std::string wrong = "wrong value in CSV file '%p' (line %l), only numerical values are allowed";
  struct Case {
    const char* what;
    std::string text;
    std::string same;  ///< a file that reads alike; empty where the file is refused
    int line;          ///< of the refusal
  };
  const Case cases[] = {
      {"leading zeros in a column", "0100\n0400\n0099\n00\n", "100\n400\n99\n0\n", 0},
      {"leading zeros in columns", "0100,0099\n0007,08\n", "100,99\n7,8\n", 0},
      {"leading zeros in lines that are channels", "0100,0099,0007\n1,02,3\n", "100,99,7\n1,2,3\n", 0},
      {"many leading zeros", "0000000000000000065535\n1\n", "65535\n1\n", 0},
      {"hexadecimal", "0x10\n0X1f\n010\n", "16\n31\n10\n", 0},
      {"text after a whole number", "1\n12abc\n", "", 2},
      {"text after a whole number in a column", "7,08x\n1,2\n", "", 1},
      {"text after a whole number in a line that is a channel", "1,2,3x,4\n5,6,7,8\n", "", 3},
      {"\"0x\" without a digit", "0x\n1\n", "", 1},
      {"text after a height", "0.5\n1.5x\n", "", 2},
      {"an exponent without its digits", "0.5\n1E\n", "", 2},
      {"an exponent sign without its digits", "1e+\n0.5\n", "", 1},
      {"text after a time", "% Time (s), a\n-1,0.5\n1s,0.6\n", "", 3},
      {"text after a value of a time", "% Time (s), a\n-1,0.5x\n1,0.6\n", "", 1},
  };
  for (const DeviceType type : {DeviceType::BRALOLI, DeviceType::DORVIK}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      vexal::testing::TempDirectory dir("vexal_wavetext");
      const fs::path file = writeInto(dir, "w.csv", c.text);
      for (const size_t block : {size_t{1}, size_t{1} << 20}) {
        SCOPED_TRACE(block);
        ReadBounds bounds(waveMemory);
        bounds.blockBytes = block;
        const Outcome outcome = parse(file, bounds, type);
        if (c.same.empty()) {
          std::string expected = wrong;
          expected.replace(expected.find("%p"), 2, file.string());
          expected.replace(expected.find("%l"), 2, std::to_string(c.line));
          EXPECT_EQ(outcome.error, expected);
          continue;
        }
        const Outcome same = parse(writeInto(dir, "same.csv", c.same), bounds, type);
        ASSERT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.integerSamples, 1u);
        EXPECT_EQ(outcome.channels, same.channels);
        EXPECT_EQ(bits(outcome.samples), bits(same.samples));
        EXPECT_EQ(outcome.markers, same.markers);
      }
    }
  }
}

// A number written with an exponent is a height, whether the exponent is written "e" or "E" (as C's
// "%E", many instruments and spreadsheets write it), wherever the exponent stands: in every line, in
// the last line after many lines of digits, in a later column, in a line that is a channel, after a
// long first look at a line, and whatever blocks cut the file. A number that begins "0x" is still a
// raw sample, its "E" a digit, and an "E" in a comment changes nothing.
TEST(WaveTextReading, ANumberWithAnExponentInEitherCaseIsAHeight) {
  auto repeated = [](const std::string& line, int times) {
    std::string text;
    for (int k = 0; k < times; ++k) text += line;
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    std::vector<double> samples;
    uint16_t channels = 1;
  };
  const Case cases[] = {
      {"64 lines of 5E-1", repeated("5E-1\n", 64), std::vector<double>(64, 0.5)},
      {"64 lines of -25E-2", repeated("-25E-2\n", 64), std::vector<double>(64, -0.25)},
      {"a sign after the exponent", "1E+0\n-1E0\n1E-0\n", {1, -1, 1}},
      {"the last line after lines of digits", repeated("0\n", 100) + "5E-1\n",
       [] {
         std::vector<double> samples(101, 0.0);
         samples.back() = 0.5;
         return samples;
       }()},
      {"a later column of a later line", "0,0\n0,0\n1,25E-2\n", {0, 0, 0, 0, 1, 0.25}, 2},
      {"the last value of a line that is a channel", "0,0,0,0\n0,0,0,5E-1\n", {0, 0, 0, 0, 0, 0, 0, 0.5}, 2},
      {"after a long first look at a line", std::string(4095, '0') + "1E0\n0\n", {1, 0}},
      {"after a comment that holds one", "% 5E-1\n0 % 1E0\n25E-2\n", {0, 0.25}},
      {"the lower case beside it", "5e-1\n5E-1\n", {0.5, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vexal::testing::TempDirectory dir("vexal_wavetext");
    const fs::path file = writeInto(dir, "w.csv", c.text);
    for (const size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64}, size_t{1} << 20}) {
      SCOPED_TRACE(block);
      ReadBounds bounds(waveMemory);
      bounds.blockBytes = block;
      const Outcome outcome = parse(file, bounds);
      ASSERT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.integerSamples, 0u);
      EXPECT_EQ(outcome.channels, c.channels);
      EXPECT_EQ(outcome.samples, c.samples);
      EXPECT_EQ(outcome.markerBits, std::vector<uint8_t>(c.channels, 0));
    }
  }
  // Raw samples stay raw samples.
  const struct {
    const char* what;
    std::string text;
    std::vector<uint16_t> raws;
  } rawCases[] = {
      {"hexadecimal numbers with the digit E", "0x1E\n0x2E\n", {0x1E, 0x2E}},
      {"an exponent in a comment only", "% 1E0\n4 % 5E-1\n8\n", {4, 8}},
  };
  for (const auto& c : rawCases) {
    SCOPED_TRACE(c.what);
    vexal::testing::TempDirectory dir("vexal_wavetext");
    const Outcome outcome = parse(writeInto(dir, "w.csv", c.text), ReadBounds(waveMemory));
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.integerSamples, 1u);
    std::vector<double> samples;
    for (const uint16_t raw : c.raws) samples.push_back(heightOfSample(static_cast<int16_t>(raw & 0xFFFC), 14));
    EXPECT_EQ(outcome.samples, samples);
  }
}

// A line ends at a line feed, at a carriage return and a line feed, or at a carriage return alone
// (as some programs write their files): 4,096 lines give 4,096 samples in each kind, and in a mix
// of them, whatever blocks the file comes in (a block may end between a carriage return and its line
// feed); a value that fails is named by its line counted the same way.
TEST(WaveTextReading, EveryKindOfLineEndEndsALine) {
  struct Case {
    const char* what;
    std::vector<std::string> ends;  // taken in turn, line by line
  };
  const Case cases[] = {
      {"line feeds", {"\n"}},
      {"carriage returns and line feeds", {"\r\n"}},
      {"carriage returns alone", {"\r"}},
      {"a mix of the three", {"\r", "\r\n", "\n", "\r", "\r"}},
  };
  constexpr int lines = 4096;
  std::vector<double> values;
  for (int k = 0; k < lines; ++k) values.push_back((k + 1) / 8192.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vexal::testing::TempDirectory dir("vexal_wavetext");
    std::string text;
    char number[32];
    for (int k = 0; k < lines; ++k) {
      std::snprintf(number, sizeof number, "%.17g", values[k]);
      text += number + c.ends[k % c.ends.size()];
    }
    const fs::path file = writeInto(dir, "w.csv", text);
    for (const size_t block : {size_t{1} << 20, size_t{1}, size_t{2}, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(block);
      ReadBounds bounds(waveMemory);
      bounds.blockBytes = block;
      const Outcome outcome = parse(file, bounds);
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(outcome.channels, 1);
      EXPECT_EQ(outcome.length, uint64_t{lines});
      EXPECT_EQ(outcome.samples, values);
    }
    const std::string third = "0.5" + c.ends[0] + "0.25" + c.ends[1 % c.ends.size()] + "x" + c.ends[2 % c.ends.size()] +
                              "0.75" + c.ends[3 % c.ends.size()];
    const fs::path failing = writeInto(dir, "x.csv", third);
    for (const size_t block : {size_t{1} << 20, size_t{1}, size_t{4}}) {
      ReadBounds bounds(waveMemory);
      bounds.blockBytes = block;
      EXPECT_EQ(parse(failing, bounds).error,
                "wrong value in CSV file '" + failing.string() + "' (line 3), only numerical values are allowed");
    }
  }
}

// A file whose data lines so far give more samples than the device's wave memory holds, or than the
// compilation may hold, is refused as soon as they do, whatever follows them: here a gigabyte that
// the file system keeps as a hole, which a reading to the end would take long over. The reader asks
// for the cancellation after every 16 MB it has read: it is never asked.
TEST(WaveTextReading, AFileBeyondTheDeviceIsRefusedBeforeItIsReadToItsEnd) {
  // 1 MiB of wave memory holds 524,288 samples of 16 bits; 65,535 more data lines may go into no
  // channel's length in a time file.
  constexpr uint64_t memory = uint64_t{1} << 20;
  constexpr int linesBeyondTheMemory = 65535 + 524288 + 1;
  constexpr int linesBeyondTheSamples = 140000;
  struct Case {
    const char* what;
    std::string header;
    std::string line;
    int lines;
    bool sampleLimit;  // refused by the samples the compilation may hold, not by the wave memory
  };
  const Case cases[] = {
      {"a column", "", "0\n", linesBeyondTheMemory, false},
      {"two columns", "", "0.5,0.25\n", linesBeyondTheMemory, false},
      {"time pairs", "% Time (s), a\n", "0,1\n", linesBeyondTheMemory, false},
      {"time columns", "% Time (s), a, b\n", "0,1,1\n", linesBeyondTheMemory, false},
      {"a column beyond the samples held", "", "0\n", linesBeyondTheSamples, true},
      {"time pairs beyond the samples held", "% Time (s), a\n", "0,1\n", linesBeyondTheSamples, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vexal::testing::TempDirectory dir("vexal_wavetext");
    std::string text = c.header;
    for (int k = 0; k < c.lines; ++k) text += c.line;
    const fs::path file = writeInto(dir, "w.csv", text);
    fs::resize_file(file, text.size() + (uint64_t{1} << 30));
    ReadBounds bounds(c.sampleLimit ? waveMemory : memory);
    int asked = 0;
    bounds.cancelled = [&asked] {
      ++asked;
      return false;
    };
    if (c.sampleLimit) {
      bounds.beforeSamples = [](uint64_t samples) {
        if (samples > 60000) throw std::runtime_error("more samples than the compilation may hold");
      };
      EXPECT_THROW(parse(file, bounds), std::runtime_error);
    } else {
      EXPECT_EQ(parse(file, bounds).error,
                "waveform file '" + file.string() + "' does not fit into the wave memory of 1048576 bytes");
    }
    EXPECT_EQ(asked, 0) << "read to its end before it was refused";
  }
}

}  // namespace
}  // namespace vexal::awg
