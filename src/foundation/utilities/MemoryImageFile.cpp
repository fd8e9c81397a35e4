#include "foundation/utilities/MemoryImageFile.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "qvAPIResult.h"

namespace vexal {
namespace {

constexpr std::int32_t kSuccess = QV_SUCCESS;
constexpr std::int32_t kSyntaxError = QV_ERROR_COMMAND;
constexpr std::int32_t kLengthError = QV_ERROR_LENGTH;
constexpr std::int32_t kFileError = QV_ERROR_FILE;

constexpr std::size_t kMaxTokenDigits = 4095;
constexpr std::size_t kBlockSize = 4096;

bool isWhiteSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

/// Byte-wise state machine over the text of one memory image file.
class MemoryImageParser {
 public:
  MemoryImageParser(std::uint8_t* buffer, std::int32_t bufferSize, std::int32_t* bytesUsed)
      : buffer_(buffer),
        size_(bufferSize < 0 ? 0 : bufferSize),
        bytesUsed_(bytesUsed) {}

  std::int32_t consume(std::uint8_t c) {
    switch (state_) {
    case State::betweenTokens: return betweenTokens(c);
    case State::afterSlash:
      if (c == '/') {
        state_ = State::lineComment;
      } else if (c == '*') {
        state_ = State::blockComment;
      } else {
        return kSyntaxError;
      }
      break;
    case State::lineComment:
      if (c == '\n') {
        state_ = State::betweenTokens;
      }
      break;
    case State::blockComment:
      // The "*" of the opening "/*" counts, so "/*/" is a whole comment.
      if (c == '/' && previous_ == '*') {
        state_ = State::betweenTokens;
      }
      break;
    case State::address:
    case State::dataWord:
      if (const int digit = hexValue(c); digit >= 0) {
        if (digitCount_ > kMaxTokenDigits) {
          return kLengthError;
        }
        digits_[digitCount_++] = static_cast<std::uint8_t>(digit);
      } else if (isWhiteSpace(c)) {
        if (const std::int32_t result = finishToken(); result != kSuccess) {
          return result;
        }
      } else if (c == '/') {
        if (const std::int32_t result = finishToken(); result != kSuccess) {
          return result;
        }
        return consume(c);
      } else {
        return kSyntaxError;
      }
      break;
    }
    previous_ = c;
    return kSuccess;
  }

  // A word or address still open at the end of the file is stored like any
  // other: dropping it would lose data while reporting success.
  std::int32_t finish() {
    if (state_ == State::address || state_ == State::dataWord) {
      return finishToken();
    }
    return kSuccess;
  }

 private:
  enum class State { betweenTokens, afterSlash, lineComment, blockComment, address, dataWord };

  std::int32_t betweenTokens(std::uint8_t c) {
    if (c == '/') {
      state_ = State::afterSlash;
    } else if (c == '@') {
      state_ = State::address;
      digitCount_ = 0;
    } else if (const int digit = hexValue(c); digit >= 0) {
      state_ = State::dataWord;
      digits_[0] = static_cast<std::uint8_t>(digit);
      digitCount_ = 1;
    } else if (!isWhiteSpace(c)) {
      return kSyntaxError;
    }
    previous_ = c;
    return kSuccess;
  }

  std::int32_t finishToken() {
    const State token = state_;
    state_ = State::betweenTokens;
    if (digitCount_ > kMaxTokenDigits) {
      return kLengthError;
    }
    if (token == State::address) {
      // Accumulated in 64 bits and clamped after every digit: a held value is at most 0x7FFFFFFF,
      // so the next step cannot wrap before the clamp sees it.
      std::uint64_t address = 0;
      for (std::size_t i = 0; i < digitCount_; ++i) {
        address = address * 16 + digits_[i];
        if (address > 0x7FFFFFFFu) {
          address = 0x7FFFFFFFu;
          break;
        }
      }
      position_ = static_cast<std::uint32_t>(address);
      return kSuccess;
    }
    // An odd digit count gives a first byte of one digit, then pairs follow.
    std::size_t i = 0;
    if (digitCount_ % 2 != 0) {
      if (const std::int32_t result = store(digits_[0]); result != kSuccess) {
        return result;
      }
      i = 1;
    }
    for (; i < digitCount_; i += 2) {
      if (const std::int32_t result = store(static_cast<std::uint8_t>(digits_[i] << 4 | digits_[i + 1]));
          result != kSuccess) {
        return result;
      }
    }
    return kSuccess;
  }

  std::int32_t store(std::uint8_t byte) {
    if (position_ >= static_cast<std::uint32_t>(size_)) {
      return kLengthError;
    }
    buffer_[position_++] = byte;
    if (bytesUsed_ && static_cast<std::int64_t>(position_) > *bytesUsed_) {
      *bytesUsed_ = static_cast<std::int32_t>(position_);
    }
    return kSuccess;
  }

  std::uint8_t* buffer_;
  std::int32_t size_;
  std::int32_t* bytesUsed_;
  State state_ = State::betweenTokens;
  std::uint8_t previous_ = 0;
  std::uint32_t position_ = 0;
  // One more than the longest token, so that an over-long one is seen when it ends.
  std::array<std::uint8_t, kMaxTokenDigits + 1> digits_{};
  std::size_t digitCount_ = 0;
};

/// Closes the image file on every return.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::int32_t parseMemFile(const char* fileName, std::uint8_t* buffer, std::int32_t bufferSize,
                          std::int32_t* bytesUsed) {
  if (bytesUsed) {
    *bytesUsed = 0;
  }
  if (buffer && bufferSize > 0) {
    std::memset(buffer, 0, static_cast<std::size_t>(bufferSize));
  }
  std::unique_ptr<std::FILE, FileCloser> file(fileName ? std::fopen(fileName, "rb") : nullptr);
  if (!file) {
    return kFileError;
  }
  MemoryImageParser parser(buffer, buffer ? bufferSize : 0, bytesUsed);
  std::array<std::uint8_t, kBlockSize> block;
  for (;;) {
    const std::size_t count = std::fread(block.data(), 1, block.size(), file.get());
    for (std::size_t i = 0; i < count; ++i) {
      if (const std::int32_t result = parser.consume(block[i]); result != kSuccess) {
        return result;
      }
    }
    if (count < block.size()) {
      // A read that stops short of the end is a failure of the file, not its end.
      return std::ferror(file.get()) ? kFileError : parser.finish();
    }
  }
}

}  // namespace vexal
