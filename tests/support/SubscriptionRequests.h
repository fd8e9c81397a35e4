// Test helper: the subscriptions among the requests the simulated data server logged.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace vexal::test {

/// The subscribe and unsubscribe requests among the logged requests (`SimServerFixture::events`
/// "request") for paths that contain `part`, in their order, as "subscribe <path>" and
/// "unsubscribe <path>". A test that makes the server stream right after a client subscribed waits
/// until the subscription is here: data streamed before would not reach the client.
inline std::vector<std::string> subscriptionRequests(const boost::json::array& requests, const std::string& part) {
  std::vector<std::string> seen;
  for (const auto& entry : requests) {
    const auto& request = entry.as_object();
    const std::string name(request.at("name").as_string());
    if (name.find("ubscribe") == std::string::npos || !request.contains("path")) continue;
    const std::string path(request.at("path").as_string());
    const bool un = name.find("nsubscribe") != std::string::npos;
    if (path.find(part) != std::string::npos) seen.push_back((un ? "unsubscribe " : "subscribe ") + path);
  }
  return seen;
}

}  // namespace vexal::test
