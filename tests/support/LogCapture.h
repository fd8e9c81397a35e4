// Test helper that collects the library's log records while it is alive (Boost.Log: tests only).
#pragma once

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging/Logging.h"
#include "foundation/logging/LoggingCore.h"

namespace vexal::test {

/// Collects every log record written during its lifetime, with its severity. Switches logging on
/// for that time, so that the records are formatted at all.
class LogCapture {
 public:
  using Record = std::pair<logging::Severity, std::string>;

  LogCapture() : wasEnabled_(logging::isLoggingEnabled()) {
    backend_ = boost::make_shared<Backend>();
    sink_ = boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(backend_);
    boost::log::core::get()->add_sink(sink_);
    logging::setLoggingEnabled(true);
  }
  ~LogCapture() {
    boost::log::core::get()->remove_sink(sink_);
    // A record another thread is feeding in right now still holds the sink's lock: wait for it, so
    // that the sink is not destroyed under that thread.
    sink_->locked_backend();
    logging::setLoggingEnabled(wasEnabled_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// True when a record contains `text`.
  bool contains(const std::string& text) const { return count(text) > 0; }
  /// True when a record of this severity is exactly `text`.
  bool contains(logging::Severity severity, const std::string& text) const {
    for (const auto& record : records())
      if (record.first == severity && record.second == text) return true;
    return false;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& record : records()) n += record.second.find(text) != std::string::npos;
    return n;
  }
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> lock(backend_->mutex);
    return backend_->records;
  }

 private:
  struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view& record) {
      const auto severity = boost::log::extract<logging::Severity>("Severity", record);
      const auto message = boost::log::extract<std::string>("Message", record);
      std::lock_guard<std::mutex> lock(mutex);
      records.emplace_back(severity ? *severity : logging::Severity::trace, message ? *message : std::string());
    }
    mutable std::mutex mutex;
    std::vector<Record> records;
  };

  bool wasEnabled_;
  boost::shared_ptr<Backend> backend_;
  boost::shared_ptr<boost::log::sinks::synchronous_sink<Backend>> sink_;
};

}  // namespace vexal::test
