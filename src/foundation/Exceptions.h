// The library's exception family rooted at QVException, each with a message and a result code.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>

// Throws an exception of the family with the throw site attached, in a form that
// boost::current_exception can clone with its full dynamic type.
#define VEXAL_THROW(x) BOOST_THROW_EXCEPTION(x)

namespace vexal {

/// Tag of the stack-trace text that may be attached to an exception of the family.
struct StackTraceInfoTag;
using StackTraceInfo = boost::error_info<StackTraceInfoTag, std::string>;

/// Root of every exception the library throws: a message and a QVResult_enum code.
class QVException : public std::exception, public boost::exception {
 public:
  QVException();
  explicit QVException(std::string message);
  QVException(std::string message, int32_t code);
  ~QVException() noexcept override;

  const char* what() const noexcept override;
  virtual void appendToMessage(const std::string& text);

  int32_t errorCode() const noexcept { return code_; }

  /// The text under which the exception is logged: the message and throw site of the
  /// innermost exception of its chain of nested exceptions.
  std::string describe() const;

 private:
  std::string message_;
  int32_t code_;
};

/// An exception raised by the interface between callers and the data server.
class QVAPIException : public QVException {
 public:
  explicit QVAPIException(std::string message);
  QVAPIException(std::string message, int32_t code);
};

/// An API failure whose message is built from a class name and the text of its code.
class ClientException : public QVAPIException {
 public:
  ClientException(const std::string& name, int32_t code);
  ClientException(const std::string& name, int32_t code, const std::string& extended);
};

/// A command failed in the library.
class ApiCommandException : public ClientException {
 public:
  ApiCommandException();
  /// With what the reply was, as the message's extended information.
  explicit ApiCommandException(const std::string& extended);
};

/// The connection to the data server is missing or unusable.
class ApiConnectionException : public ClientException {
 public:
  ApiConnectionException();
};

/// A command failed on the server.
class ApiInternalException : public ClientException {
 public:
  ApiInternalException();
};

/// A keyword could not be resolved.
class ApiInvalidKeywordException : public ClientException {
 public:
  explicit ApiInvalidKeywordException(const std::string& keyword);
};

/// A buffer given by the caller is too small.
class ApiLengthException : public ClientException {
 public:
  ApiLengthException();
  /// With what was too long, as the message's extended information.
  explicit ApiLengthException(const std::string& extended);
};

/// The data server does not support the requested API level.
class ApiLevelException : public ClientException {
 public:
  ApiLevelException();
};

/// A value or node does not exist.
class ApiNotFoundException : public ClientException {
 public:
  explicit ApiNotFoundException(const std::string& path);
};

/// The data server reported a failure with a code of its own.
class ApiServerException : public ClientException {
 public:
  explicit ApiServerException(int32_t code);
  ApiServerException(int32_t code, const std::string& extended);
};

/// Command statuses with which the data server refused requests: the message is that of the first, and
/// every refusal is listed with the reference of the request it answers, so that a caller who sent
/// several requests without waiting can tell which of them were refused.
class ApiRefusedRequestsException : public ApiServerException {
 public:
  struct Refusal {
    uint16_t reference = 0;
    int32_t code = 0;
    /// The server's text; empty when it sent none.
    std::string text;
  };

  /// What the message says of the first refusal: its status and the server's text, or its status only
  /// (a refused write, whose message is fixed whatever the server words; the text stays in `refusals`).
  enum class Message { withServerText, statusOnly };

  /// `refusals` holds at least one.
  explicit ApiRefusedRequestsException(std::vector<Refusal> refusals, Message message = Message::withServerText);
  const std::vector<Refusal>& refusals() const { return refusals_; }

 private:
  std::vector<Refusal> refusals_;
};

/// A command was not answered in time.
class ApiTimeoutException : public ClientException {
 public:
  ApiTimeoutException();
  /// With what was waited for, as the message's extended information.
  explicit ApiTimeoutException(const std::string& extended);
};

/// Samples of a streamed node were lost and the caller asked to be told.
class QVAPISampleLoss : public QVAPIException {
 public:
  explicit QVAPISampleLoss(const std::string& path);
};

/// The sequencer compiler driver failed.
class QVAWGCompilerException : public QVException {
 public:
  explicit QVAWGCompilerException(std::string message);
};

/// A device or a module thread failed.
class QVDeviceException : public QVException {
 public:
  explicit QVDeviceException(std::string message);
};

/// Input or output with the data server failed.
class QVIOException : public QVException {
 public:
  explicit QVIOException(std::string message);
};

/// The data server closed or reset the connection.
class QVIOConnectionResetException : public QVIOException {
 public:
  explicit QVIOConnectionResetException(std::string message);
};

/// The transport failed internally.
class QVIOInternalException : public QVIOException {
 public:
  explicit QVIOInternalException(std::string message);
};

/// A node path is not valid.
class QVIllegalPathException : public QVException {
 public:
  explicit QVIllegalPathException(std::string message);
};

/// A failure inside the library that no caller input explains.
class QVInternalException : public QVException {
 public:
  explicit QVInternalException(std::string message);
};

/// A long operation was interrupted on request.
class QVInterruptException : public QVException {
 public:
  QVInterruptException();
  explicit QVInterruptException(std::string message);
};

/// A value lies outside its permitted range.
class QVOutOfRangeException : public QVException {
 public:
  explicit QVOutOfRangeException(std::string message);
};

/// A socket operation failed.
class QVSocketException : public QVException {
 public:
  QVSocketException();
  explicit QVSocketException(std::string message);
};

/// A value has another type than the one expected.
class QVTypeMismatchException : public QVException {
 public:
  explicit QVTypeMismatchException(std::string message);
};

/// A format or protocol version is not supported.
class QVVersionException : public QVException {
 public:
  explicit QVVersionException(std::string message);
};

namespace threading {

/// A runner thread did not end within its join limit.
class JoinTimeoutException : public QVException {
 public:
  explicit JoinTimeoutException(std::string message);
};

}  // namespace threading
}  // namespace vexal
