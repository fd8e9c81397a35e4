// The exception classes that carry one compiler message out of a failing operation.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vexal::awg {

/// A compiler exception holding one message text; `what()` gives the text, or
/// the class's fixed title when the text is empty. `Title` names the class.
template <typename Title>
class TitledCompilerException : public std::exception {
 public:
  explicit TitledCompilerException(std::string message = {}) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.empty() ? Title::text : message_.c_str(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

namespace detail {
struct CompilerExceptionTitle {
  static constexpr const char* text = "Compiler Exception";
};
struct ValueExceptionTitle {
  static constexpr const char* text = "Value Exception";
};
struct VarTypeExceptionTitle {
  static constexpr const char* text = "VarType Exception";
};
struct ResourcesExceptionTitle {
  static constexpr const char* text = "Resource Exception";
};
struct MathCompilerExceptionTitle {
  static constexpr const char* text = "MathCompiler Exception";
};
struct CustomFunctionsExceptionTitle {
  static constexpr const char* text = "CustomFunctions Exception";
};
}  // namespace detail

/// Fatal failure of parsing or evaluation; ends the compilation.
using CompilerException = TitledCompilerException<detail::CompilerExceptionTitle>;
/// Failed conversion or comparison of a sequencer value.
using ValueException = TitledCompilerException<detail::ValueExceptionTitle>;
/// Two variable types that cannot be combined.
using VarTypeException = TitledCompilerException<detail::VarTypeExceptionTitle>;
/// Failure of a scope operation or of an emitter's register check.
using ResourcesException = TitledCompilerException<detail::ResourcesExceptionTitle>;
/// Rejected argument of a compile-time mathematical function.
using MathCompilerException = TitledCompilerException<detail::MathCompilerExceptionTitle>;
/// Failure of a built-in function.
using CustomFunctionsException = TitledCompilerException<detail::CustomFunctionsExceptionTitle>;

/// Rejected argument of a built-in function: also names the argument position
/// and, once the call's evaluation knows it, the argument's source text. It is
/// deliberately unrelated to CustomFunctionsException.
class CustomFunctionsValueException : public std::exception {
 public:
  CustomFunctionsValueException(std::string message, uint64_t argumentIndex)
      : message_(std::move(message)),
        argumentIndex_(argumentIndex) {}
  const char* what() const noexcept override {
    return message_.empty() ? "CustomFunctions Exception" : message_.c_str();
  }
  uint64_t argumentIndex() const { return argumentIndex_; }
  const std::string& argumentText() const { return argumentText_; }
  void setArgumentText(std::string text) { argumentText_ = std::move(text); }

 private:
  std::string message_;
  uint64_t argumentIndex_;
  std::string argumentText_;
};

}  // namespace vexal::awg
