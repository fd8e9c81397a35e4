// The exception of ELF reading.
#pragma once

#include <exception>
#include <string>

namespace vexal::awg {

/// A file that is no usable 32-bit little-endian ELF image, or lacks a section;
/// the text is "ELF Exception" followed by ": " and the message.
class ElfException : public std::exception {
 public:
  explicit ElfException(const std::string& message)
      : text_(message.empty() ? "ELF Exception" : "ELF Exception: " + message) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace vexal::awg
