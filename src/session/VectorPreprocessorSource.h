// Where a session learns which preprocessor converts the vector values written to a node.
#pragma once

#include <string>

namespace vexal {

class ValuePreprocessor;

/// Answers, per node path, whether vector values need preprocessing and by which preprocessor.
class VectorPreprocessorSource {
 public:
  virtual ~VectorPreprocessorSource() = default;
  /// The node's rule names a preprocessor.
  virtual bool hasPreprocessor(const std::string& path) = 0;
  /// The preprocessor the rule names for the device family; the pass-through default when the
  /// named one is not registered.
  virtual const ValuePreprocessor& preprocessorFor(const std::string& path, const std::string& family) = 0;
};

/// The process-wide source over the device node-property document (built on first use, shared by
/// every session) and the registered preprocessors.
VectorPreprocessorSource& deviceVectorPreprocessors();

/// Makes a preprocessor available under its name to `deviceVectorPreprocessors`; it must live until
/// the process ends.
void registerValuePreprocessor(const ValuePreprocessor& preprocessor);

}  // namespace vexal
