// Preprocessors that validate or convert a vector value before it is written to a node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvAPITypes.h"

namespace vexal {

/// A vector as it is to be sent: either the caller's data, referred to, or data a preprocessor produced.
class PreprocessedVector {
 public:
  explicit PreprocessedVector(QVVectorElementType_enum elementType) : m_elementType(elementType) {}

  /// The caller's data, not copied; it must outlive this vector.
  PreprocessedVector(const void* externalData, QVVectorElementType_enum elementType, std::uint64_t count)
      : m_external(externalData),
        m_elementType(elementType),
        m_count(count) {}

  /// Makes room in the own buffer for count elements; throws QVTypeMismatchException
  /// for an unknown element type before allocating anything.
  void reserve(std::uint64_t count);

  /// Appends one element of the vector's type, read from element, to the own buffer.
  void appendElement(const void* element);

  /// The external data when there is any, otherwise the own buffer.
  const void* data() const { return m_external ? m_external : m_buffer.data(); }
  QVVectorElementType_enum elementType() const { return m_elementType; }
  std::uint64_t count() const { return m_count; }
  /// Bytes the own buffer can hold without growing.
  std::size_t capacity() const { return m_buffer.capacity(); }

 private:
  std::vector<std::uint8_t> m_buffer;
  const void* m_external = nullptr;
  QVVectorElementType_enum m_elementType;
  std::uint64_t m_count = 0;
};

/// Turns the vector a caller gives for a node into the vector sent to it, for the nodes that name this preprocessor.
class ValuePreprocessor {
 public:
  explicit ValuePreprocessor(std::string name) : m_name(std::move(name)) {}
  virtual ~ValuePreprocessor() = default;
  ValuePreprocessor(const ValuePreprocessor&) = delete;
  ValuePreprocessor& operator=(const ValuePreprocessor&) = delete;

  const std::string& name() const { return m_name; }

  /// Invalid data is reported by throwing a library exception.
  PreprocessedVector preprocess(const void* data, QVVectorElementType_enum elementType, std::uint64_t count) const {
    return convert(data, elementType, count);
  }

 private:
  virtual PreprocessedVector convert(const void* data, QVVectorElementType_enum elementType,
                                     std::uint64_t count) const = 0;

  std::string m_name;
};

/// Passes the caller's data through without copying.
class DefaultValuePreprocessor final : public ValuePreprocessor {
 public:
  DefaultValuePreprocessor() : ValuePreprocessor("DefaultValuePreprocessor") {}

 private:
  PreprocessedVector convert(const void* data, QVVectorElementType_enum elementType,
                             std::uint64_t count) const override;
};

/// The process-wide default preprocessor, for nodes that name none.
const ValuePreprocessor& defaultValuePreprocessor();

}  // namespace vexal
