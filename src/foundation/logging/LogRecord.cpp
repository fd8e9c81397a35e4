#include "foundation/logging/LogRecord.h"

#include "foundation/logging/LogLimits.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include <iostream>
#include <streambuf>

namespace vexal::logging {
namespace {

using Logger = boost::log::sources::severity_logger_mt<Severity>;

// The process-wide logger, made by the first record under the language's thread-safe initialisation
// of function-local statics (Boost.Log's own lazy singleton publishes it without a barrier that
// every thread sees).
Logger& processLogger() {
  static Logger logger;
  return logger;
}

// Where writes into a closed record go: a stream without a buffer fails every write at once.
std::ostream& discardingStream() {
  thread_local std::ostream stream(nullptr);
  return stream;
}

}  // namespace

struct LogRecord::Impl {
  explicit Impl(boost::log::record&& opened) : record(std::move(opened)), stream(record) {
    stream.setf(std::ios_base::boolalpha);
    stream.rdbuf()->max_size(maxLogMessageBytes);
  }

  // Ends a message that reached the size limit with the mark that says so.
  void markCut() {
    stream.flush();
    const auto buffer = stream.rdbuf();
    if (!buffer->storage_overflow()) {
      return;
    }
    buffer->max_size(maxLogMessageBytes + logMessageCutMark.size());
    buffer->storage_overflow(false);
    // The write that reached the limit failed the stream: the mark needs it good again.
    stream.clear();
    stream << logMessageCutMark;
    stream.flush();
  }

  boost::log::record record;
  boost::log::record_ostream stream;
};

LogRecord::LogRecord(Severity severity) {
  if (!isLoggingEnabled()) {
    return;
  }
  try {
    boost::log::record opened = processLogger().open_record(boost::log::keywords::severity = severity);
    if (opened) {
      impl_ = std::make_unique<Impl>(std::move(opened));
    }
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' while opening a log record." << std::endl;
  }
}

LogRecord::~LogRecord() { push(); }

std::ostream& LogRecord::stream() {
  if (impl_) {
    return impl_->stream.stream();
  }
  return discardingStream();
}

void LogRecord::push() noexcept {
  if (!impl_) {
    return;
  }
  try {
    impl_->markCut();
    processLogger().push_record(std::move(impl_->record));
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' while writing a log record." << std::endl;
  }
  impl_->stream.detach_from_record();
  impl_.reset();
}

}  // namespace vexal::logging
