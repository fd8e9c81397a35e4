/*
 * Builds the messages and codes of the exception family and turns a caught exception into log
 * text. Constructors delegate upwards until QVException stores message and code; the client
 * classes first compose their message from a name and the text of the code. For logging, describe
 * follows the nested exceptions to the innermost one and adds the throw site and stack trace if
 * they are attached.
 */
#include "foundation/Exceptions.h"

#include <utility>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/regex.hpp>

#include "foundation/ResultCodes.h"
#include "qvAPIResult.h"

namespace vexal {
namespace {

// Chains of nested exceptions are followed only this deep, so a cycle cannot hang describe.
constexpr int maxNestingDepth = 512;

// The code appears as number and as text, in the form "<name> with status code: <code>. <text>.";
// the overload with extended information puts " - " before the text instead.
std::string clientMessage(const std::string& name, int32_t code) {
  return name + " with status code: " + std::to_string(code) + ". " + resultCodeMessage(code) + ".";
}

std::string clientMessage(const std::string& name, int32_t code, const std::string& extended) {
  return name + " with status code: " + std::to_string(code) + " - " + resultCodeMessage(code) + "." +
         " Extended information: " + extended;
}

// Source paths are shown relative to the source tree: everything up to and including the
// last "main" folder of the compiled file name goes.
std::string shortSourcePath(const char* file) {
  // Both kinds of slash are accepted. The greedy match runs to the last such folder, so
  // "/a/main/b/main/c/x.cpp" becomes "c/x.cpp"; a path without a match stays whole.
  static const boost::regex sourceRoot(R"(^.*[\\/]main[\\/])");
  return boost::regex_replace(std::string(file), sourceRoot, "", boost::format_first_only);
}

// An exception_ptr can't be inspected directly, so each step rethrows it and looks at what it
// catches. If the depth limit is reached, the exception arrived at by then is returned.
boost::exception_ptr innermost(boost::exception_ptr current) {
  for (int depth = 0; depth < maxNestingDepth; ++depth) {
    try {
      boost::rethrow_exception(current);
    } catch (const boost::exception& e) {
      const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(e);
      // No nested exception, or an empty pointer, marks the end of the chain. Rethrowing an empty
      // pointer is not allowed, so this test must precede the next round.
      if (nested == nullptr || !*nested) {
        return current;
      }
      // Copied while the handler still keeps alive the exception that owns the nested pointer.
      current = *nested;
    } catch (...) {
      // A type not derived from boost::exception can't carry a nested exception, so the chain ends
      // here.
      return current;
    }
  }
  return current;
}

std::string describeFamilyMember(const QVException& e) {
  std::string text = e.what();
  const char* const* file = boost::get_error_info<boost::throw_file>(e);
  const int* line = boost::get_error_info<boost::throw_line>(e);
  // Boost uses line -1 for an exception thrown without a recorded site; the source line is then
  // left out.
  if (file != nullptr && *file != nullptr && line != nullptr && *line != -1) {
    text += "\nSource: " + shortSourcePath(*file) + "(" + std::to_string(*line) + ")";
  }
  if (const std::string* trace = boost::get_error_info<StackTraceInfo>(e)) {
    text += "\n" + *trace;
  }
  return text;
}

}  // namespace

// Each shorter constructor delegates to the next fuller one, so an exception made without a code
// ends up with QV_ERROR_GENERAL.
QVException::QVException() : QVException("QVException") {}

QVException::QVException(std::string message) : QVException(std::move(message), QV_ERROR_GENERAL) {}

QVException::QVException(std::string message, int32_t code) : message_(std::move(message)), code_(code) {}

QVException::~QVException() noexcept = default;

const char* QVException::what() const noexcept { return message_.c_str(); }

// Changing the string can invalidate a pointer obtained earlier from what(). The code stays as it
// was.
void QVException::appendToMessage(const std::string& text) { message_ += text; }

std::string QVException::describe() const {
  std::string result = "Exception: ";
  try {
    // The copy is made as a plain QVException, whatever the derived type, but message, code and
    // attached data go with it. Without nested exceptions, the text therefore describes this
    // object itself.
    boost::rethrow_exception(innermost(boost::copy_exception(*this)));
  } catch (const QVException& e) {
    result += describeFamilyMember(e);
  } catch (const std::exception& e) {
    result += e.what();
  } catch (...) {
    result += "<unknown exception type>";
  }
  return result;
}

QVAPIException::QVAPIException(std::string message) : QVException(std::move(message)) {}

QVAPIException::QVAPIException(std::string message, int32_t code) : QVException(std::move(message), code) {}

ClientException::ClientException(const std::string& name, int32_t code)
    : QVAPIException(clientMessage(name, code), code) {}

ClientException::ClientException(const std::string& name, int32_t code, const std::string& extended)
    : QVAPIException(clientMessage(name, code, extended), code) {}

ApiCommandException::ApiCommandException() : ClientException("QVAPICommandException", QV_ERROR_COMMAND) {}

ApiCommandException::ApiCommandException(const std::string& extended)
    : ClientException("QVAPICommandException", QV_ERROR_COMMAND, extended) {}

ApiConnectionException::ApiConnectionException() : ClientException("QVAPIConnectionException", QV_ERROR_CONNECTION) {}

ApiInternalException::ApiInternalException() : ClientException("QVAPIInternalException", QV_ERROR_SERVER_INTERNAL) {}

// The keyword ends up in the extended information, as in "Extended information: Keyword 'abc'."
ApiInvalidKeywordException::ApiInvalidKeywordException(const std::string& keyword)
    : ClientException("QVAPIInvalidKeywordException", QV_WARNING_INVALID_KEYWORD, "Keyword '" + keyword + "'.") {}

ApiLengthException::ApiLengthException() : ClientException("QVAPILengthException", QV_ERROR_LENGTH) {}

ApiLengthException::ApiLengthException(const std::string& extended)
    : ClientException("QVAPILengthException", QV_ERROR_LENGTH, extended) {}

// Shares its code with ApiConnectionException, so a handler tells the two apart by type or
// message, not by errorCode().
ApiLevelException::ApiLevelException() : ClientException("QVAPILevelException", QV_ERROR_CONNECTION) {}

ApiNotFoundException::ApiNotFoundException(const std::string& path)
    : ClientException("QVAPINotFoundException", QV_WARNING_NOTFOUND, "Path '" + path + "'.") {}

ApiServerException::ApiServerException(int32_t code) : ClientException("QVAPIServerException", code) {}

ApiServerException::ApiServerException(int32_t code, const std::string& extended)
    : ClientException("QVAPIServerException", code, extended) {}

namespace {

// Builds the base-class part of ApiRefusedRequestsException from the first refusal. An empty list
// gives QV_ERROR_GENERAL instead of reading a missing element.
ApiServerException firstRefusal(const std::vector<ApiRefusedRequestsException::Refusal>& refusals,
                                ApiRefusedRequestsException::Message message) {
  if (refusals.empty()) return ApiServerException(QV_ERROR_GENERAL);
  const auto& first = refusals.front();
  if (first.text.empty() || message == ApiRefusedRequestsException::Message::statusOnly)
    return ApiServerException(first.code);
  return ApiServerException(first.code, first.text);
}

}  // namespace

// The base is initialised before the member, so the list is read before it is moved away. Later
// refusals affect neither message nor code.
ApiRefusedRequestsException::ApiRefusedRequestsException(std::vector<Refusal> refusals, Message message)
    : ApiServerException(firstRefusal(refusals, message)),
      refusals_(std::move(refusals)) {}

ApiTimeoutException::ApiTimeoutException() : ClientException("QVAPITimeoutException", QV_ERROR_TIMEOUT) {}

ApiTimeoutException::ApiTimeoutException(const std::string& extended)
    : ClientException("QVAPITimeoutException", QV_ERROR_TIMEOUT, extended) {}

QVAPISampleLoss::QVAPISampleLoss(const std::string& path) : QVAPIException("Sample loss in '" + path + "' detected.") {}

QVAWGCompilerException::QVAWGCompilerException(std::string message) : QVException(std::move(message)) {}

QVDeviceException::QVDeviceException(std::string message) : QVException(std::move(message)) {}

QVIOException::QVIOException(std::string message) : QVException(std::move(message)) {}

QVIOConnectionResetException::QVIOConnectionResetException(std::string message) : QVIOException(std::move(message)) {}

QVIOInternalException::QVIOInternalException(std::string message) : QVIOException(std::move(message)) {}

QVIllegalPathException::QVIllegalPathException(std::string message) : QVException(std::move(message)) {}

// Sets the same code as ApiInternalException, while its neighbours here keep QV_ERROR_GENERAL.
QVInternalException::QVInternalException(std::string message)
    : QVException(std::move(message), QV_ERROR_SERVER_INTERNAL) {}

QVInterruptException::QVInterruptException() : QVException("QVInterruptException") {}

QVInterruptException::QVInterruptException(std::string message) : QVException(std::move(message)) {}

QVOutOfRangeException::QVOutOfRangeException(std::string message) : QVException(std::move(message)) {}

QVSocketException::QVSocketException() : QVException("QVSocketException") {}

QVSocketException::QVSocketException(std::string message) : QVException(std::move(message)) {}

QVTypeMismatchException::QVTypeMismatchException(std::string message) : QVException(std::move(message)) {}

QVVersionException::QVVersionException(std::string message) : QVException(std::move(message)) {}

namespace threading {

// Carries QV_ERROR_GENERAL, so a check for QV_ERROR_TIMEOUT does not catch it.
JoinTimeoutException::JoinTimeoutException(std::string message) : QVException(std::move(message)) {}

}  // namespace threading
}  // namespace vexal
