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
  explicit PreprocessedVector(QVVectorElementType_enum elementType) : elementType_(elementType) {}

  /// The caller's data, not copied; it must outlive this vector.
  PreprocessedVector(const void* externalData, QVVectorElementType_enum elementType, std::uint64_t count)
      : external_(externalData),
        elementType_(elementType),
        count_(count) {}

  /// Makes room in the own buffer for count elements; throws QVTypeMismatchException
  /// for an unknown element type before allocating anything.
  void reserve(std::uint64_t count);

  /// Appends one element of the vector's type, read from element, to the own buffer.
  void appendElement(const void* element);

  /// The external data when there is any, otherwise the own buffer.
  const void* data() const { return external_ ? external_ : buffer_.data(); }
  QVVectorElementType_enum elementType() const { return elementType_; }
  std::uint64_t count() const { return count_; }
  /// Bytes the own buffer can hold without growing.
  std::size_t capacity() const { return buffer_.capacity(); }

 private:
  std::vector<std::uint8_t> buffer_;
  const void* external_ = nullptr;
  QVVectorElementType_enum elementType_;
  std::uint64_t count_ = 0;
};

/// Turns the vector a caller gives for a node into the vector sent to it, for the nodes that name this preprocessor.
class ValuePreprocessor {
 public:
  explicit ValuePreprocessor(std::string name) : name_(std::move(name)) {}
  virtual ~ValuePreprocessor() = default;
  ValuePreprocessor(const ValuePreprocessor&) = delete;
  ValuePreprocessor& operator=(const ValuePreprocessor&) = delete;

  const std::string& name() const { return name_; }

  /// Invalid data is reported by throwing a library exception.
  PreprocessedVector preprocess(const void* data, QVVectorElementType_enum elementType, std::uint64_t count) const {
    return convert(data, elementType, count);
  }

 private:
  virtual PreprocessedVector convert(const void* data, QVVectorElementType_enum elementType,
                                     std::uint64_t count) const = 0;

  std::string name_;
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
