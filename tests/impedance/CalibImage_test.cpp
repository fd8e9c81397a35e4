// Tests of the binary calibration image: the documented example's offsets, texts cut to their fields,
// and the data it refuses to lay out. The whole layout is read back independently by
// check_calib_image.py (Python's struct).
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/Exceptions.h"
#include "impedance/CalibTraces.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

// Copies the bytes out, because a field's offset need not suit the alignment of T. The value is
// read in the host's byte order and the offset isn't checked, so callers must know that the image
// reaches that far.
template <typename T>
T at(const std::vector<uint8_t>& image, std::size_t offset) {
  T value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

// Returns the whole field, zero bytes included, so that padding can be compared as well.
std::string text(const std::vector<uint8_t>& image, std::size_t offset, std::size_t width) {
  return {image.begin() + static_cast<std::ptrdiff_t>(offset),
          image.begin() + static_cast<std::ptrdiff_t>(offset + width)};
}

// A small set of data that the writer accepts: default limit tables, one trace of two points and
// one range of each kind. The tests below change one thing in it at a time.
CalibTraces oneTrace() {
  CalibTraces data;
  data.setDefaultFreqLimits();
  CalibTrace trace("", 2);
  trace.voltageRanges = {1.0F};
  trace.currentRanges = {0.01F};
  data.traces.push_back(trace);
  return data;
}

TEST(CalibImage, DocumentedExampleOfOneTrace) {
  CalibTraces data = oneTrace();
  data.version = 7;
  std::vector<uint8_t> image;
  data.writeCalibTraceBinary(image);
  // Stops the test on a wrong size, since the reads below would otherwise run past the end of the
  // image.
  ASSERT_EQ(image.size(), 820u);
  EXPECT_EQ(at<uint32_t>(image, 0), 820u);
  EXPECT_EQ(at<uint32_t>(image, 4), 7u);
  // The distance counts from its own place: 8 + 432 = 440, where the trace record starts.
  EXPECT_EQ(at<uint32_t>(image, 8), 432u);
  EXPECT_EQ(at<uint32_t>(image, 16), 1u);
  EXPECT_EQ(at<uint32_t>(image, 20), 7u);
  // Each table takes 136 bytes: 8 for the row count and its padding, then 8 rows of two doubles,
  // 128 bytes. So 168 + 136 = 304 and 304 + 136 = 440.
  EXPECT_EQ(at<uint32_t>(image, 168), 8u);  // 4T rows
  EXPECT_EQ(at<uint32_t>(image, 304), 8u);  // 2T rows
  EXPECT_EQ(at<uint32_t>(image, 440), 820u);
  EXPECT_EQ(at<uint32_t>(image, 444), 604u);
  // Two points of 104 bytes each after 8 bytes of counts come to 216, which is just what lies
  // between 604 and the end at 820.
  EXPECT_EQ(at<uint32_t>(image, 604), 2u);
  EXPECT_EQ(at<uint32_t>(image, 608), 104u);
}

TEST(CalibImage, TextsAreCutToTheirFieldsAndPaddedWithZeros) {
  CalibTraces data = oneTrace();
  data.device = "dev1234567";
  data.preamp = "abcdefg";
  data.comment = std::string(40, 'c');
  std::vector<uint8_t> image;
  data.writeCalibTraceBinary(image);
  // Ten characters cut to eight fill the field, so it holds no closing zero and a reader must go
  // by the width.
  EXPECT_EQ(text(image, 24, 8), "dev12345");
  EXPECT_EQ(text(image, 32, 8), std::string("abcdefg\0", 8));
  EXPECT_EQ(text(image, 72, 32), std::string(32, 'c'));
  EXPECT_EQ(image[104], 0u);  // the next field
}

TEST(CalibImage, CompensationDelaysMoveTheTablesAndTheFirstRecord) {
  CalibTraces data = oneTrace();
  // Three delays of 8 bytes each move what follows them by 24: the first table goes from 168 to
  // 192 and the trace record from 440 to 464. The third delay sits at 168 + 2 * 8 = 184.
  data.compDelay = {1e-9, 2e-9, 3e-9};
  std::vector<uint8_t> image;
  data.writeCalibTraceBinary(image);
  EXPECT_EQ(at<uint32_t>(image, 160), 3u);
  EXPECT_EQ(at<double>(image, 184), 3e-9);
  EXPECT_EQ(at<uint32_t>(image, 192), 8u);
  EXPECT_EQ(at<uint32_t>(image, 8), 432u + 24u);
  EXPECT_EQ(at<uint32_t>(image, 464), 820u + 24u);
}

TEST(CalibImage, NoTracesNoImage) {
  CalibTraces data;
  std::vector<uint8_t> image;
  data.writeCalibTraceBinary(image);
  // Data without traces is not an error; the caller gets no bytes at all and has to expect that.
  EXPECT_TRUE(image.empty());
}

TEST(CalibImage, RefusesWhatItCannotLayOut) {
  CalibTraces data = oneTrace();
  data.freqLimit2T.pop_back();
  std::vector<uint8_t> image;
  EXPECT_EQ(test::thrownText<QVException>([&] { data.writeCalibTraceBinary(image); }),
            "The calibration image needs frequency limit tables of 8 rows.");
  // Starts again from good data, so that each refusal has a single cause.
  data = oneTrace();
  data.freqLimit4T.clear();
  EXPECT_THROW(data.writeCalibTraceBinary(image), QVException);
  data = oneTrace();
  data.traces[0].load2PtData.pop_back();
  EXPECT_EQ(test::thrownText<QVException>([&] { data.writeCalibTraceBinary(image); }),
            "A calibration trace holds fewer data points than frequencies.");
  // The three refusals left nothing behind in the shared image, so a caller that catches the
  // exception holds no half-written one.
  EXPECT_TRUE(image.empty());
}

}  // namespace
}  // namespace vexal
