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
      : m_buffer(buffer),
        m_size(bufferSize < 0 ? 0 : bufferSize),
        m_bytesUsed(bytesUsed) {}

  std::int32_t consume(std::uint8_t c) {
    switch (m_state) {
    case State::betweenTokens: return betweenTokens(c);
    case State::afterSlash:
      if (c == '/') {
        m_state = State::lineComment;
      } else if (c == '*') {
        m_state = State::blockComment;
      } else {
        return kSyntaxError;
      }
      break;
    case State::lineComment:
      if (c == '\n') {
        m_state = State::betweenTokens;
      }
      break;
    case State::blockComment:
      // The "*" of the opening "/*" counts, so "/*/" is a whole comment.
      if (c == '/' && m_previous == '*') {
        m_state = State::betweenTokens;
      }
      break;
    case State::address:
    case State::dataWord:
      if (const int digit = hexValue(c); digit >= 0) {
        if (m_digitCount > kMaxTokenDigits) {
          return kLengthError;
        }
        m_digits[m_digitCount++] = static_cast<std::uint8_t>(digit);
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
    m_previous = c;
    return kSuccess;
  }

  // A word or address still open at the end of the file is stored like any
  // other: dropping it would lose data while reporting success.
  std::int32_t finish() {
    if (m_state == State::address || m_state == State::dataWord) {
      return finishToken();
    }
    return kSuccess;
  }

 private:
  enum class State { betweenTokens, afterSlash, lineComment, blockComment, address, dataWord };

  std::int32_t betweenTokens(std::uint8_t c) {
    if (c == '/') {
      m_state = State::afterSlash;
    } else if (c == '@') {
      m_state = State::address;
      m_digitCount = 0;
    } else if (const int digit = hexValue(c); digit >= 0) {
      m_state = State::dataWord;
      m_digits[0] = static_cast<std::uint8_t>(digit);
      m_digitCount = 1;
    } else if (!isWhiteSpace(c)) {
      return kSyntaxError;
    }
    m_previous = c;
    return kSuccess;
  }

  std::int32_t finishToken() {
    const State token = m_state;
    m_state = State::betweenTokens;
    if (m_digitCount > kMaxTokenDigits) {
      return kLengthError;
    }
    if (token == State::address) {
      // Accumulated in 64 bits and clamped after every digit: a held value is at most 0x7FFFFFFF,
      // so the next step cannot wrap before the clamp sees it.
      std::uint64_t address = 0;
      for (std::size_t i = 0; i < m_digitCount; ++i) {
        address = address * 16 + m_digits[i];
        if (address > 0x7FFFFFFFu) {
          address = 0x7FFFFFFFu;
          break;
        }
      }
      m_position = static_cast<std::uint32_t>(address);
      return kSuccess;
    }
    // An odd digit count gives a first byte of one digit, then pairs follow.
    std::size_t i = 0;
    if (m_digitCount % 2 != 0) {
      if (const std::int32_t result = store(m_digits[0]); result != kSuccess) {
        return result;
      }
      i = 1;
    }
    for (; i < m_digitCount; i += 2) {
      if (const std::int32_t result = store(static_cast<std::uint8_t>(m_digits[i] << 4 | m_digits[i + 1]));
          result != kSuccess) {
        return result;
      }
    }
    return kSuccess;
  }

  std::int32_t store(std::uint8_t byte) {
    if (m_position >= static_cast<std::uint32_t>(m_size)) {
      return kLengthError;
    }
    m_buffer[m_position++] = byte;
    if (m_bytesUsed && static_cast<std::int64_t>(m_position) > *m_bytesUsed) {
      *m_bytesUsed = static_cast<std::int32_t>(m_position);
    }
    return kSuccess;
  }

  std::uint8_t* m_buffer;
  std::int32_t m_size;
  std::int32_t* m_bytesUsed;
  State m_state = State::betweenTokens;
  std::uint8_t m_previous = 0;
  std::uint32_t m_position = 0;
  // One more than the longest token, so that an over-long one is seen when it ends.
  std::array<std::uint8_t, kMaxTokenDigits + 1> m_digits{};
  std::size_t m_digitCount = 0;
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
