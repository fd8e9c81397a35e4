/*
 * Connects this library's records to the Boost.Log core: what each record carries, how a text sink
 * prints and filters it, and whether the core accepts records. Loading switches an unconfigured
 * core off, and a later start adds the attributes, formats its sinks and switches it on. The
 * formatter finds attributes by name and type, so both must match what is registered here.
 */
#include "foundation/logging/LoggingCore.h"

#include "foundation/logging/LogRecord.h"
#include "foundation/platform/Platform.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/function.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/support/date_time.hpp>

#include <iomanip>
#include <iostream>

namespace vexal::logging {
namespace {

SystemThreadId currentSystemThreadId() {
  // The kernel id never changes for a thread; asking once spares a system call per record.
  thread_local const SystemThreadId id{::vexal::platform::currentThreadId()};
  return id;
}

// The library loads with logging off: until a caller starts it, records stay closed.
[[maybe_unused]] const bool switchedOffAtLoad = [] {
  // An exception leaving a static initialiser would end the process, so it is only reported.
  try {
    const auto core = boost::log::core::get();
    // Existing global attributes mean that someone has already set the core up, and its switch is
    // then left alone.
    if (core->get_global_attributes().empty()) {
      core->set_logging_enabled(false);
    }
  } catch (...) {
    std::cerr << "Error: Caught exception during logging initialization." << std::endl;
  }
  return true;
}();

}  // namespace

std::ostream& operator<<(std::ostream& out, SystemThreadId id) {
  // Flags and fill persist on a stream, so they are restored for whatever is written next; the
  // width resets by itself. The value 0x1a2b comes out as "0x00001a2b".
  const auto flags = out.flags();
  const auto fill = out.fill('0');
  out << "0x" << std::hex << std::nouppercase << std::setw(8) << id.value;
  out.flags(flags);
  out.fill(fill);
  return out;
}

void addCommonAttributes() {
  const auto core = boost::log::core::get();
  core->add_global_attribute("TimeStamp", boost::log::attributes::local_clock());
  core->add_global_attribute("LineID", boost::log::attributes::counter<uint32_t>(0, 1));
  core->add_global_attribute("ThreadID", boost::log::attributes::make_function(&currentSystemThreadId));
}

void configureSinkFormat(boost::log::sinks::basic_formatting_sink_frontend<char>& sink, ThresholdReader threshold,
                         const std::string& timeFormat) {
  namespace expr = boost::log::expressions;
  // The fields are time, thread, line number, severity and message, so a line starts like
  // "14:05.09.123456 [0x00001a2b] [17]" with the console's time format.
  sink.set_formatter(expr::format("%1% [%2%] [%3%] [%4%] %5%") %
                     expr::format_date_time<boost::posix_time::ptime>("TimeStamp", timeFormat) %
                     expr::attr<SystemThreadId>("ThreadID") % expr::attr<uint32_t>("LineID") %
                     expr::attr<Severity>("Severity") % expr::smessage);
  // The threshold is read anew for each record, so a changed level takes effect without rebuilding
  // the sink. A record without a severity is dropped.
  sink.set_filter([threshold = std::move(threshold)](const boost::log::attribute_value_set& values) {
    const auto severity = values["Severity"].extract<Severity>();
    return severity && *severity >= threshold();
  });
}

void setLoggingEnabled(bool enabled) {
  boost::log::core::get()->set_logging_enabled(enabled);
  // Relaxed order is enough because the core checks its own switch as well: a thread that still
  // sees the old value true gets no open record from a disabled core.
  detail::loggingEnabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace vexal::logging
