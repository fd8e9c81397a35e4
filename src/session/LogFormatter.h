// The interface through which the command log asks one script style for its texts.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <string>

#include "session/VectorLogName.h"

namespace boost::posix_time {
class ptime;
}

namespace vexal {

/// Source of the local wall-clock time written into log headers; tests inject a fixed time.
using LocalTimeSource = std::function<boost::posix_time::ptime()>;

/// The clock of real sessions: the local time at second resolution.
LocalTimeSource systemLocalTime();

/// A double as the log writes numbers: "%.9g".
std::string logNumberText(double value);

/// Supplies every text of one command-log style; `CommandLog` joins them with the values.
class LogFormatter {
 public:
  explicit LogFormatter(LocalTimeSource clock) : clock_(std::move(clock)) {}
  virtual ~LogFormatter() = default;
  LogFormatter(const LogFormatter&) = delete;
  LogFormatter& operator=(const LogFormatter&) = delete;

  /// Opening text of a log (one or more lines) with the current local time.
  virtual std::string header() const = 0;
  /// Statement that opens the session.
  virtual std::string connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) const = 0;
  virtual std::string separator() const = 0;
  /// A path or text value as a literal of the style. Every style escapes what would otherwise end
  /// the literal or the line, so that no value can become a command of its own.
  virtual std::string quote(const std::string& text) const = 0;
  virtual std::string commandText(uint32_t code) const = 0;
  virtual std::string afterCommand() const = 0;
  virtual std::string listOpen() const { return "["; }
  virtual std::string listClose() const { return "]"; }
  virtual std::string continuationIndent() const { return "         "; }
  virtual std::string statementEnd() const = 0;
  virtual std::string complexValue(std::complex<double> value) const = 0;
  /// The flags argument of a node-tree get or a listing: the number as a double ("%.9g").
  virtual std::string flagsArgument(uint32_t code, uint32_t flags) const;
  /// What stands for the value of a vector set, whose elements the log never holds: a placeholder
  /// name (`makeVectorDummyVar`).
  virtual std::string vectorValue(const VectorParams& vector) const;

 protected:
  /// The header's time text, "%Y/%m/%d %H:%M:%S".
  std::string timeText() const;

 private:
  LocalTimeSource clock_;
};

/// The real and imaginary part in the default notation of a text stream, joined by `between` and
/// followed by `after`.
std::string streamComplex(std::complex<double> value, const std::string& between, const std::string& after);

}  // namespace vexal
