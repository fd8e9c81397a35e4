#include "foundation/utilities/MemoryImageFile.h"

#include "support/TempDirectory.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace vexal {
namespace {

constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kSyntaxError = 0x800E;
constexpr std::int32_t kLengthError = 0x8010;
constexpr std::int32_t kFileError = 0x8011;

/// An image text, the bytes it fills from address 0 and the count parseMemFile reports.
struct ImageCase {
  const char* text;
  std::vector<std::uint8_t> head;
  std::int32_t used;
};

/// Writes memory image texts to a scratch folder and parses them into a buffer.
class MemoryImageFileTest : public ::testing::Test {
 protected:
  std::int32_t parse(const std::string& text, std::size_t bufferSize = 64) {
    const auto path = dir_ / "image.mem";
    std::ofstream(path, std::ios::binary) << text;
    buffer_.assign(bufferSize, 0xEE);  // parseMemFile must clear it
    used_ = -1;
    return parseMemFile(path.c_str(), buffer_.data(), static_cast<std::int32_t>(buffer_.size()), &used_);
  }

  std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> head) const {
    std::vector<std::uint8_t> expected(buffer_.size(), 0);
    std::copy(head.begin(), head.end(), expected.begin());
    return expected;
  }

  /// Parses the case's text and expects `result`, its bytes (zeros behind them) and its count.
  void expectImage(const ImageCase& c, std::int32_t result) {
    EXPECT_EQ(parse(c.text), result) << c.text;
    std::vector<std::uint8_t> expected(buffer_.size(), 0);
    std::copy(c.head.begin(), c.head.end(), expected.begin());
    EXPECT_EQ(buffer_, expected) << c.text;
    EXPECT_EQ(used_, c.used) << c.text;
  }

  vexal::testing::TempDirectory scratch_{"vexal-memfile"};
  const std::filesystem::path dir_ = scratch_.path();
  std::vector<std::uint8_t> buffer_;
  std::int32_t used_ = -1;
};

TEST_F(MemoryImageFileTest, EmptyOrCommentOnlyFiles) {
  for (const char* text : {"", "  \t\r\n", "// only a comment\n", "/* block\n comment */\n", "/* open comment"}) {
    EXPECT_EQ(parse(text), kSuccess) << text;
    EXPECT_EQ(used_, 0) << text;
    EXPECT_EQ(buffer_, bytes({})) << text;
  }
}

TEST_F(MemoryImageFileTest, WordsAddressesAndComments) {
  const ImageCase cases[] = {
      {"DEADBEEF\n", {0xDE, 0xAD, 0xBE, 0xEF}, 4},
      {"123\n", {0x01, 0x23}, 2},
      {"1 22 333\n", {0x01, 0x22, 0x03, 0x33}, 4},
      {"@4 11\n@0 22\n", {0x22, 0, 0, 0, 0x11}, 5},
      {"12// note\n34\n", {0x12, 0x34}, 2},
      {"/*/ 12\n", {0x12}, 1},
      {"/* a * / b **/ 12\n", {0x12}, 1},
      {"ab\tcd\r\nEF ", {0xAB, 0xCD, 0xEF}, 3},
      {"@ 12\n", {0x12}, 1},  // an empty address is 0
      {"@2/**/34\n", {0, 0, 0x34}, 3},
  };
  for (const auto& c : cases) {
    expectImage(c, kSuccess);
  }
}

// Images written by binutils ("objcopy -I binary -O verilog") of the same 40 bytes,
// in 32-bit words and, moved to address 0x20, in single bytes.
TEST_F(MemoryImageFileTest, ReadsImagesWrittenByObjcopy) {
  const std::vector<std::uint8_t> image{0xa5, 0x4d, 0xca, 0x18, 0x25, 0x30, 0xbb, 0x1d, 0x6d, 0x13,
                                        0x2c, 0xde, 0xd6, 0x23, 0x7b, 0x2e, 0xd9, 0x1e, 0x3f, 0x72,
                                        0x1f, 0xcb, 0x19, 0x71, 0x17, 0x44, 0x94, 0xd6, 0x49, 0x3c,
                                        0x9d, 0x5c, 0x34, 0x60, 0xbe, 0x31, 0x20, 0x1e, 0x69, 0xfe};
  const char* words = "@00000000\n"
                      "A54DCA18 2530BB1D 6D132CDE D6237B2E \n"
                      "D91E3F72 1FCB1971 174494D6 493C9D5C \n"
                      "3460BE31 201E69FE \n";
  ASSERT_EQ(parse(words, image.size()), kSuccess);
  EXPECT_EQ(buffer_, image);
  EXPECT_EQ(used_, 40);

  const char* bytesAt20 = "@00000020\r\n"
                          "A5 4D CA 18 25 30 BB 1D 6D 13 2C DE D6 23 7B 2E\r\n"
                          "D9 1E 3F 72 1F CB 19 71 17 44 94 D6 49 3C 9D 5C\r\n"
                          "34 60 BE 31 20 1E 69 FE\r\n";
  ASSERT_EQ(parse(bytesAt20, 0x20 + image.size()), kSuccess);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer_.begin() + 0x20, buffer_.end()), image);
  EXPECT_EQ(used_, 0x20 + 40);
}

TEST_F(MemoryImageFileTest, AddressIsAByteOffset) {
  ASSERT_EQ(parse("@10 AB\n"), kSuccess);
  EXPECT_EQ(buffer_[16], 0xAB);
  EXPECT_EQ(used_, 17);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(buffer_[i], 0) << i;
  }
}

TEST_F(MemoryImageFileTest, LastWordOrAddressWithoutLineEndIsKept) {
  ASSERT_EQ(parse("12\nAB"), kSuccess);
  EXPECT_EQ(buffer_, bytes({0x12, 0xAB}));
  EXPECT_EQ(used_, 2);
  // An address at the end moves the position only: nothing is written.
  ASSERT_EQ(parse("12\n@8"), kSuccess);
  EXPECT_EQ(used_, 1);
  // The end of the file applies the same limits as a line end.
  EXPECT_EQ(parse("AABBCC", 2), kLengthError);
  EXPECT_EQ(used_, 2);
}

TEST_F(MemoryImageFileTest, SyntaxErrorsKeepWhatWasStored) {
  const ImageCase cases[] = {
      {"0x12\n", {}, 0},      {"12,34\n", {}, 0},        {"AB\n12,34\n", {0xAB}, 1},   {"/x\n", {}, 0},
      {"AB\nG\n", {0xAB}, 1}, {"AB\n\x01\n", {0xAB}, 1}, {"AB \xC3\xA9\n", {0xAB}, 1}, {"@-1\n", {}, 0},
  };
  for (const auto& c : cases) {
    expectImage(c, kSyntaxError);
  }
}

TEST_F(MemoryImageFileTest, BufferEndAndOverlongTokens) {
  EXPECT_EQ(parse("AABBCC\n", 2), kLengthError);
  EXPECT_EQ(buffer_, (std::vector<std::uint8_t>{0xAA, 0xBB}));
  EXPECT_EQ(used_, 2);

  EXPECT_EQ(parse("@FFFFFFFFF 12\n"), kLengthError);
  EXPECT_EQ(used_, 0);
  // Addresses beyond 32 bits clamp to 0x7FFFFFFF; they must not wrap round to the start of the buffer.
  for (const char* text : {"@100000000 AB\n", "@1000000000000000 AB\n", "@80000000 AB\n"}) {
    EXPECT_EQ(parse(text), kLengthError) << text;
    EXPECT_EQ(used_, 0) << text;
    EXPECT_EQ(buffer_, bytes({})) << text;
  }

  EXPECT_EQ(parse(std::string(4095, '0') + "1\n", 4096), kLengthError);
  EXPECT_EQ(parse(std::string(4094, '0') + "1\n", 4096), kSuccess);
  EXPECT_EQ(used_, 2048);
  EXPECT_EQ(buffer_[2047], 0x01);
  EXPECT_EQ(parse("@" + std::string(4096, '0') + "\n"), kLengthError);
}

TEST_F(MemoryImageFileTest, TokensAndCommentsCrossReadBlocks) {
  // 4096-byte reads: a word and a block comment's "*/" straddle the boundary.
  std::string text(4094, ' ');
  text += "ABCD /*";
  text += std::string(4096 - 6, ' ');
  text += "*/ 12\n";
  ASSERT_EQ(parse(text), kSuccess);
  EXPECT_EQ(buffer_, bytes({0xAB, 0xCD, 0x12}));
}

TEST_F(MemoryImageFileTest, MissingFileClearsBuffer) {
  buffer_.assign(8, 0xEE);
  used_ = -1;
  EXPECT_EQ(parseMemFile((dir_ / "absent.mem").c_str(), buffer_.data(), 8, &used_), kFileError);
  EXPECT_EQ(buffer_, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(used_, 0);
  EXPECT_EQ(parseMemFile(nullptr, buffer_.data(), 8, nullptr), kFileError);
}

TEST_F(MemoryImageFileTest, ReadErrorIsNotSuccess) {
  // Reading a directory fails after a successful open.
  buffer_.assign(8, 0);
  EXPECT_EQ(parseMemFile(dir_.c_str(), buffer_.data(), 8, nullptr), kFileError);
}

TEST_F(MemoryImageFileTest, BytesUsedIsOptional) {
  const auto path = dir_ / "image.mem";
  std::ofstream(path) << "0102\n";
  std::vector<std::uint8_t> out(4, 0xEE);
  EXPECT_EQ(parseMemFile(path.c_str(), out.data(), 4, nullptr), kSuccess);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 0, 0}));
}

}  // namespace
}  // namespace vexal
