// A node path repaired and checked once, so that code receiving it need not check it again.
#pragma once

#include <string>

namespace vexal {

/// A validated node path: "*" or a text of "/"-separated levels of letters, digits, "*", "_" and, in the
/// last level only, ".". A missing leading "/" is added and one trailing "/" removed; anything else
/// malformed raises QVIllegalPathException.
class NodePath {
 public:
  NodePath(std::string path);  // NOLINT(google-explicit-constructor): paths are passed as texts
  NodePath(const char* path);  // NOLINT(google-explicit-constructor)

  const std::string& str() const { return path_; }
  operator const std::string&() const { return path_; }  // NOLINT(google-explicit-constructor)

 private:
  std::string path_;
};

}  // namespace vexal
