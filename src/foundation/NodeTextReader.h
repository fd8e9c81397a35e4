// The one session service the device-feature readers need: reading a node's value as text.
#pragma once

#include <string>

namespace vexal {

/// Reads node values as text; the client session implements it over its connection.
class NodeTextReader {
public:
  virtual ~NodeTextReader() = default;

  /// The value of the node at path as text. The path is validated as a node path
  /// by the implementation; read errors (a missing node, a lost connection) are thrown.
  virtual std::string getString(const std::string& path) = 0;
};

}  // namespace vexal
