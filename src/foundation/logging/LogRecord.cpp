#include "foundation/logging/LogRecord.h"

#include "foundation/logging/LogLimits.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include <algorithm>
#include <cwchar>
#include <iostream>
#include <locale>
#include <streambuf>
#include <string>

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

// Where the record's buffer cuts a message at its size limit: the buffer asks the length facet of its
// locale how many bytes of whole characters fit. The facet of the classic locale knows only ASCII and
// would cut at the first other character, often to nothing; this one lets every byte up to the limit
// in, and the record then drops a character the limit cut in two (`dropCutCharacter`).
class BytesFacet final : public std::codecvt<wchar_t, char, std::mbstate_t> {
 public:
  BytesFacet() : std::codecvt<wchar_t, char, std::mbstate_t>(1) {}

 protected:
  int do_length(std::mbstate_t&, const char* from, const char* end, std::size_t max) const override {
    return static_cast<int>(std::min(static_cast<std::size_t>(end - from), max));
  }
};

const std::locale& cuttingLocale() {
  // The facet lives as long as the locale that holds it: made with a reference count of 1, the locale
  // does not delete it, so a facet on the heap would outlive every pointer to it.
  static BytesFacet facet;
  static const std::locale locale(std::locale::classic(), &facet);
  return locale;
}

// Drops the start of a UTF-8 sequence that the end of the text cuts off: a lead byte followed by fewer
// continuation bytes than it announces. Bytes that are no part of UTF-8 stay as they are.
void dropCutCharacter(std::string& text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 1;
    if (byte <= 0xF4 && length > back) text.resize(text.size() - back);
    return;
  }
}

}  // namespace

struct LogRecord::Impl {
  explicit Impl(boost::log::record&& opened) : record(std::move(opened)), stream(record) {
    stream.setf(std::ios_base::boolalpha);
    // Only the buffer's locale: it decides where the message is cut, the stream's formats the values.
    stream.rdbuf()->pubimbue(cuttingLocale());
    stream.rdbuf()->max_size(maxLogMessageBytes);
  }

  // Ends a message that reached the size limit with the mark that says so.
  void markCut() {
    stream.flush();
    const auto buffer = stream.rdbuf();
    if (!buffer->storage_overflow()) {
      return;
    }
    if (std::string* text = buffer->storage()) dropCutCharacter(*text);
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
