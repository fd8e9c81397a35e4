// SXM files: the header keywords, the channel table and the big-endian images per direction.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <bit>
#include <cmath>
#include <filesystem>
#include <regex>

#include "fileformats/support/TestFiles.h"
#include "fileformats/sxm/SxmFile.h"
#include "fileformats/sxm/SxmInterfaceWrapper.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

// A chunk of `samples` with a grid in its header.
template <typename T>
std::shared_ptr<qvData<T>> gridNode(std::vector<T> samples, uint32_t columns, uint32_t rows, uint32_t direction) {
  auto node = testing::chunkNode<T>(std::move(samples));
  ChunkHeader& header = *node->chunks().back()->header;
  header.grid_columns = columns, header.grid_rows = rows, header.grid_direction = direction;
  // demodHeader expects these as text: mode 2 as "linear" and operation 1 as "average".
  header.grid_mode = 2, header.grid_operation = 1, header.grid_repetitions = 1;
  // The values show the header's number format, for example 0.25 as 2.500000E-01 and -1e-3 as
  // -1.000000E-03.
  header.grid_col_delta = 0.25, header.grid_col_offset = -1e-3, header.grid_bandwidth = 1000, header.grid_nenbw = 1.5;
  return node;
}

// The floats of a file after its header and the two marker bytes.
std::vector<float> images(const std::string& file) {
  const std::size_t end = file.find(":SCANIT_END:\n");
  // A fatal assertion cannot be used in a function that returns a value, so a missing end mark is
  // only recorded here.
  EXPECT_NE(end, std::string::npos);
  // The end mark with its line end is 13 characters long.
  const std::size_t start = end + 13;
  EXPECT_EQ(file.substr(start, 2), std::string("\x1A\x04"));
  std::vector<float> values;
  // Stops when fewer than four bytes remain; the check after the loop reports such a remainder.
  for (std::size_t k = start + 2; k + 4 <= file.size(); k += 4) {
    uint32_t word = 0;
    // The first byte is the most significant one: 3F C0 00 00 becomes 0x3FC00000, which is 1.5f.
    for (int b = 0; b < 4; ++b) word = (word << 8) | static_cast<unsigned char>(file[k + b]);
    values.push_back(std::bit_cast<float>(word));
  }
  EXPECT_EQ((file.size() - start - 2) % 4, 0u);
  return values;
}

// The column count is fixed at 4, so callers must use grids of that width. `rows` is the height of
// one image, which for a bidirectional grid is half the rows acquired.
std::string demodHeader(const std::string& path, const char* rows, const char* direction) {
  std::string header =
      ":NANONIS_VERSION:\n2\n:SCANIT_TYPE:\nFLOAT  MSBFIRST\n:REC_DATE:\nDATE\n:REC_TIME:\nTIME\n:REC_TEMP:\n0.0\n"
      ":ACQ_TIME:\n0.0\n:SCAN_PIXELS:\n4\t" +
      std::string(rows) + "\n:SCAN_FILE:\n" + path +
      "\n:SCAN_TIME:\n1.0E-3\t1.0E-3\n:SCAN_RANGE:\n1.0E-6\t1.0E-6\n:SCAN_OFFSET:\n0.0E+0\t0.0E+0\n:SCAN_ANGLE:\n"
      "0.0E+0\n:SCAN_DIR:\nup\n:BIAS:\n0.0E+0\n:Z-CONTROLLER:\nName\ton\tSetpoint\tP-gain\tI-gain\tT-const\n"
      "-\t0\t0.0E+00\t0.0E+00\t0.0E+00\n:COMMENT:\n:Grid>Mode:\nlinear\n:Grid>Operation:\naverage\n:Grid>Columns:\n4\n"
      ":Grid>Rows:\n" +
      std::string(rows) + "\n:Grid>Scan direction:\n" + direction +
      "\n:Grid>Repetitions:\n1\n:Grid>Delta:\n2.500000E-01\n:Grid>Delay:\n-1.000000E-03\n:FFT>bandwidth:\n"
      "1.000000E+03\n:FFT>Center:\n0.000000E+00\n:FFT>Nenbw:\n1.500000E+00\n\n:DATA_INFO:\n"
      "Channel\tName\tUnit\tDirection\tCalibration\tOffset\n";
  // The order here is also the order of the images, so the tests find phi at index 4, r at 5, x at
  // 6 and y at 7. The leading 0 is the channel number taken from a key such as
  // /dev1234/demods/0/sample.
  for (const char* channel : {"auxin0\tV", "auxin1\tV", "freq\tHz", "phase\tdeg", "phi\tdeg", "r\t-", "x\t-", "y\t-"})
    header += std::string("0\t") + channel + "\tboth\t0.0E+0\t0.0E+0\n";
  return header + "\n:SCANIT_END:\n";
}

// The header up to its end mark, with the date and time of the save made fixed once their form is checked.
std::string headerOf(const std::string& file) {
  std::string header = file.substr(0, file.find(":SCANIT_END:\n") + 13);
  // The form is checked before the replacement, so a badly written date fails by itself and not
  // merely as a difference in the whole header.
  static const std::regex date(":REC_DATE:\n[0-9]{2}\\.[0-9]{2}\\.[0-9]{4}\n");
  static const std::regex time(":REC_TIME:\n[0-9]{2}:[0-9]{2}:[0-9]{2}\n");
  EXPECT_TRUE(std::regex_search(header, date));
  EXPECT_TRUE(std::regex_search(header, time));
  header = std::regex_replace(header, date, ":REC_DATE:\nDATE\n");
  return std::regex_replace(header, time, ":REC_TIME:\nTIME\n");
}

class SxmFiles : public ::testing::Test {
 protected:
  testing::TempDirectory dir_;
  fs::path folder() const { return dir_.path() / "scan_000"; }
  // Makes a new wrapper for each call, so two saves in one test share only the folder. The tests
  // expect the returned value to be the number of files written.
  uint64_t save(const CoreNodeTree& tree, uint64_t runningCount = 0) {
    SxmInterfaceWrapper saver(dir_.path().string(), "scan", 0, runningCount);
    return saver.save(tree);
  }
};

TEST_F(SxmFiles, ForwardGridGivesSixteenImagesWithMirroredBackwardRows) {
  EXPECT_EQ(save(testing::treeOf("/dev1234/demods/0/sample", gridNode(testing::demodSamples(12), 4, 3, 0))), 1u);
  const fs::path path = folder() / "dev1234_demods_0_sample_00000.sxm";
  const std::string file = readFile(path);
  EXPECT_EQ(headerOf(file), demodHeader(path.string(), "3", "forward"));
  const std::vector<float> values = images(file);
  // Eight channels with a forward and a backward image each, of 4 by 3 pixels: 192 values.
  ASSERT_EQ(values.size(), 16u * 12u);
  for (uint64_t k = 0; k < 12; ++k) {
    const CoreDemodSample s = testing::demodSample(k);
    // Turns the column round within its row: k = 5 is row 1, column 1, and goes to column 2,
    // giving 1 * 4 + 2 = 6.
    const uint64_t mirrored = (k / 4) * 4 + (3 - k % 4);
    EXPECT_EQ(values[k], static_cast<float>(s.auxin0));                                   // channel 0 forward
    EXPECT_EQ(values[12 + mirrored], static_cast<float>(s.auxin0));                       // channel 0 backward
    // A channel takes 24 values, 12 forward and then 12 backward, so channel c starts at c * 24.
    // The result is computed in double and narrowed once, as the exact comparison needs.
    EXPECT_EQ(values[4 * 24 + k], static_cast<float>(std::atan2(s.y, s.x)));              // phi
    EXPECT_EQ(values[5 * 24 + k], static_cast<float>(std::sqrt(s.x * s.x + s.y * s.y)));  // r
    EXPECT_EQ(values[7 * 24 + 12 + mirrored], static_cast<float>(s.y));                   // y backward
  }
}

TEST_F(SxmFiles, BidirectionalGridTakesAlternateRowsAsAcquired) {
  save(testing::treeOf("/dev1234/demods/0/sample", gridNode(testing::demodSamples(24), 4, 6, 2)));
  const fs::path path = folder() / "dev1234_demods_0_sample_00000.sxm";
  const std::string file = readFile(path);
  // Six rows were acquired but the header gives 3, the height of each image.
  EXPECT_EQ(headerOf(file), demodHeader(path.string(), "3", "bidirectional"));
  const std::vector<float> values = images(file);
  ASSERT_EQ(values.size(), 16u * 12u);
  for (uint64_t k = 0; k < 24; ++k) {
    const uint64_t row = k / 4;
    // Even rows go to the forward image and odd rows to the backward one, without mirroring. For k
    // = 13 the row is 3, so `at` is 1 * 4 + 1 = 5 and the offset 12: value 17 of the channel.
    const uint64_t at = (row / 2) * 4 + k % 4;
    const uint64_t offset = row % 2 == 0 ? 0 : 12;
    EXPECT_EQ(values[6 * 24 + offset + at], static_cast<float>(testing::demodSample(k).x)) << k;
  }
}

TEST_F(SxmFiles, EveryGridChunkIsAFileAndEveryNodeStartsAtTheRunningCount) {
  auto node = gridNode(testing::demodSamples(4), 2, 2, 0);
  // Makes three chunks in all: the first and last get a 2 by 2 grid, the middle one gets samples
  // only.
  node->growBy(2);
  auto middle = std::next(node->chunks().begin());
  const auto four = testing::demodSamples(4);
  (*middle)->samples.assign(four.begin(), four.end());  // no grid: no file, no gap
  node->chunks().back()->samples.assign(four.begin(), four.end());
  node->chunks().back()->header->grid_columns = 2;
  node->chunks().back()->header->grid_rows = 2;
  CoreNodeTree tree;
  tree.emplace("/dev1234/demods/3/sample", node);
  // The dot in this key becomes an underscore in the file name.
  tree.emplace("/dev1234/value.x", gridNode<CoreDouble>({CoreDouble(1, 1.5), CoreDouble(2, -2)}, 2, 1, 0));
  tree.emplace("/dev1234/dios/0/input", testing::chunkNode<CoreDioSample>({CoreDioSample{}}));
  // Two files come from the first node and one from the second; the node without a grid adds none.
  // Numbers start at 5 for each node, so value_x has 00005 again and does not go on at 00007.
  EXPECT_EQ(save(tree, 5), 3u);
  EXPECT_EQ(testing::folderEntries(folder()),
            (std::vector<std::string>{"dev1234_demods_3_sample_00005.sxm", "dev1234_demods_3_sample_00006.sxm",
                                      "dev1234_value_x_00005.sxm"}));
  // The channel number comes from the fourth level of the key.
  EXPECT_NE(readFile(folder() / "dev1234_demods_3_sample_00006.sxm").find("\n3\tauxin0\tV\tboth\t"), std::string::npos);
  const std::string value = readFile(folder() / "dev1234_value_x_00005.sxm");
  // This key is too short to hold a channel number, so the table shows 0.
  EXPECT_NE(value.find("Offset\n0\tval\t-\tboth\t0.0E+0\t0.0E+0\n\n:SCANIT_END:\n"), std::string::npos);
  // The single row 1.5, -2 is followed by its mirrored backward image.
  EXPECT_EQ(images(value), (std::vector<float>{1.5f, -2.0f, -2.0f, 1.5f}));
}

// The first wave holds 0, 0.5, 1, 1.5 and the second 10, 10.5, 11, 11.5, each filling two rows of
// two. The first row of each wave goes to the forward image and the second row to the backward
// one.
TEST_F(SxmFiles, ScopeWavesSplitPerWaveInBidirectionalMode) {
  CoreScopeWave a = testing::scopeWave(0, 4);
  CoreScopeWave b = testing::scopeWave(10, 4);
  save(testing::treeOf("/dev1234/scopes/0/wave", gridNode<CoreScopeWave>({a, b}, 2, 4, 2)));
  const std::vector<float> values = images(readFile(folder() / "dev1234_scopes_0_wave_00000.sxm"));
  EXPECT_EQ(values, (std::vector<float>{0, 0.5f, 10, 10.5f, 1, 1.5f, 11, 11.5f}));
}

TEST_F(SxmFiles, PartialRowsStayAsAcquiredAndOtherTypesWriteNothing) {
  // Five samples on a grid of 2 x 3: two complete rows are mirrored, the last single value stays.
  save(testing::treeOf("/dev1/x", gridNode<CoreDouble>({CoreDouble(0, 1), CoreDouble(0, 2), CoreDouble(0, 3),
                                                        CoreDouble(0, 4), CoreDouble(0, 5)},
                                                       2, 3, 0)));
  // Each image holds five values, not the six of the full grid: a missing pixel is not filled up.
  EXPECT_EQ(images(readFile(folder() / "dev1_x_00000.sxm")), (std::vector<float>{1, 2, 3, 4, 5, 2, 1, 4, 3, 5}));
  save(testing::treeOf("/dev1/aux", testing::chunkNode<CoreAuxInSample>({CoreAuxInSample{}})));
  EXPECT_FALSE(fs::exists(folder() / "dev1_aux_00000.sxm"));
}

TEST_F(SxmFiles, ChannelNumbersFromTheKey) {
  EXPECT_EQ(SxmFile("/dev1234/demods/3/sample", "", "b").channelNumber(), 3);
  // Repeated slashes do not count as levels, and the number may have several digits.
  EXPECT_EQ(SxmFile("//dev1234//demods//12//sample", "", "b").channelNumber(), 12);
  // A level that does not start with a digit gives 0 and not an error, and so does a key that ends
  // with the number, as the next line shows.
  EXPECT_EQ(SxmFile("/dev1234/demods/x3/sample", "", "b").channelNumber(), 0);
  EXPECT_EQ(SxmFile("/dev1234/demods/3", "", "b").channelNumber(), 0);
  // Twenty digits are beyond the range of a 64-bit integer. The conversion happens in the
  // constructor, so the exception comes before channelNumber() could be called.
  EXPECT_THROW(SxmFile("/dev1/demods/99999999999999999999/sample", "", "b"), boost::bad_lexical_cast);
}

}  // namespace
}  // namespace vexal
