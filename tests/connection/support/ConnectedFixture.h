// Test fixture: a BinmsgConnection connected to a freshly started simulated data server.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "connection/binmsg/BinmsgConnection.h"
#include "foundation/Exceptions.h"
#include "support/SimServerFixture.h"
#include "support/ThrownText.h"

namespace vexal::test {

/// Waits short enough that time-outs cost milliseconds.
inline BinmsgTimeouts quickTimeouts() {
  using namespace std::chrono_literals;
  BinmsgTimeouts timeouts;
  timeouts.helloMilliseconds = 2000;
  timeouts.replyMilliseconds = 3000;
  timeouts.transport.connectLimit = 2000ms;
  return timeouts;
}

/// Starts the server with its clock stopped (tests move it with `advance`) and connects at `level()`.
class ConnectedFixture : public SimServerFixture {
 protected:
  void SetUp() override {
    start({"--knob", "stream_interval_ms=0"});
    connection_.connect("127.0.0.1", port_, level());
  }
  virtual QVAPIVersion_enum level() const { return QV_API_VERSION_6; }

  /// Adds a node to the server's tree.
  void addNode(const std::string& path, const std::string& kind, const boost::json::value& value,
               boost::json::object extra = {}) {
    extra["cmd"] = "add";
    extra["path"] = path;
    extra["kind"] = kind;
    extra["value"] = value;
    control(extra);
  }
  boost::json::value serverValue(const std::string& path) { return control({{"cmd", "get"}, {"path", path}})["value"]; }
  /// Installs a request fault rule.
  void fault(boost::json::object rule) {
    rule["cmd"] = "fault";
    if (!rule.contains("on")) rule["on"] = "request";
    control(rule);
  }
  /// The logged requests of one name.
  boost::json::array requestsNamed(const std::string& name) {
    return control({{"cmd", "requests"}, {"name", name}})["requests"].as_array();
  }

  BinmsgConnection connection_{quickTimeouts()};
};

}  // namespace vexal::test
