// Test helper: records what the library logs while it lives, with logging switched on.
#pragma once

#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <utility>
#include <vector>

#include "foundation/Logging.h"
#include "foundation/LoggingCore.h"

namespace vexal::testing {

/// Switches logging on for its lifetime and collects the messages of every record.
class LogLines {
 public:
  LogLines() : sink_(boost::make_shared<Sink>(boost::make_shared<Backend>())) {
    boost::log::core::get()->add_sink(sink_);
    logging::setLoggingEnabled(true);
  }
  ~LogLines() {
    logging::setLoggingEnabled(false);
    boost::log::core::get()->remove_sink(sink_);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  /// The messages logged at `severity`, in order.
  std::vector<std::string> at(logging::Severity severity) const {
    std::vector<std::string> result;
    for (const auto& [s, text] : sink_->locked_backend()->entries)
      if (s == severity) result.push_back(text);
    return result;
  }
  std::size_t count() const { return sink_->locked_backend()->entries.size(); }

 private:
  struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view& record) {
      const auto severity = boost::log::extract<logging::Severity>("Severity", record);
      const auto message = boost::log::extract<std::string>("Message", record);
      entries.emplace_back(severity ? *severity : logging::Severity::trace, message ? *message : std::string());
    }
    std::vector<std::pair<logging::Severity, std::string>> entries;
  };
  using Sink = boost::log::sinks::synchronous_sink<Backend>;

  boost::shared_ptr<Sink> sink_;
};

}  // namespace vexal::testing
