// Test double of the multi-device sync services: a table of device nodes with the devices' answers to
// start codes and triggers, a record of every write, and sleeps that only count.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "multidevicesync/MultiDeviceSyncServices.h"
#include "multidevicesync/MultiDeviceSyncStrategies.h"
#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal::test {

/// Simulated devices behind the strategies. A start code makes a device report the phase done (ready
/// flags 4), unless the test makes it stay silent or report an error for that code; code 3 puts its
/// measured delay into "raw/mds/measure"; code 0 clears the flags. A trigger written 1 on a device
/// arrives at the next device along `loop` (bit value 1), and code 15 on the master sends the
/// synchronisation pulse (bit value 2) to every device of `loop`; writing 0 to a trigger clears what
/// arrived there.
class FakeSyncDevices : public detail::MultiDeviceSyncServices {
 public:
  struct Write {
    std::string path;
    double value;
    bool synchronous;
    bool operator==(const Write&) const = default;
  };

  explicit FakeSyncDevices(const std::vector<std::string>& ids, DeviceFamily family = DeviceFamily::BRALO) {
    for (const std::string& id : ids) {
      deviceMaps.emplace_back("device", id);
      delayRecords.emplace_back();
      deviceFamilies.push_back(static_cast<int32_t>(family));
      families[id] = static_cast<int32_t>(family);
      ints["/" + id + "/system/clocks/referenceclock/source"] = 1;
    }
    loop = ids;
    timebase = 1.0 / 60e6;
  }

  int64_t readInt(const std::string& path) override {
    ++reads[path];
    if (unreadable.count(path) != 0) throw std::runtime_error("not readable: " + path);
    const auto [device, node] = split(path);
    if (node == "raw/mds/trigger") return arrived[device];
    const auto found = ints.find(path);
    return found == ints.end() ? 0 : found->second;
  }
  double readDouble(const std::string& path) override {
    const auto found = doubles.find(path);
    return found == doubles.end() ? 0.0 : found->second;
  }
  std::string readString(const std::string& path) override { return strings[path]; }
  void writeInt(const std::string& path, int64_t value) override { write(path, value, false); }
  void writeDouble(const std::string& path, double value) override {
    writes.push_back({path, value, false});
    doubles[path] = value;
  }
  void syncWriteInt(const std::string& path, int64_t value) override { write(path, value, true); }
  void syncDevices() override { ++syncs; }
  void subscribeNode(const std::string& path) override { subscribed.insert(path); }
  void unsubscribeNode(const std::string& path) override { subscribed.erase(path); }
  bool pollEvents(double, int64_t) override { return !subscribed.empty() && eventsArrive; }
  void pause(int64_t milliseconds) override { sleptMs += milliseconds; }
  int32_t readDeviceFamily(const std::string& deviceId) override {
    if (unreadable.count(deviceId) != 0) throw std::runtime_error("device not connected: " + deviceId);
    return families.at(deviceId);
  }
  void setMessage(const std::string& text) override {
    message = text;
    messages.push_back(text);
  }
  void appendMessage(const std::string& text) override { message += text; }

  /// The values written to a node, in order.
  std::vector<double> writesTo(const std::string& path) const {
    std::vector<double> values;
    for (const Write& w : writes)
      if (w.path == path) values.push_back(w.value);
    return values;
  }
  /// The ids of the device list in its current order.
  std::vector<std::string> order() const {
    std::vector<std::string> ids;
    for (size_t i = 0; i < deviceCount(); ++i) ids.push_back(deviceId(i));
    return ids;
  }

  /// Runs the strategy until it leaves the synchronising state, at most `limit` steps; the state and
  /// the number of steps taken.
  std::pair<int32_t, int> runToEnd(detail::MultiDeviceSyncStrategyBase& strategy, int limit = 2000) {
    for (int steps = 1; steps <= limit; ++steps) {
      const int32_t result = strategy.runSync();
      if (state == detail::kStateError) return {detail::kStateError, steps};
      if (result != detail::kStateSynchronising) return {result, steps};
    }
    return {detail::kStateSynchronising, limit};
  }

  std::map<std::string, int64_t> ints;
  std::map<std::string, double> doubles;
  std::map<std::string, std::string> strings;
  std::map<std::string, int32_t> families;
  std::map<std::string, int> reads;
  std::set<std::string> unreadable;
  std::vector<Write> writes;
  std::string message;
  std::vector<std::string> messages;
  int syncs = 0;
  int64_t sleptMs = 0;
  std::set<std::string> subscribed;
  bool eventsArrive = true;

  // Device behaviour
  std::vector<std::string> loop;                      ///< the trigger cable loop, in cable order
  std::map<std::string, int32_t> measured;            ///< delay each device measures
  std::set<std::pair<std::string, int64_t>> silent;   ///< (device, code) that is never acknowledged
  std::set<std::pair<std::string, int64_t>> failing;  ///< (device, code) answered with the error flag
  std::set<std::string> withoutPulse;                 ///< devices the synchronisation pulse does not reach
  std::map<std::string, int64_t> arrived;             ///< trigger bits that arrived at each device

 private:
  static std::pair<std::string, std::string> split(const std::string& path) {
    const size_t slash = path.find('/', 1);
    return {path.substr(1, slash - 1), path.substr(slash + 1)};
  }

  void write(const std::string& path, int64_t value, bool synchronous) {
    writes.push_back({path, static_cast<double>(value), synchronous});
    ints[path] = value;
    const auto [device, node] = split(path);
    const std::string ready = "/" + device + "/raw/mds/ready";
    if (node == "raw/mds/start") {
      if (value == 0) {
        ints[ready] = 0;
      } else if (failing.count({device, value}) != 0) {
        ints[ready] = 0x10C;
      } else if (silent.count({device, value}) == 0) {
        ints[ready] = 4;
      } else {
        ints[ready] = 0;
      }
      if (value == 3) ints["/" + device + "/raw/mds/measure"] = measured[device];
      if (value == 15)
        for (const std::string& other : loop)
          if (withoutPulse.count(other) == 0) arrived[other] |= 2;
    } else if (node == "raw/mds/trigger") {
      if (value == 0) {
        arrived[device] = 0;
      } else {
        for (size_t i = 0; i < loop.size(); ++i)
          if (loop[i] == device) arrived[loop[(i + 1) % loop.size()]] |= 1;
      }
    }
  }
};

}  // namespace vexal::test
