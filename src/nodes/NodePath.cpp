#include "nodes/NodePath.h"

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '*' || c == '_';
}

// The leftmost match of "[^a-zA-Z0-9/.*_]|//", tried as the alternatives in that order at each position.
std::string::size_type firstFault(const std::string& text, std::string::size_type& length) {
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    if (!allowed(text[i])) {
      length = 1;
      return i;
    }
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      length = 2;
      return i;
    }
  }
  return std::string::npos;
}

// The offending text as the message shows it: a character that would not show (a space, a control
// character, a byte of a multi-byte character) in quotes, written as a hexadecimal escape unless it is
// a space.
std::string shown(const std::string& fault) {
  if (fault.size() != 1) return fault;
  const auto byte = static_cast<unsigned char>(fault[0]);
  if (byte == ' ') return "\" \"";
  if (byte > ' ' && byte < 0x7f) return fault;
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("\"\\x") + kDigits[byte >> 4] + kDigits[byte & 0xf] + '"';
}

}  // namespace

NodePath::NodePath(std::string path) : path_(std::move(path)) {
  if (path_.empty() || (path_[0] != '/' && path_ != "*")) {
    VEXAL_LOG(debug) << "Paths should start with leading '/': " << path_;
    path_.insert(path_.begin(), '/');
  }
  if (path_.size() > 1 && path_.back() == '/') {
    VEXAL_LOG(debug) << "Paths should not end with a trailing '/': " << path_;
    path_.pop_back();
  }
  std::string::size_type length = 0;
  const auto fault = firstFault(path_, length);
  if (fault != std::string::npos)
    VEXAL_THROW(QVIllegalPathException("Path format invalid: " + shown(path_.substr(fault, length))));
  const auto dot = path_.find('.');
  if (dot != std::string::npos && path_.find('/', dot) != std::string::npos)
    VEXAL_THROW(QVIllegalPathException("Dots are only allowed in leaf nodes: " + path_));
}

NodePath::NodePath(const char* path) : NodePath(std::string(path ? path : "")) {}

}  // namespace vexal
