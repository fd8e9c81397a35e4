// Client session: the time bases of device and server paths, and the polled event that waits for one.
#include <algorithm>
#include <boost/regex.hpp>
#include <cstring>
#include <functional>

#include "foundation/Exceptions.h"
#include "nodes/records/EventPayload.h"
#include "session/ClientSession.h"

namespace vexal {

namespace {

/// The base of a path whose nodes share a clock: "/devN/", "/qv/" or "/session/"; empty for any other.
std::string timeBaseOf(const std::string& path) {
  static const boost::regex basePath(R"(^(\/(qv|dev[0-9]+|session)\/).*)", boost::regex::perl | boost::regex::icase);
  boost::smatch match;
  if (!boost::regex_match(path, match, basePath)) return {};
  return match[1].str();
}

bool isServerBase(const std::string& base) { return base == "/session/" || base == "/qv/"; }

/// The node whose value gives the time base of `base`.
std::string timeBaseNode(const std::string& base) {
  return isServerBase(base) ? "/qv/clockbase" : base + "system/properties/timebase";
}

/// Seconds per tick of `base` from the value of its node: the server's node holds the ticks a second.
double timeBaseFrom(const std::string& base, double value) { return isServerBase(base) ? 1.0 / value : value; }

}  // namespace

double ClientSession::getTimeBase(const std::string& path) {
  const std::string base = timeBaseOf(path);
  if (base.empty()) VEXAL_THROW(QVAPIException("Could not extract base path from '" + path + "'."));
  if (const auto cached = timeBases_.find(base); cached != timeBases_.end()) return cached->second;
  const double timeBase = timeBaseFrom(base, getDouble(NodePath(timeBaseNode(base))));
  timeBases_.emplace(base, timeBase);
  return timeBase;
}

std::string ClientSession::timeBaseLookUp(const std::string& key) const {
  if (pathSetups_.find(key) != pathSetups_.end()) return {};
  const std::string base = timeBaseOf(key);
  if (base.empty() || timeBases_.find(base) != timeBases_.end()) return {};
  return base;
}

void ClientSession::parkEvent(const std::string& base) {
  // The command log shows the read as the get it replaces.
  log_.logPath(LOG_GET_DOUBLE, NodePath(timeBaseNode(base)));
  ParkedEvent parked;
  parked.valueType = event_->valueType;
  parked.count = event_->count;
  parked.path.assign(event_->path, strnlen(event_->path, sizeof event_->path - 1));
  parked.base = base;
  const EventPayload payload = eventPayload();
  parked.value.assign(payload.data(), payload.data() + payload.size());
  parked_ = std::move(parked);
  event_->valueType = QV_VALUE_TYPE_NONE;
  event_->count = 0;
}

bool ClientSession::resumeParkedEvent(int64_t endNs, const std::function<void()>& between) {
  TimeTracker clock(clock_);
  std::optional<double> value;
  for (;;) {
    const int64_t leftMs = endNs > clock.now() ? (endNs - clock.now() + 999'999) / 1'000'000 : 0;
    try {
      value = connection_->lookUpDouble(timeBaseNode(parked_->base),
                                        static_cast<uint32_t>(std::min(leftMs, kWaitCheckIntervalMs)));
    } catch (...) {
      // The event's node cannot be made: the failure says why, and the event goes with it.
      parked_.reset();
      throw;
    }
    if (value) break;
    clock.update();
    if (clock.now() >= endNs) return false;
    between();
  }
  timeBases_.emplace(parked_->base, timeBaseFrom(parked_->base, *value));
  ParkedEvent& parked = *parked_;
  event_->valueType = parked.valueType;
  event_->count = parked.count;
  std::memcpy(event_->path, parked.path.data(), parked.path.size());
  event_->path[parked.path.size()] = '\0';
  std::memcpy(event_->data, parked.value.data(), parked.value.size());
  event_->value = event_->data;
  eventBytes_ = parked.value.size();
  parked_.reset();
  return true;
}

}  // namespace vexal
