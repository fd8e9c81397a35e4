// Test helper: switches logging on and records every message pushed while it lives.
#pragma once

#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Logging.h"

namespace vexal::testing {

/// Collects the (severity, message) pairs of the process-wide logger while in scope.
class RecordedLog {
public:
  using Entry = std::pair<logging::Severity, std::string>;

  // The former switch state is saved before it is changed, so the destructor can restore it. The
  // sink is added before logging goes on, so no record slips past it.
  RecordedLog() : m_wasEnabled(logging::detail::loggingEnabled.load()) {
    m_sink = boost::make_shared<Sink>(boost::make_shared<Backend>());
    boost::log::core::get()->add_sink(m_sink);
    logging::detail::loggingEnabled = true;
  }
  // The logging core is process-wide and shares ownership of the sink; without the removal it
  // would go on recording after this object is gone.
  ~RecordedLog() {
    logging::detail::loggingEnabled = m_wasEnabled;
    boost::log::core::get()->remove_sink(m_sink);
  }
  RecordedLog(const RecordedLog&) = delete;
  RecordedLog& operator=(const RecordedLog&) = delete;

  // Returns a copy made while the backend is locked, so it stays valid while further records
  // arrive.
  std::vector<Entry> entries() const { return m_sink->locked_backend()->entries; }

private:
  // Synchronized feeding makes the frontend serialize calls to consume, so the vector needs no
  // mutex of its own.
  struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    void consume(const boost::log::record_view& record) {
      const auto severity = boost::log::extract<logging::Severity>("Severity", record);
      const auto message = boost::log::extract<std::string>("Message", record);
      // A record lacking an attribute is still stored, as trace or with an empty text.
      entries.emplace_back(severity ? *severity : logging::Severity::trace, message ? *message : std::string());
    }
    std::vector<Entry> entries;
  };
  using Sink = boost::log::sinks::synchronous_sink<Backend>;

  bool m_wasEnabled;
  boost::shared_ptr<Sink> m_sink;
};

}  // namespace vexal::testing
